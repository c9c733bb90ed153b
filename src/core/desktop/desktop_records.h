#pragma once
// Desktop data as it travels between the driver, the desktop session and
// the tools. Two coordinate spaces share these types: screen pixels (the
// native side's desktop coordinates, as the driver returns them) and image
// pixels (the last screenshot's JPEG, top-left at 0,0), which is all the
// model ever sees. Each user says which one it holds.
//
// The desktop records (`core/desktop/desktop_records.h`) are plain values in
// screen or image pixels; the model only ever sees image pixels. The driver and
// session fail with `DesktopOperationError`, whose text form is "Bad state: "
// and its sentence (the model reads that form inside notes), and a reference or
// key name the model wrote fails with `DesktopFormatError`. Input leaves as raw
// 64-bit Win32 `INPUT` records (`core/desktop/input_bytes.h`: `InputBytes`,
// `VirtualKeys`), the wire the Linux host decodes, so they are tested byte for
// byte.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace q7 {

struct ScreenRect {
  qint64 left = 0;
  qint64 top = 0;
  qint64 width = 0;
  qint64 height = 0;

  // Diagnostics only: "ScreenRect(10, 20, 300 x 400)".
  QString toString() const;
  bool operator==(const ScreenRect &) const = default;
};

// One top-level window, screen pixels.
struct DesktopWindow {
  qint64 id = 0;
  QString title;
  QString className;
  qint64 pid = 0;
  ScreenRect rect;
  bool foreground = false;
  bool minimized = false;

  // "[id] title（前台、最小化）\n    位置 l,t 大小 wxh · 进程 pid · 类名 class"
  QString toModelText() const;
  bool operator==(const DesktopWindow &) const = default;
};

enum class DesktopControlKind {
  button,
  checkBox,
  radio,
  edit,
  comboBox,
  slider,
  link,
  menuItem,
  tabItem,
  listItem,
  treeItem,
  text,
  image,
  window,
  pane,
  other,
};

// The word the model reads for a kind ("checkbox", "element" for other).
QString label(DesktopControlKind kind);
// From a UI Automation control type identifier; unknown ones are other.
DesktopControlKind controlKindOfType(qint64 typeId);

// One UI Automation element; screen pixels from the driver, image pixels
// once the session maps it.
struct DesktopElement {
  QString name;
  DesktopControlKind kind = DesktopControlKind::other;
  bool enabled = false;
  bool interactive = false;
  bool offscreen = false;
  ScreenRect rect;
  bool operator==(const DesktopElement &) const = default;
};

struct OcrLine {
  QString text;
  ScreenRect rect;
  bool operator==(const OcrLine &) const = default;
};

struct DesktopScreenshot {
  ScreenRect rect;  // the screen area shown, screen pixels
  QByteArray jpeg;
  qint64 imageWidth = 0;
  qint64 imageHeight = 0;
};

// The control tree of one window, screen pixels, in the native side's order.
struct DesktopTreeResult {
  QList<DesktopElement> elements;
  bool truncated = false;  // the native traversal hit its limit
  qint64 visited = 0;
  QString windowTitle;
};

enum class SnapshotSource { uia, ocr };

// One numbered entry of a snapshot, image pixels.
struct SnapshotElement {
  QString ref;  // "1" for the first; empty before numbering
  QString name;
  DesktopControlKind kind = DesktopControlKind::other;
  ScreenRect rect;
  bool interactive = false;
  bool enabled = true;
  SnapshotSource source = SnapshotSource::uia;

  bool hasName() const;
  // [ref] label "name" (left,top) widthxheight — the name on one line, its
  // double quotes turned single.
  QString toModelText() const;
  bool operator==(const SnapshotElement &) const = default;
};

// The numbered view of the screen the model sees, image pixels.
class DesktopSnapshot {
 public:
  struct Parts {
    QList<SnapshotElement> elements;  // numbered "1" to N in order
    QString windowTitle;
    QString foregroundTitle;
    qint64 imageWidth = 0;
    qint64 imageHeight = 0;
    qint64 total = 0;        // candidates before the cut
    bool truncated = false;  // the list is incomplete
    bool treeTruncated = false;
    qint64 visited = 0;
    std::optional<QString> note;
  };

  explicit DesktopSnapshot(Parts parts);

  const QList<SnapshotElement> &elements() const { return p_.elements; }
  const QString &windowTitle() const { return p_.windowTitle; }
  const QString &foregroundTitle() const { return p_.foregroundTitle; }
  qint64 imageWidth() const { return p_.imageWidth; }
  qint64 imageHeight() const { return p_.imageHeight; }
  qint64 total() const { return p_.total; }
  bool truncated() const { return p_.truncated; }
  bool treeTruncated() const { return p_.treeTruncated; }
  qint64 visited() const { return p_.visited; }
  const std::optional<QString> &note() const { return p_.note; }

  // The element whose ref is exactly this text ("07" is not "7").
  std::optional<SnapshotElement> elementOf(const QString &ref) const;

 private:
  Parts p_;
  QHash<QString, qsizetype> index_;
};

enum class DesktopInputRoute { uia, message, keyboard, none };

// "uia", "message", "keyboard", "none": the name the tools put in their data.
QString routeName(DesktopInputRoute route);

struct DesktopActionResult {
  bool ok = false;
  DesktopInputRoute route = DesktopInputRoute::none;
  QString text;  // a sentence for the model, never empty
  bool operator==(const DesktopActionResult &) const = default;
};

struct RefClickOutcome {
  SnapshotElement element;
  qint64 x = 0;  // where the element was found, screen pixels
  qint64 y = 0;
  QString readBack;  // empty when the background action failed
  std::optional<DesktopActionResult> action;  // background clicks only
};

enum class InputMouseButton { left, right, middle };

// Diagnostics only: the type name, a dot and the value name.
QString toString(DesktopControlKind kind);
QString toString(SnapshotSource source);
QString toString(DesktopInputRoute route);
QString toString(InputMouseButton button);

// The bare number of a snapshot reference written as "12", "[12]", "#12" or
// "[#12]" (blanks allowed around each part). Throws DesktopFormatError.
QString normalizeSnapshotRef(const QString &raw);

}  // namespace q7
