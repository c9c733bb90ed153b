/*
 * Turns decoded AT-SPI answers into the channel's terms and picks windows by geometry, with no bus
 * and no state beyond a constant table. elementMap() builds on controlTypeOf() and
 * clickActionOf(), so an element is called interactive by the same rule that chooses its click
 * action. The two pick functions share overlap() and return an index into the caller's list, not a
 * copy.
 */
#include "services/platform/linux_desktop/atspi_model.h"

#include <QHash>

namespace q7::atspi {

using namespace Qt::StringLiterals;

std::int64_t controlTypeOf(std::uint32_t r, bool editable, bool topLevel) {
  // Goes before the role: a top-level with role panel gives 50032, not the table's 50033.
  if (topLevel) return 50032;
  switch (r) {
    case role::text:
    case role::entry:
    case role::spinButton:
    case role::passwordText:
      // These four roles are missing from the table below because the role alone does not settle
      // them: an entry gives 50004 while editable and 50020 when read-only.
      return editable ? 50004 : 50020;
    default:
      break;
  }
  static const QHash<std::uint32_t, std::int64_t> table{
      {role::pushButton, 50000},      {role::toggleButton, 50000},     {role::calendar, 50001},
      {role::checkBox, 50002},        {role::comboBox, 50003},         {role::link, 50005},
      {role::image, 50006},           {role::icon, 50006},             {role::desktopIcon, 50006},
      {role::listItem, 50007},        {role::list, 50008},             {role::listBox, 50008},
      {role::menu, 50009},            {role::popupMenu, 50009},        {role::menuBar, 50010},
      {role::menuItem, 50011},        {role::checkMenuItem, 50011},    {role::radioMenuItem, 50011},
      {role::tearoffMenuItem, 50011}, {role::progressBar, 50012},      {role::levelBar, 50012},
      {role::radioButton, 50013},     {role::scrollBar, 50014},        {role::slider, 50015},
      {role::statusBar, 50017},       {role::pageTabList, 50018},      {role::pageTab, 50019},
      {role::label, 50020},           {role::staticText, 50020},       {role::caption, 50020},
      {role::heading, 50020},         {role::paragraph, 50020},        {role::toolBar, 50021},
      {role::toolTip, 50022},         {role::tree, 50023},             {role::treeTable, 50023},
      {role::treeItem, 50024},        {role::grouping, 50026},         {role::section, 50026},
      {role::tableCell, 50029},       {role::tableRow, 50029},         {role::documentFrame, 50030},
      {role::documentText, 50030},    {role::documentWeb, 50030},      {role::documentSpreadsheet, 50030},
      {role::documentPresentation, 50030}, {role::documentEmail, 50030}, {role::frame, 50032},
      {role::window, 50032},          {role::dialog, 50032},           {role::filler, 50033},
      {role::panel, 50033},           {role::scrollPane, 50033},       {role::header, 50034},
      {role::columnHeader, 50035},    {role::rowHeader, 50035},        {role::tableColumnHeader, 50035},
      {role::tableRowHeader, 50035},  {role::table, 50036},            {role::titleBar, 50037},
      {role::separator, 50038},
  };
  // A role without a row gives 0, so a newly handled role needs both its number in the header and
  // a row here.
  return table.value(r, 0);
}

// Blank names are passed over but still counted, so the index fits the program's own list: "",
// "SetFocus", "Press" gives 2.
std::optional<int> clickActionOf(const QStringList &actions) {
  for (int i = 0; i < actions.size(); ++i) {
    const QString name = actions[i].trimmed();
    if (!name.isEmpty() && name.compare(u"SetFocus"_s, Qt::CaseInsensitive) != 0) return i;
  }
  return std::nullopt;
}

QVariantMap elementMap(const Node &node, bool topLevel) {
  const bool editable = node.states.has(state::editable);
  return {{u"name"_s, node.name},
          {u"type"_s, qint64(controlTypeOf(node.role, editable, topLevel))},
          {u"enabled"_s, node.states.has(state::enabled)},
          {u"interactive"_s, editable || clickActionOf(node.actions).has_value()},
          {u"offscreen"_s, !node.states.has(state::showing)},
          {u"left"_s, qint64(node.extents.x())},
          {u"top"_s, qint64(node.extents.y())},
          {u"width"_s, qint64(node.extents.width())},
          {u"height"_s, qint64(node.extents.height())}};
}

namespace {
// The shared area in pixels, 0 when the rectangles do not meet. The product is taken in 64 bits so
// that large rectangles cannot overflow it.
qint64 overlap(const QRect &a, const QRect &b) {
  const QRect both = a.intersected(b);
  return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}
// The squared distance between the centres. It is only compared, so no root is needed: centres 3
// and 4 pixels apart give 25.
qint64 distance(const QRect &a, const QRect &b) {
  const QPoint d = a.center() - b.center();
  return qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
}
}  // namespace

std::optional<qsizetype> pickTopLevel(const QList<TopLevelCandidate> &candidates, const QString &title,
                                      const QRect &frame) {
  // One pass keeps the best by name and the best by overlap side by side. Both comparisons are
  // strict, so on a tie the earlier candidate stays.
  std::optional<qsizetype> named, overlapping;
  qint64 bestDistance = 0, bestOverlap = 0;
  for (qsizetype i = 0; i < candidates.size(); ++i) {
    const TopLevelCandidate &candidate = candidates[i];
    if (!candidate.showing) continue;
    if (!title.isEmpty() && candidate.name == title) {
      const qint64 d = distance(candidate.extents, frame);
      // bestDistance starts at 0, which no distance can beat, so the first match is taken through
      // !named.
      if (!named || d < bestDistance) {
        named = i;
        bestDistance = d;
      }
    }
    const qint64 o = overlap(candidate.extents, frame);
    if (o > bestOverlap) {
      overlapping = i;
      bestOverlap = o;
    }
  }
  // A matching name wins even if it does not overlap the frame at all.
  return named ? named : overlapping;
}

std::optional<qsizetype> pickPopup(const QList<TopLevelCandidate> &candidates, const QRect &frame) {
  // Toolkits put a menu a few pixels inside its window (a shadow, a border).
  constexpr int kSlack = 8;
  // Grown by the slack on all sides: a 200 by 100 frame allows 216 by 116. A window larger than
  // that, such as one beneath the popup, fails the contains() test below.
  const QRect allowed = frame.adjusted(-kSlack, -kSlack, kSlack, kSlack);
  const qint64 area = qint64(frame.width()) * frame.height();
  std::optional<qsizetype> best;
  qint64 bestOverlap = 0;
  for (qsizetype i = 0; i < candidates.size(); ++i) {
    const TopLevelCandidate &candidate = candidates[i];
    if (!candidate.showing || candidate.extents.isEmpty() || !allowed.contains(candidate.extents)) continue;
    const qint64 o = overlap(candidate.extents, frame);
    // At least half the frame must be covered. For a 200 by 100 frame (area 20000), 190 by 90
    // inside it gives 2 * 17100 and passes, while 100 by 90 gives 2 * 9000 and does not. An empty
    // frame matches nothing, since its overlap of 0 never exceeds bestOverlap.
    if (2 * o < area || o <= bestOverlap) continue;
    best = i;
    bestOverlap = o;
  }
  return best;
}

}  // namespace q7::atspi
