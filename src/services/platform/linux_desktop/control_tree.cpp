/*
 * Reads and operates the controls of other programs by joining two sources: an X11 worker says
 * which window is meant, and the accessibility client finds the element that matches it. For the
 * foreground window, subtree goes through locate and then down level by level. For a point, pathAt
 * builds a chain from the top-level in to the innermost element, and reachAt walks it back outward
 * until an element can take the action. Failures travel up as flags or ready replies in Located,
 * Path and Reach, so callers look at those before they use an element.
 */
#include "services/platform/linux_desktop/control_tree.h"

#include <QElapsedTimer>

#include "core/desktop/desktop_channel.h"
#include "core/desktop/desktop_values.h"
#include "services/platform/linux_desktop/atspi_client.h"
#include "services/platform/linux_desktop/x11_operations.h"
#include "services/platform/linux_desktop/x11_worker.h"

namespace q7 {

using namespace Qt::StringLiterals;
using atspi::Described;
using atspi::Outcome;
using atspi::Ref;
namespace dv = desktop_value;

namespace {

// The AT-SPI path of an application's root object, so a service name from the application list is
// enough to form its Ref.
const QString kApplicationRoot = u"/org/a11y/atspi/accessible/root"_s;
// Deeper than any real interface; a loop of answers ends here.
constexpr int kMaxDescent = 64;

const QString kUnavailableDetail = u"这台电脑上没有无障碍总线（AT-SPI），后台操作用不了。"_s;
const QString kCoveredDetail =
    u"这个位置被一个弹出的菜单或列表盖住了，它的控件读不出来；底下被盖住的控件也没去动。"
    u"可以先按 Esc 关掉它，或者用 mouse_click 直接点它。"_s;

QVariantMap status(const QString &value) { return {{u"status"_s, value}}; }

// Only a successful action passes a route; refusals leave it empty, and the key is then absent
// from the reply.
QVariantMap action(const QString &statusValue, const QString &route, const QString &name, const QString &detail) {
  QVariantMap reply{{u"status"_s, statusValue}, {u"name"_s, name}, {u"detail"_s, detail}};
  if (!route.isEmpty()) reply.insert(u"route"_s, route);
  return reply;
}

// The map holds sizes, not right and bottom edges: left 100 and width 200 give a rectangle whose
// right() is 299.
QRect rectOf(const QVariantMap &map) {
  return QRect(int(dv::number(map, u"left"_s)), int(dv::number(map, u"top"_s)), int(dv::number(map, u"width"_s)),
               int(dv::number(map, u"height"_s)));
}

QList<QVariantMap> windowsOf(const QVariantMap &list) {
  QList<QVariantMap> windows;
  for (const QVariant &entry : list.value(u"windows"_s).toList()) windows << entry.toMap();
  return windows;
}

}  // namespace

// With both flags false, an empty top means that the lookup ran and nothing matched, which is no
// failure: subtree then answers "ok" without elements.
struct ControlTree::Located {
  bool unavailable = false;
  bool timeout = false;
  std::optional<Ref> top;
};

struct ControlTree::Path {
  bool unavailable = false;
  bool timeout = false;
  bool window = false;
  // A popup is on top at the point, and its controls are out of reach.
  bool covered = false;
  // From the window's top-level in to the innermost element at the point.
  QList<Ref> chain;
};

ControlTree::ControlTree(QByteArray display, Limits limits)
    : display_(std::move(display)), limits_(limits), client_(std::make_shared<atspi::Client>()) {}

ControlTree::~ControlTree() = default;

QCoro::Task<ControlTree::Located> ControlTree::locatePopup(QVariantMap window) {
  // The copy in the coroutine's frame keeps the client alive across each suspension, whatever
  // becomes of client_ meanwhile.
  const std::shared_ptr<atspi::Client> client = client_;
  Located located;
  auto listing = client->applications();
  const auto [outcome, applications] = co_await listing;
  if (outcome != Outcome::ok) {
    located.timeout = outcome == Outcome::timeout;
    located.unavailable = outcome == Outcome::failed;
    co_return located;
  }
  const qint64 pid = dv::number(window, u"pid"_s);
  const QRect frame = rectOf(window);
  QList<Ref> level;
  // Without the test for a positive pid, a window whose pid reads as 0 would match an application
  // that reports 0 as well.
  for (const atspi::Application &application : applications)
    if (pid > 0 && application.pid == pid) level << Ref{application.service, kApplicationRoot};
  // Qt's popups are top-levels of their own; GTK's menus sit deep in the
  // window of their combo box. Breadth first, through showing elements
  // only, the shallowest match wins.
  QElapsedTimer timer;
  timer.start();
  qint64 visited = 0;
  // The first level holds application roots, which are no candidates themselves and need not be
  // showing; from the second level on, an element must show to be picked or descended into.
  for (bool roots = true; !level.isEmpty(); roots = false) {
    auto asking = client->describe(level, true);
    const QList<Described> described = co_await asking;
    QList<atspi::TopLevelCandidate> candidates;
    QList<Ref> next;
    for (qsizetype i = 0; i < described.size(); ++i) {
      const Described &element = described[i];
      const bool showing = element.outcome == Outcome::ok && element.node.states.has(atspi::state::showing);
      // Elements that failed get a candidate too, because the index pickPopup returns is used on
      // level and the two lists must stay in step.
      candidates << atspi::TopLevelCandidate{element.node.name, element.node.extents, !roots && showing};
      if (element.outcome != Outcome::ok || (!roots && !showing)) continue;
      for (const Ref &child : element.children)
        if (!child.isNull()) next << child;
    }
    if (const std::optional<qsizetype> picked = atspi::pickPopup(candidates, frame)) {
      located.top = level[*picked];
      co_return located;
    }
    // The limits are tested after a whole level, so the count can pass popupNodes: with 1500
    // allowed, levels of 1, 40 and 1600 stop the search at 1641. Stopping leaves top empty, which
    // pathAt turns into "covered".
    visited += level.size();
    if (visited > limits_.popupNodes || timer.elapsed() > limits_.popupBudgetMs) break;
    level = std::move(next);
  }
  co_return located;
}

QCoro::Task<ControlTree::Located> ControlTree::locate(QVariantMap window) {
  const std::shared_ptr<atspi::Client> client = client_;
  Located located;
  auto connecting = client->connect();
  if (!co_await connecting) {
    located.unavailable = true;
    co_return located;
  }
  auto listing = client->applications();
  const auto [outcome, applications] = co_await listing;
  if (outcome == Outcome::timeout) {
    located.timeout = true;
    co_return located;
  }
  // A bus without a registry is no accessibility at all.
  if (outcome == Outcome::failed) {
    located.unavailable = true;
    co_return located;
  }
  const qint64 pid = dv::number(window, u"pid"_s);
  QList<Ref> roots;
  for (const atspi::Application &application : applications)
    if (pid > 0 && application.pid == pid) roots << Ref{application.service, kApplicationRoot};
  // A program that is not on the accessibility bus is no error here: top stays empty and both
  // flags stay false.
  if (roots.isEmpty()) co_return located;

  auto askingRoots = client->describe(roots, true);
  const QList<Described> described = co_await askingRoots;
  QList<Ref> topLevels;
  for (const Described &root : described) {
    // One silent root is enough for a time-out, while among the top-levels below it takes silence
    // from all of them.
    if (root.outcome == Outcome::timeout) {
      located.timeout = true;
      co_return located;
    }
    for (const Ref &child : root.children)
      if (!child.isNull()) topLevels << child;
  }
  // Picking needs only names, extents and states; subtree describes the chosen top-level again,
  // this time for its children.
  auto askingTops = client->describe(topLevels, false);
  const QList<Described> tops = co_await askingTops;
  QList<atspi::TopLevelCandidate> candidates;
  // An application without top-levels counts as having answered; starting from false would report
  // its empty list as a time-out.
  bool anyAnswered = tops.isEmpty();
  for (const Described &top : tops) {
    anyAnswered = anyAnswered || top.outcome != Outcome::timeout;
    // A silent or failed top-level stays in the list as not showing, so that the picked index
    // still fits topLevels.
    candidates << atspi::TopLevelCandidate{top.node.name, top.node.extents,
                                           top.outcome == Outcome::ok && top.node.states.has(atspi::state::showing)};
  }
  if (!anyAnswered) {
    located.timeout = true;
    co_return located;
  }
  const std::optional<qsizetype> picked =
      atspi::pickTopLevel(candidates, window.value(u"title"_s).toString(), rectOf(window));
  if (picked) located.top = topLevels[*picked];
  co_return located;
}

QCoro::Task<QVariantMap> ControlTree::subtree() {
  const std::shared_ptr<atspi::Client> client = client_;
  auto connecting = client->connect();
  if (!co_await connecting) co_return status(u"unavailable"_s);
  auto listing = x11::onWorker<QVariantMap>(display_, [](x11::Connection &c) { return x11::windowList(c); });
  const QVariantMap list = co_await listing;
  std::optional<QVariantMap> foreground;
  for (const QVariantMap &window : windowsOf(list))
    if (dv::flag(window, u"foreground"_s)) foreground = window;

  // Filled before the lookup so that a missing foreground window, or one without a matching
  // top-level, can return it as it is: "ok" with no elements. In the second case windowTitle still
  // names the window.
  QVariantMap reply{{u"status"_s, u"ok"_s},
                    {u"elements"_s, QVariantList()},
                    {u"truncated"_s, false},
                    {u"visited"_s, qint64(0)},
                    {u"windowTitle"_s, foreground ? foreground->value(u"title"_s).toString() : QString()}};
  if (!foreground) co_return reply;
  auto locating = locate(*foreground);
  const Located located = co_await locating;
  if (located.unavailable) co_return status(u"unavailable"_s);
  if (located.timeout) co_return status(u"timeout"_s);
  if (!located.top) co_return reply;

  QElapsedTimer timer;
  timer.start();
  QVariantList elements;
  qint64 visited = 0;
  bool truncated = false;
  QList<Ref> level{*located.top};
  for (bool topLevel = true; !level.isEmpty(); topLevel = false) {
    // A level is cut before anything is asked, which keeps visited within limits_.nodes: with 2000
    // allowed and 1950 seen, a level of 80 keeps its first 50. If those have children, the next
    // round finds no room, empties the level and leaves the loop.
    const qint64 room = limits_.nodes - visited;
    if (level.size() > room) {
      level.resize(std::max<qint64>(room, 0));
      truncated = true;
      if (level.isEmpty()) break;
    }
    auto asking = client->describe(level, true);
    const QList<Described> described = co_await asking;
    QList<Ref> next;
    for (const Described &element : described) {
      // Counts silent and failed elements too, so visited can be larger than the number of
      // elements returned.
      ++visited;
      if (element.outcome == Outcome::timeout) {
        // A program that does not answer for its own window has hung; one
        // slow branch further in only cuts the walk short.
        if (topLevel) co_return status(u"timeout"_s);
        truncated = true;
        continue;
      }
      // Any other failure drops the element and its branch but, unlike a time-out, does not mark
      // the reply as truncated.
      if (element.outcome != Outcome::ok) continue;
      elements << atspi::elementMap(element.node, topLevel);
      for (const Ref &child : element.children)
        if (!child.isNull()) next << child;
    }
    level = std::move(next);
    // Time is tested between levels, and only while another level waits. A walk that ends late but
    // whole is therefore not called truncated, and one slow level can overrun budgetMs.
    if (!level.isEmpty() && timer.elapsed() > limits_.budgetMs) {
      truncated = true;
      break;
    }
  }
  reply.insert(u"elements"_s, elements);
  reply.insert(u"truncated"_s, truncated);
  reply.insert(u"visited"_s, visited);
  co_return reply;
}

QCoro::Task<ControlTree::Path> ControlTree::pathAt(qint64 x, qint64 y) {
  const std::shared_ptr<atspi::Client> client = client_;
  Path path;
  auto connecting = client->connect();
  // A missing bus is noted rather than returned at once, because a caller that allows the fallback
  // still has to learn whether there is a window to send events to.
  path.unavailable = !co_await connecting;
  // Popups too: a menu or list over a window hides what lies beneath it.
  auto finding = x11::onWorker<QVariantMap>(display_, [x, y](x11::Connection &c) { return x11::windowAt(c, x, y); });
  const QVariantMap under = co_await finding;
  if (under.isEmpty()) co_return path;
  path.window = true;
  if (path.unavailable) co_return path;
  const bool popup = dv::flag(under, u"popup"_s);
  auto locating = popup ? locatePopup(under) : locate(under);
  const Located located = co_await locating;
  path.unavailable = located.unavailable;
  path.timeout = located.timeout;
  // Also true when locatePopup timed out or got no application list, so callers must look at
  // timeout and unavailable before they trust this flag.
  path.covered = popup && !located.top;
  if (!located.top) co_return path;
  path.chain << *located.top;
  // Each answer is asked in turn, as it may be a container with something further in. An answer
  // already in the chain ends the descent: if A gives B and B gives A, the chain stays A, B. With
  // 64 steps it holds at most 65 elements.
  for (int step = 0; step < kMaxDescent; ++step) {
    auto asking = client->accessibleAtPoint(path.chain.constLast(), qint32(x), qint32(y));
    const auto [outcome, inner] = co_await asking;
    // Silence from the top-level fails the whole lookup; silence further in keeps the chain found
    // so far, whose outer elements can still serve.
    if (outcome == Outcome::timeout && path.chain.size() == 1) {
      path.timeout = true;
      path.chain.clear();
      co_return path;
    }
    if (outcome != Outcome::ok || inner.isNull() || path.chain.contains(inner)) break;
    path.chain << inner;
  }
  co_return path;
}

QCoro::Task<QVariantMap> ControlTree::elementAt(qint64 x, qint64 y, qint64 depth) {
  const std::shared_ptr<atspi::Client> client = client_;
  auto finding = pathAt(x, y);
  const Path path = co_await finding;
  if (path.unavailable) co_return status(u"unavailable"_s);
  if (path.timeout) co_return status(u"timeout"_s);
  // What the program beneath has at the point is hidden: naming it would
  // send the model to a control it cannot reach.
  if (path.covered) throw ChannelPlatformError(u"covered_by_popup"_s, kCoveredDetail);
  QList<Ref> outward(path.chain.crbegin(), path.chain.crend());
  // The list runs innermost first and is cut to depth, with anything below 1 read as 1: for a
  // chain of window, panel, button, depth 2 leaves button, panel. An empty chain stays empty and
  // gives "ok" without elements.
  outward.resize(std::min<qint64>(outward.size(), std::max<qint64>(depth, 1)));
  auto asking = client->describe(outward, false);
  const QList<Described> described = co_await asking;
  QVariantList elements;
  for (qsizetype i = 0; i < described.size(); ++i) {
    if (described[i].outcome == Outcome::timeout) co_return status(u"timeout"_s);
    if (described[i].outcome != Outcome::ok) continue;
    // The flag marks the window's top-level, present only when depth covers the whole chain.
    // constFirst() is valid here, since an empty chain leaves nothing to loop over.
    elements << atspi::elementMap(described[i].node, outward[i] == path.chain.constFirst());
  }
  co_return QVariantMap{{u"status"_s, u"ok"_s}, {u"elements"_s, elements}};
}

// When reply is set it is final and callers return it unchanged. Otherwise target and element are
// either set together or both left alone, and the fallback decides.
struct ControlTree::Reach {
  // The walk's own answer: a time-out, or no accessibility where the
  // fallback is not allowed.
  std::optional<QVariantMap> reply;
  Path path;
  // The first name met on the way out, for an answer that names no target.
  QString innermostName;
  // The element that serves, when one does.
  std::optional<Ref> target;
  Described element;

  // The answer when no element took the action and the window's own events
  // may not stand in, or there is no window to send them to.
  std::optional<QVariantMap> withoutFallback(bool fallback, const QString &kind, const QString &detail) const {
    // The order matters. No window comes first because events would have nowhere to go even if
    // allowed, and the popup is named before the general refusal. An empty result tells the caller
    // to go on and send events.
    if (!path.window) return action(u"no_window"_s, {}, {}, u"这个位置上没有窗口。"_s);
    if (path.covered && !fallback) return action(u"covered"_s, {}, {}, kCoveredDetail);
    if (!fallback) return action(kind, {}, innermostName, detail);
    return std::nullopt;
  }
};

QCoro::Task<ControlTree::Reach> ControlTree::reachAt(qint64 x, qint64 y, bool fallback,
                                                     bool (*serves)(const Described &)) {
  const std::shared_ptr<atspi::Client> client = client_;
  Reach reach;
  auto finding = pathAt(x, y);
  reach.path = co_await finding;
  if (reach.path.timeout) {
    reach.reply = status(u"timeout"_s);
    co_return reach;
  }
  if (reach.path.unavailable && !fallback) {
    reach.reply = action(u"unavailable"_s, {}, {}, kUnavailableDetail);
    co_return reach;
  }
  // No window, a covering popup, or no bus with the fallback allowed: reply and target both stay
  // empty, and withoutFallback sorts these cases out.
  if (reach.path.chain.isEmpty()) co_return reach;
  const QList<Ref> outward(reach.path.chain.crbegin(), reach.path.chain.crend());
  auto asking = client->describe(outward, false);
  const QList<Described> described = co_await asking;
  for (qsizetype i = 0; i < described.size(); ++i) {
    const Described &element = described[i];
    // Going past a silent element could hand the action to a control further out. Elements outside
    // the target cannot cause this, as the loop ends at the first that serves.
    if (element.outcome == Outcome::timeout) {
      reach.reply = status(u"timeout"_s);
      co_return reach;
    }
    // Takes the first name that is not blank, so an unnamed icon inside a button "Save" yields
    // "Save".
    if (reach.innermostName.isEmpty()) reach.innermostName = element.node.name.trimmed();
    if (element.outcome != Outcome::ok || !serves(element)) continue;
    reach.target = outward[i];
    reach.element = element;
    break;
  }
  co_return reach;
}

QCoro::Task<QVariantMap> ControlTree::invokeAt(qint64 x, qint64 y, bool fallback) {
  const std::shared_ptr<atspi::Client> client = client_;
  auto reaching = reachAt(x, y, fallback, [](const Described &element) {
    return atspi::clickActionOf(element.node.actions).has_value();
  });
  const Reach reach = co_await reaching;
  if (reach.reply) co_return *reach.reply;
  if (reach.target) {
    const auto &node = reach.element.node;
    // Tested after the choice, not in the predicate, so that a disabled button is reported instead
    // of being passed over for a container with an action of its own. The fallback is not tried
    // either.
    if (!node.states.has(atspi::state::enabled))
      co_return action(u"disabled"_s, {}, node.name, u"这个位置的控件是禁用的（灰的），现在点不了。"_s);
    auto acting = client->doAction(*reach.target, *atspi::clickActionOf(node.actions));
    const auto [outcome, done] = co_await acting;
    if (outcome == Outcome::timeout) co_return status(u"timeout"_s);
    // An action that failed or was declined goes on to the fallback. A time-out does not: the
    // program may still carry the action out, and a click on top would do it twice.
    if (outcome == Outcome::ok && done) co_return action(u"ok"_s, u"uia"_s, node.name, {});
  }
  if (const std::optional<QVariantMap> refused = reach.withoutFallback(
          fallback, u"no_action"_s, u"这个位置上没有能直接调用动作的控件，没有退回到窗口消息。"_s))
    co_return *refused;
  auto clicking = x11::onWorker<bool>(display_, [x, y](x11::Connection &c) { return x11::sendClickEvents(c, x, y); });
  const bool sent = co_await clicking;
  // The worker looks the window up afresh, so its answer counts even though pathAt found one
  // earlier.
  if (!sent) co_return action(u"no_window"_s, {}, {}, u"这个位置上没有窗口。"_s);
  co_return action(u"ok"_s, u"message"_s, reach.innermostName,
                   u"这里的控件没有能直接调用的动作，已经给窗口发了一次点击消息（有的程序不理这种消息，最好再看一眼）"_s);
}

QCoro::Task<QVariantMap> ControlTree::typeAt(qint64 x, qint64 y, QString text, bool fallback) {
  const std::shared_ptr<atspi::Client> client = client_;
  auto reaching = reachAt(x, y, fallback, [](const Described &element) {
    // Both tests are needed: the interface says the element has a way to set text, the state that
    // it accepts changes. A read-only field is thus passed over and the walk goes on outward.
    return element.implements(atspi::kEditableTextInterface) && element.node.states.has(atspi::state::editable);
  });
  const Reach reach = co_await reaching;
  if (reach.reply) co_return *reach.reply;
  if (reach.target) {
    auto writing = client->setTextContents(*reach.target, text);
    const auto [outcome, done] = co_await writing;
    if (outcome == Outcome::timeout) co_return status(u"timeout"_s);
    // As in invokeAt, a write that fails or is declined moves on to the fallback, while a time-out
    // ends the call, so text that arrives late is not typed a second time.
    if (outcome == Outcome::ok && done) co_return action(u"ok"_s, u"uia"_s, reach.element.node.name, {});
  }
  if (const std::optional<QVariantMap> refused = reach.withoutFallback(
          fallback, u"no_editable"_s, u"这个位置上没有能直接写入文字的输入框，没有退回到按键消息。"_s))
    co_return *refused;
  auto typing = x11::onWorker<x11::KeyEventsOutcome>(
      display_, [x, y, text](x11::Connection &c) { return x11::sendKeyEvents(c, x, y, text); });
  const x11::KeyEventsOutcome typed = co_await typing;
  if (!typed.window) co_return action(u"no_window"_s, {}, {}, u"这个位置上没有窗口。"_s);
  // One such character is enough to refuse the whole call; the detail quotes them so that the
  // caller can change the text.
  if (!typed.untypable.isEmpty())
    co_return action(u"untypable"_s, {}, reach.innermostName,
                     u"这些字符没法用按键消息打出来：「%1」。什么都没有输入。"_s.arg(typed.untypable));
  co_return action(u"ok"_s, u"keyboard"_s, reach.innermostName,
                   u"这里没有能直接写入的输入框，文字已经作为按键消息发给窗口里有焦点的控件（有的程序不理这种消息，最好再看一眼）"_s);
}

}  // namespace q7
