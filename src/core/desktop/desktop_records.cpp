/*
 * Gives the desktop's records their text forms and finds snapshot elements again by ref. Native
 * control type ids become kinds through controlKindOfType, and one table supplies both the label
 * the model reads and the enumerator's name. A snapshot indexes its elements when it is built; a
 * ref written by the model should pass normalizeSnapshotRef before elementOf, which compares refs
 * exactly.
 */
#include "core/desktop/desktop_records.h"

#include <QStringList>

#include <algorithm>

#include "core/desktop/desktop_errors.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString ScreenRect::toString() const {
  return u"ScreenRect(%1, %2, %3 x %4)"_s.arg(left).arg(top).arg(width).arg(height);
}

QString DesktopWindow::toModelText() const {
  QStringList states;
  if (foreground) states << u"前台"_s;
  if (minimized) states << u"最小化"_s;
  QString out = u"["_s + QString::number(id) + u"] "_s + title;
  if (!states.isEmpty()) out += u"（"_s + states.join(u"、"_s) + u"）"_s;
  // The numbers are filled into this literal alone, and the title and class name are joined on
  // around it, so a "%1" inside either is left as it is.
  out += u"\n    位置 %1,%2 大小 %3x%4 · 进程 %5 · 类名 "_s.arg(rect.left).arg(rect.top).arg(rect.width).arg(rect.height).arg(pid);
  return out + className;
}

namespace {

struct KindRow {
  DesktopControlKind kind;
  const char16_t *label;
  const char *name;
};

// Rows must stand in the order of the enumerators, because rowOf uses the kind's value as the
// index. A kind added without its row here would shift the later ones or read past the end.
constexpr KindRow kKinds[] = {
    {DesktopControlKind::button, u"button", "button"},
    {DesktopControlKind::checkBox, u"checkbox", "checkBox"},
    {DesktopControlKind::radio, u"radio", "radio"},
    {DesktopControlKind::edit, u"edit", "edit"},
    {DesktopControlKind::comboBox, u"combobox", "comboBox"},
    {DesktopControlKind::slider, u"slider", "slider"},
    {DesktopControlKind::link, u"link", "link"},
    {DesktopControlKind::menuItem, u"menuitem", "menuItem"},
    {DesktopControlKind::tabItem, u"tab", "tabItem"},
    {DesktopControlKind::listItem, u"listitem", "listItem"},
    {DesktopControlKind::treeItem, u"treeitem", "treeItem"},
    {DesktopControlKind::text, u"text", "text"},
    {DesktopControlKind::image, u"image", "image"},
    {DesktopControlKind::window, u"window", "window"},
    {DesktopControlKind::pane, u"pane", "pane"},
    {DesktopControlKind::other, u"element", "other"},
};

// There is no range check, so the kind must be one of the enumerators.
const KindRow &rowOf(DesktopControlKind kind) {
  return kKinds[static_cast<int>(kind)];
}

}  // namespace

QString label(DesktopControlKind kind) {
  return QString::fromUtf16(rowOf(kind).label);
}

// Folds the UI Automation control types into fewer kinds, so several ids may share one. An id not
// listed is no error and gives other.
DesktopControlKind controlKindOfType(qint64 typeId) {
  using K = DesktopControlKind;
  switch (typeId) {
    case 50000:
    case 50031:
      return K::button;
    case 50002:
      return K::checkBox;
    case 50013:
      return K::radio;
    case 50004:
      return K::edit;
    case 50003:
      return K::comboBox;
    case 50015:
      return K::slider;
    case 50005:
      return K::link;
    case 50011:
      return K::menuItem;
    case 50019:
      return K::tabItem;
    case 50007:
    case 50029:
      return K::listItem;
    case 50024:
      return K::treeItem;
    case 50020:
      return K::text;
    case 50006:
      return K::image;
    case 50032:
      return K::window;
    case 50025:
    case 50026:
    case 50033:
      return K::pane;
    default:
      return K::other;
  }
}

bool SnapshotElement::hasName() const {
  // A name made of blanks counts as no name.
  return !trim(name).isEmpty();
}

QString SnapshotElement::toModelText() const {
  QString shown = name;
  // The name is shown between double quotes on one line, so a quote or line break inside it would
  // blur where it ends. An element 12 named OK reads: [12] button "OK" (10,20) 80x30.
  shown.replace(u'"', u'\'').replace(u'\n', u' ');
  // Built by joining: a name may itself hold "%1".
  return u"["_s + ref + u"] "_s + label(kind) + u" \""_s + trim(shown) + u"\" ("_s + QString::number(rect.left) + u","_s +
         QString::number(rect.top) + u") "_s + QString::number(rect.width) + u"x"_s + QString::number(rect.height);
}

DesktopSnapshot::DesktopSnapshot(Parts parts) : p_(std::move(parts)) {
  index_.reserve(p_.elements.size());
  // The index holds positions in the element list, so it stays right only while that list keeps
  // its order.
  for (qsizetype i = 0; i < p_.elements.size(); ++i) index_.insert(p_.elements[i].ref, i);
}

std::optional<SnapshotElement> DesktopSnapshot::elementOf(const QString &ref) const {
  const auto it = index_.constFind(ref);
  if (it == index_.cend()) return std::nullopt;
  // The caller gets a copy, which may outlive the snapshot.
  return p_.elements[*it];
}

QString routeName(DesktopInputRoute route) {
  switch (route) {
    case DesktopInputRoute::uia:
      return u"uia"_s;
    case DesktopInputRoute::message:
      return u"message"_s;
    case DesktopInputRoute::keyboard:
      return u"keyboard"_s;
    case DesktopInputRoute::none:
      break;
  }
  // A value outside the enumerators also ends here, as "none".
  return u"none"_s;
}

// Takes the name column, not the label: a check box gives "DesktopControlKind.checkBox" here but
// "checkbox" from label.
QString toString(DesktopControlKind kind) {
  return u"DesktopControlKind."_s + QLatin1StringView(rowOf(kind).name);
}

QString toString(SnapshotSource source) {
  return source == SnapshotSource::uia ? u"SnapshotSource.uia"_s : u"SnapshotSource.ocr"_s;
}

QString toString(DesktopInputRoute route) {
  return u"DesktopInputRoute."_s + routeName(route);
}

QString toString(InputMouseButton button) {
  switch (button) {
    case InputMouseButton::left:
      return u"InputMouseButton.left"_s;
    case InputMouseButton::right:
      return u"InputMouseButton.right"_s;
    case InputMouseButton::middle:
      break;
  }
  return u"InputMouseButton.middle"_s;
}

// Peels one layer at a time from outside in: " [#12] " loses its blanks, then the brackets, then
// the "#", leaving "12". The order is fixed, so "#[12]" keeps its brackets and is refused.
QString normalizeSnapshotRef(const QString &raw) {
  QString ref = trim(raw);
  if (ref.startsWith(u'[') && ref.endsWith(u']') && ref.size() >= 2) ref = trim(QStringView(ref).sliced(1, ref.size() - 2));
  if (ref.startsWith(u'#')) ref = trim(QStringView(ref).sliced(1));
  // Only ASCII digits pass, and they stay text: "012" is returned with its zero and is a different
  // ref from "12".
  const bool digits = !ref.isEmpty() && std::all_of(ref.cbegin(), ref.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  if (digits) return ref;
  // The error quotes the input as it came, before any peeling, so the model sees what it wrote.
  throw DesktopFormatError(u"ref 是快照里的编号，只写数字（比如 \"12\"）。收到的是「"_s + raw + u"」。"_s);
}

}  // namespace q7
