#pragma once
// What the control tree's answers mean, without a bus: AT-SPI roles and
// states turned into the channel's UI Automation control types and flags,
// the choice of an application's top-level for an X window, and the
// action a background click uses.

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace q7::atspi {

// AT-SPI role numbers (the registry's enumeration).
namespace role {
inline constexpr std::uint32_t calendar = 5, checkBox = 7, checkMenuItem = 8, columnHeader = 10, comboBox = 11,
                               desktopIcon = 13, dialog = 16, filler = 20, frame = 23, icon = 26, image = 27,
                               label = 29, list = 31, listItem = 32, menu = 33, menuBar = 34, menuItem = 35,
                               pageTab = 37, pageTabList = 38, panel = 39, passwordText = 40, popupMenu = 41,
                               progressBar = 42, pushButton = 43, radioButton = 44, radioMenuItem = 45,
                               rowHeader = 47, scrollBar = 48, scrollPane = 49, separator = 50, slider = 51,
                               spinButton = 52, statusBar = 54, table = 55, tableCell = 56, tableColumnHeader = 57,
                               tableRowHeader = 58, tearoffMenuItem = 59, text = 61, toggleButton = 62, toolBar = 63,
                               toolTip = 64, tree = 65, treeTable = 66, window = 69, header = 71, paragraph = 73,
                               entry = 79, caption = 81, documentFrame = 82, heading = 83, section = 85, link = 88,
                               tableRow = 90, treeItem = 91, documentSpreadsheet = 92, documentPresentation = 93,
                               documentText = 94, documentWeb = 95, documentEmail = 96, listBox = 98, grouping = 99,
                               levelBar = 103, titleBar = 104, staticText = 116;
}  // namespace role

// AT-SPI state numbers: bit n of the n / 32-th word of GetState's answer.
namespace state {
inline constexpr int editable = 7, enabled = 8, showing = 25;
}  // namespace state

struct StateSet {
  std::uint32_t low = 0, high = 0;
  bool has(int bit) const { return ((bit < 32 ? low : high) >> (bit % 32)) & 1u; }
};

// The UI Automation control type of a role; 0 for roles UI Automation has
// no type for. Text, entry, spin button and password fields are edits only
// while editable; the walked top-level is a window whatever its role.
std::int64_t controlTypeOf(std::uint32_t role, bool editable, bool topLevel);

// The index of the action a background click runs: the first that only
// focusing is not. None when there is no such action.
std::optional<int> clickActionOf(const QStringList &actions);

// One element as AT-SPI describes it.
struct Node {
  std::uint32_t role = 0;
  StateSet states;
  QString name;
  QRect extents;
  QStringList actions;
};

// The channel's element map: "name", "type", "enabled", "interactive"
// (editable, or an action beyond focusing), "offscreen" (not showing) and
// the rectangle.
QVariantMap elementMap(const Node &node, bool topLevel);

struct TopLevelCandidate {
  QString name;
  QRect extents;
  bool showing = false;
};

// Which of an application's top-levels is the X window titled title at
// frame: a showing one of the same name (the one nearest the frame when
// several share it), else the showing one that overlaps the frame most.
// None when nothing showing overlaps it or bears its name.
std::optional<qsizetype> pickTopLevel(const QList<TopLevelCandidate> &candidates, const QString &title,
                                      const QRect &frame);

// Which accessible is a popup window (a menu or list no window manager
// frames) at frame: a showing one that lies within the window and covers
// most of it, the largest such. The window of the program beneath, which
// overlaps the popup too, is never it.
std::optional<qsizetype> pickPopup(const QList<TopLevelCandidate> &candidates, const QRect &frame);

}  // namespace q7::atspi
