#pragma once
// The one object through which the desktop tools see and operate the
// screen. The model works only in the pixels of the last screenshot image it
// was shown (usually smaller than the screen); the session converts at every
// boundary, so no screen pixel reaches the model and no image pixel reaches
// the native side. It keeps the last screenshot and the last numbered
// snapshot for the whole process, across conversations.
//
// Made once at boot and kept until the process ends: its operations use it
// across awaits.
//
// `DesktopSession` (`core/desktop/desktop_session.h`) is made once and kept for
// the process: it holds the last shot and the last snapshot and converts
// between image pixels (all the model sees) and screen pixels at every
// boundary. The pure parts (mapping, tiles, the 400 × 300 cell sweep that finds
// what no control explains, `similarText`) live in `desktop_geometry.h`. A
// reference click finds the element again under its old centre (a named control
// only by kind and similar name), refuses a move of more than 8 screen pixels
// and forgets the snapshot when stale. `benchmarks/core/desktop` measures a
// snapshot over 2,000 elements.

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/desktop/desktop_driver.h"
#include "core/desktop/desktop_records.h"

namespace q7 {

struct DesktopPoint {
  qint64 x = 0;
  qint64 y = 0;
  bool operator==(const DesktopPoint &) const = default;
};

class DesktopSession {
 public:
  explicit DesktopSession(std::shared_ptr<DesktopDriver> driver);

  bool available() const { return driver_->available(); }
  std::optional<QString> unavailableReason() const { return driver_->unavailableReason(); }
  const std::shared_ptr<DesktopDriver> &driver() const { return driver_; }

  const std::optional<DesktopScreenshot> &lastShot() const { return lastShot_; }
  // Forgotten when a reference click finds it stale.
  std::shared_ptr<const DesktopSnapshot> lastSnapshot() const { return lastSnapshot_; }
  // Screen pixels per image pixel of the last shot (1 without one).
  double scale() const;

  // --- Seeing (image pixels in, image pixels out) ---
  QCoro::Task<DesktopScreenshot> shoot();
  // The region in image pixels; without all four values the whole screen.
  QCoro::Task<QList<OcrLine>> readText(std::optional<qint64> x = {}, std::optional<qint64> y = {},
                                       std::optional<qint64> width = {}, std::optional<qint64> height = {});
  // The foreground window's controls merged with text recognised where no
  // control explains the screen, numbered from 1; remembered for clicks.
  QCoro::Task<DesktopSnapshot> takeSnapshot();
  QCoro::Task<DesktopPoint> toScreen(qint64 x, qint64 y);
  QCoro::Task<DesktopPoint> toUserPoint(qint64 screenX, qint64 screenY);

  // --- Acting ---
  struct RefClickOptions {
    bool allowFallback = true;
    bool background = false;
    InputMouseButton button = InputMouseButton::left;
    qint64 count = 1;
  };

  // Moves the cursor there, then count presses and releases, each its own
  // batch; a count of 0 or less only moves the cursor.
  QCoro::Task<> click(qint64 x, qint64 y, InputMouseButton button = InputMouseButton::left, qint64 count = 1);
  // ref must already be normalised. Fails when the snapshot is stale, the
  // element is gone or has moved more than 8 screen pixels; the last two
  // forget the snapshot.
  QCoro::Task<RefClickOutcome> clickSnapshotRef(QString ref, RefClickOptions options);
  QCoro::Task<DesktopActionResult> clickInBackground(qint64 x, qint64 y, bool allowFallback);
  QCoro::Task<DesktopActionResult> typeInBackground(qint64 x, qint64 y, QString text, bool allowFallback);
  // Positive steps scroll up; with a point the cursor moves there first.
  QCoro::Task<> scroll(qint64 steps, std::optional<qint64> x = {}, std::optional<qint64> y = {});
  QCoro::Task<qint64> typeText(QString text);
  // Throws DesktopFormatError before sending anything for a bad combination.
  QCoro::Task<qint64> press(QString combo);
  // Innermost first, rectangles in image pixels.
  QCoro::Task<QList<DesktopElement>> elementsAt(qint64 x, qint64 y, qint64 depth);
  // Screen pixels, as the driver gives them.
  QCoro::Task<QList<DesktopWindow>> windows();
  // A close-up of about 400 × 300 screen pixels around a screen point, from
  // a new capture (which becomes the last shot); none when nothing is left.
  QCoro::Task<std::optional<DesktopScreenshot>> cropAround(qint64 screenX, qint64 screenY);

  // The element of the last snapshot; fails when it is stale or unknown.
  SnapshotElement snapshotElement(const QString &ref) const;
  // "[5]「取消」" or "[5] edit" for an approval prompt; none when the
  // reference is malformed or unknown.
  std::optional<QString> describeSnapshotRef(const QString &ref) const;

 private:
  struct Located {
    DesktopPoint screen;
    DesktopPoint user;
  };

  QCoro::Task<ScreenRect> screenArea();
  QCoro::Task<std::optional<Located>> locateSnapshotElement(SnapshotElement element);
  QCoro::Task<QString> readBackAfterClick(SnapshotElement element);
  void forgetSnapshot(const std::shared_ptr<const DesktopSnapshot> &stale);

  std::shared_ptr<DesktopDriver> driver_;
  std::optional<DesktopScreenshot> lastShot_;
  std::shared_ptr<const DesktopSnapshot> lastSnapshot_;
};

// At most 40 UTF-16 units, "…" after a cut.
QString shortReadBackText(const QString &text);

}  // namespace q7
