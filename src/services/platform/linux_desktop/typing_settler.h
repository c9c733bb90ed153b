#pragma once
// What a typing batch waits for between its rounds: the program typed
// into, until it has applied the round's keys, and the window manager,
// until it has caught up with the round's map change; and the wait a
// typist taking over from one that died gives the dead one's window.

#include <xcb/xcb.h>
#include "services/platform/linux_desktop/xcb_xkb.h"

#include <QDeadlineTimer>

#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/program_idle.h"
#include "services/platform/linux_desktop/x11_connection.h"
#include "services/platform/linux_desktop/x11_operations.h"
#include "services/platform/linux_desktop/typing_control.h"

namespace q7::x11::typing {

// How long a typist taking the turn after one that died waits for the dead
// one's window to read what was sent to it, before any spare changes.
constexpr int kDeadTypistTargetWaitMs = 3'000;
// Where that window's program answers no ping: a wait by the clock.
constexpr int kDeadTypistBlindWaitMs = 300;

// The process of a window's program where it runs on this machine (the
// _NET_WM_PID of the window or the first above it that names one, its
// WM_CLIENT_MACHINE this host's name): what tells whether it has done
// with its input, and whether it is stopped (SIGSTOP, a debugger) and so
// cannot have read what it was sent.
std::optional<pid_t> localProcessOf(Connection &connection, xcb_window_t window);

bool processStopped(std::optional<pid_t> process);

// Waits, within limitMs, until the program of window has handled the
// events the server sent it so far: it answers a _NET_WM_PING queued after
// them. A window that is gone has nothing left to read.
void waitForProgram(Connection &connection, xcb_window_t window, int limitMs);

// How long a round waits, once its program has its keys, for the window
// manager to catch up with the round's map change; and a batch, once it
// has given its spares back, with that last one.
constexpr int kWindowManagerCatchUpMs = 1'000;

// Where the window manager estimates frames for windows not yet mapped
// (EWMH's _NET_REQUEST_FRAME_EXTENTS), a window of ours, unmapped, to ask
// it about: it answers (setting _NET_FRAME_EXTENTS on it) once it has
// handled every event before the question, the keyboard-map changes among
// them. None where no window manager says it does so.
xcb_window_t createManagerProbe(Connection &connection);

void askManagerProbe(Connection &connection, xcb_window_t probe);

// Waits, within limitMs, until the window manager has caught up with what
// the server told it so far. False once the target window (watched for
// its structure since the batch's first round) is gone: the wait ends at
// once then. Other events on the connection go unread: the batch is over.
bool letTheWindowManagerCatchUp(Connection &connection, int limitMs, xcb_window_t target);

// How long a program that has read a round's keys gets to be seen done
// with its input, before a second ping is taken for proof instead.
constexpr int kIdleProofMs = 2'000;

// How long a batch holds its next round for a window another program
// opened, at most, until the window manager has mapped it.
constexpr int kArrivingWindowMs = 1'000;

// How a round's wait for the program ended. focusLeft: the program took
// the round's keys, and the focus has left its window since they went.
enum class Settled { taken, late, stopping, targetGone, focusLeft };

// Watches the window a batch types into (the one with the focus as its
// first round begins) and waits, round by round, until its program has
// handled every key sent so far: it answers a _NET_WM_PING after the keys
// queued before it; one that answers no ping gets a wait by the clock.
// A wait ends as soon as the window goes. A focus that leaves while the
// batch waits does not end it: the round's keys went in while the target
// held the focus (the round's grab saw to that), so they sit in the
// program's queue ahead of its focus-out, and the program puts them in
// its field once it gets to them. Until then the spares must keep their
// characters, and the batch cannot say how far it got.
class Settler {
 public:
  Settler(Connection &connection, const TypingControl &typing) : connection_(connection), typing_(typing) {}

  // Whether a round has begun.
  bool watching() const { return watching_; }

  // Picks the target, once: false when no program's window has the focus
  // (none, the pointer's root, the root, or the window manager's own
  // window, where it parks the focus when it gives it to nobody).
  bool watchFocus() {
    if (watching_) return target_ != XCB_WINDOW_NONE;
    watching_ = true;
    xcb_connection_t *c = connection_.raw();
    connection_.sync();
    const auto focus = reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == connection_.root())
      return false;
    const xcb_window_t top = topLevelOf(connection_, focus->focus);
    const std::vector<xcb_window_t> managers =
        windowsIn(connection_, connection_.root(), connection_.atom("_NET_SUPPORTING_WM_CHECK"));
    for (const xcb_window_t manager : managers)
      if (manager == focus->focus || manager == top) return false;
    focus_ = focus->focus;
    if (!managers.empty()) askTheWindowManager();
    const xcb_window_t pinged = pingWindow(focus_);
    pings_ = pinged != XCB_WINDOW_NONE;
    target_ = pings_ ? pinged : focus_;
    process_ = localProcessOf(connection_, focus_);
    if (process_)
      if (std::optional<ProgramIdle> idle = ProgramIdle::of(*process_)) idle_.emplace(std::move(*idle));
    // Event masks are each client's own: these add nothing to the program's.
    const std::uint32_t watched = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(c, target_, XCB_CW_EVENT_MASK, &watched);
    // Ping answers go to the root for the window manager; we listen there
    // too (Qt sends its answer to those that watch the root's own
    // structure, GTK to those that watch its children's), and for the
    // windows other programs open meanwhile.
    const std::uint32_t root = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection_.root(), XCB_CW_EVENT_MASK, &root);
    // Every keyboard-map change is told of in the order the server makes
    // it, among the program's answers: one before the answer to a round's
    // ping may have reached its keys before the program read them.
    if (const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(c, &xcb_xkb_id); xkb && xkb->present) {
      const std::uint16_t notices = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
      xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, notices, 0, notices, 0xff, 0xff, nullptr);
      xkbEvent_ = xkb->first_event;
    }
    // What came before is about windows of old: a window of a program that
    // ended may have had the target's number.
    connection_.sync();
    while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
      if (event->response_type == 0 && !error_) error_ = reinterpret_cast<xcb_generic_error_t *>(event)->error_code;
      std::free(event);
    }
    return true;
  }

  // The window whose program confirms the rounds.
  xcb_window_t target() const { return target_; }

  // Under the round's grab, after its remap: the notices of the batch's
  // own map change go; what else came is kept for the round's wait.
  // The change was a checked request: once it is answered, its notices
  // are in the queue.
  void passOwnMapChange() {
    xcb_connection_t *c = connection_.raw();
    while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
      if (mapNotice(event)) std::free(event);
      else backlog_.push_back(event);
    }
  }

  // Whether another client changed the keyboard map before the program
  // confirmed the last round (or, where it answers no ping, during the
  // wait): the program may have read some of the round's keys on the map
  // as it was changed.
  bool mapChangedBeforeTaken() const { return changedBeforeTaken_; }

  ~Settler() {
    for (xcb_generic_event_t *event : backlog_) std::free(event);
    if (probe_ != XCB_WINDOW_NONE && !connection_.broken()) {
      xcb_destroy_window(connection_.raw(), probe_);
      xcb_flush(connection_.raw());
    }
  }
  Settler(const Settler &) = delete;
  Settler &operator=(const Settler &) = delete;

  Settled settle(int keys, QDeadlineTimer deadline) {
    xcb_connection_t *c = connection_.raw();
    // Input from XTest is delivered once the server has handled the
    // request; the ping must not overtake it.
    connection_.sync();
    left_ = false;
    if (const std::optional<Settled> lost = whereFocusIs()) {
      if (*lost != Settled::focusLeft) return *lost;
      left_ = true;
    }
    token_ = 0;
    stage_ = Stage::read;
    if (idle_) idle_->start();
    idleLimit_ = QDeadlineTimer(kIdleProofMs);
    if (pings_) ping();
    managerBehind_ = probe_ != XCB_WINDOW_NONE;
    if (managerBehind_) askManagerProbe(connection_, probe_);
    xcb_flush(c);
    changedBeforeTaken_ = false;
    blind_ = QDeadlineTimer(pings_ ? -1 : x11input::blindSettleMs(keys));
    std::vector<xcb_generic_event_t *> earlier;
    earlier.swap(backlog_);
    std::optional<Settled> already;
    for (xcb_generic_event_t *event : earlier) {
      if (!already) already = ends(take(event));
      std::free(event);
    }
    // Ended before its ping: the target gone, or the focus gone from it.
    if (already && *already != Settled::taken && *already != Settled::focusLeft) return *already;
    return waitLonger(deadline);
  }

  // After a wait that ended late: waits on for the same round, until the
  // new deadline. The round counts once the program has applied its keys:
  // it answered the ping and, where it runs here, has nothing left to
  // read with its main thread back in its wait; elsewhere it answered a
  // second ping, sent once the first was answered (a toolkit hands what
  // it read to its widgets before it reads again). Once the program has the round, the window manager gets
  // a while to catch up with it too (it reloads its keyboard for each map
  // change, and maps no new window before it is through): a batch that
  // went on without it would leave it a backlog a window started meanwhile
  // waits behind. A manager that does not catch up in that while is not
  // waited for again.
  Settled waitLonger(QDeadlineTimer deadline) {
    xcb_connection_t *c = connection_.raw();
    std::optional<Settled> taken;
    QDeadlineTimer managerWait;
    // What a result of the program's ends the wait with, if anything.
    const auto settles = [&](Settled seen) -> std::optional<Settled> {
      // What comes after the program took the round is for the next check.
      if (seen != Settled::taken && seen != Settled::focusLeft) return taken.value_or(seen);
      if (!taken) {
        taken = seen;
        managerWait = QDeadlineTimer(kWindowManagerCatchUpMs);
      }
      return std::nullopt;
    };
    for (;;) {
      while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        const std::optional<Settled> seen = ends(take(event));
        std::free(event);
        if (seen)
          if (const std::optional<Settled> result = settles(*seen)) return *result;
      }
      // A program that answers no ping and runs elsewhere has its keys by
      // the clock, unless it is stopped: it reads nothing then.
      if (!taken && (connection_.broken() || applied())) settles(ends(Settled::taken).value());
      if (taken && (!managerBehind_ || connection_.broken())) return *taken;
      if (taken && managerWait.hasExpired()) {
        destroyProbe();
        return *taken;
      }
      if (typing_.stopping()) return Settled::stopping;
      if (deadline.hasExpired()) {
        if (taken) return *taken;
        // The answer may have come just now: one last look before giving up.
        connection_.sync();
        while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
          const std::optional<Settled> seen = ends(take(event));
          std::free(event);
          if (seen)
            if (const std::optional<Settled> result = settles(*seen)) return *result;
        }
        return taken.value_or(Settled::late);
      }
      const qint64 rest = std::min(deadline.remainingTime(),
                                   !taken && idle_ && (stage_ == Stage::applying || !pings_)
                                       ? qint64(ProgramIdle::kLookApartMs)
                                   : pings_ || taken || blind_.hasExpired() ? qint64(50)
                                                                             : blind_.remainingTime());
      pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&socket, 1, int(std::clamp<qint64>(rest, 0, 50)));
    }
  }

  // Where the focus is now, under the round's grab: none while the target
  // (or a window inside it) has it.
  std::optional<Settled> focusLost() { return whereFocusIs(); }

  // An X error met while waiting, for the batch's own report.
  std::optional<int> error() const { return error_; }

 private:
  bool mapNotice(const xcb_generic_event_t *event) const {
    if (xkbEvent_ == 0 || (event->response_type & 0x7f) != xkbEvent_) return false;
    // Every XKB event has its kind in the byte after the type.
    const std::uint8_t kind = reinterpret_cast<const std::uint8_t *>(event)[1];
    return kind == XCB_XKB_MAP_NOTIFY || kind == XCB_XKB_NEW_KEYBOARD_NOTIFY;
  }

  xcb_atom_t pingAtom() { return connection_.atom("_NET_WM_PING"); }

  void ping() {
    static std::atomic<std::uint32_t> tokens{0x51370000};
    token_ = ++tokens;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target_;
    event.type = connection_.atom("WM_PROTOCOLS");
    event.data.data32[0] = pingAtom();
    event.data.data32[1] = token_;
    event.data.data32[2] = target_;
    xcb_send_event(connection_.raw(), 0, target_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(connection_.raw());
  }

  // The program answered the round's ping: it has read the keys before it.
  // Whether it has applied them is told next.
  std::optional<Settled> pingAnswered() {
    if (stage_ == Stage::read && !idle_) {
      stage_ = Stage::secondPing;
      ping();
      return std::nullopt;
    }
    if (stage_ == Stage::read) {
      stage_ = Stage::applying;
      idleLimit_ = QDeadlineTimer(kIdleProofMs);
      return std::nullopt;
    }
    return Settled::taken;
  }

  // Whether the program has applied the round's keys, by what is known of
  // it besides a ping's answer.
  bool applied() {
    if (pings_ && stage_ != Stage::applying) return false;
    if (!idle_) return blind_.hasExpired() && !processStopped(process_);
    if (idle_->settled()) return true;
    if (!idleLimit_.hasExpired() || processStopped(process_)) return false;
    // Never seen waiting (a program that draws all the time): judged as
    // one elsewhere is.
    if (!pings_) return true;
    stage_ = Stage::secondPing;
    ping();
    return false;
  }

  void askTheWindowManager() { probe_ = createManagerProbe(connection_); }
  void destroyProbe() {
    if (probe_ == XCB_WINDOW_NONE) return;
    xcb_destroy_window(connection_.raw(), probe_);
    probe_ = XCB_WINDOW_NONE;
    managerBehind_ = false;
  }

  // What an event ends the wait with; a focus moved away only marks it.
  std::optional<Settled> ends(std::optional<Settled> seen) {
    if (seen == Settled::focusLeft) {
      left_ = true;
      return std::nullopt;
    }
    if (seen == Settled::taken && left_) return Settled::focusLeft;
    return seen;
  }

  // Another program's new top-level window, until the window manager has
  // mapped it (its frame, once it has one) or it goes: a batch gives it
  // the server and the window manager before its next round.
  void noteWindows(const xcb_generic_event_t *event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_CREATE_NOTIFY) {
      const auto *created = reinterpret_cast<const xcb_create_notify_event_t *>(event);
      if (created->parent == connection_.root() && !created->override_redirect && created->window != probe_ &&
          seen_.insert(created->window).second)
        arriving_.emplace(created->window, QDeadlineTimer(kArrivingWindowMs));
    } else if (type == XCB_REPARENT_NOTIFY) {
      const auto *moved = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
      if (const auto at = arriving_.find(moved->window);
          at != arriving_.end() && moved->parent != connection_.root() && seen_.insert(moved->parent).second) {
        const QDeadlineTimer limit = at->second;
        arriving_.erase(at);
        arriving_.emplace(moved->parent, limit);
      }
    } else if (type == XCB_MAP_NOTIFY) {
      arriving_.erase(reinterpret_cast<const xcb_map_notify_event_t *>(event)->window);
    } else if (type == XCB_DESTROY_NOTIFY) {
      arriving_.erase(reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window);
    }
    std::erase_if(arriving_, [](const auto &entry) { return entry.second.hasExpired(); });
  }

 public:
  // Before a round: while a window another program opened is still to be
  // mapped, no new round (its map change would keep the window manager
  // from it, and its grab the server); each window is waited for once, a
  // bounded while. What else comes meanwhile is kept for the round's wait.
  void yieldToArrivingWindows() {
    xcb_connection_t *c = connection_.raw();
    for (;;) {
      while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        noteWindows(event);
        backlog_.push_back(event);
      }
      std::erase_if(arriving_, [](const auto &entry) { return entry.second.hasExpired(); });
      if (arriving_.empty() || connection_.broken() || typing_.stopping()) return;
      pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&socket, 1, 5);
    }
  }

 private:
  std::optional<Settled> take(xcb_generic_event_t *event) {
    const std::uint8_t type = event->response_type & 0x7f;
    noteWindows(event);
    if (mapNotice(event)) {
      changedBeforeTaken_ = true;
      return std::nullopt;
    }
    if (event->response_type == 0) {
      const auto *error = reinterpret_cast<const xcb_generic_error_t *>(event);
      // The ping or the watch reached a window that is gone.
      if (error->error_code == XCB_WINDOW && error->resource_id == target_ && target_ != XCB_WINDOW_NONE)
        return Settled::targetGone;
      if (!error_) error_ = error->error_code;
      return std::nullopt;
    }
    if (type == XCB_CLIENT_MESSAGE) {
      const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
      if (pings_ && message->format == 32 && message->data.data32[0] == pingAtom() && message->data.data32[1] == token_)
        return pingAnswered();
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto *notice = reinterpret_cast<const xcb_property_notify_event_t *>(event);
      if (notice->window == probe_ && probe_ != XCB_WINDOW_NONE) managerBehind_ = false;
    } else if (type == XCB_DESTROY_NOTIFY) {
      if (reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window == target_) return Settled::targetGone;
    } else if (type == XCB_UNMAP_NOTIFY) {
      if (reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window == target_) return whereFocusIs();
    } else if (type == XCB_FOCUS_OUT) {
      if (reinterpret_cast<const xcb_focus_out_event_t *>(event)->event == target_) return whereFocusIs();
    }
    return std::nullopt;
  }

  // None while the focus is on the target or inside it.
  std::optional<Settled> whereFocusIs() {
    if (target_ == XCB_WINDOW_NONE) return std::nullopt;
    xcb_connection_t *c = connection_.raw();
    const auto attributes = xcb_get_window_attributes(c, target_);
    const auto focus = reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const auto alive = reply(xcb_get_window_attributes_reply(c, attributes, nullptr));
    if (connection_.broken()) return std::nullopt;
    if (!alive) return Settled::targetGone;
    if (!focus) return std::nullopt;
    if (focus->focus == focus_) return std::nullopt;
    // The program may move the focus among its own windows.
    xcb_window_t window = focus->focus;
    for (int guard = 0; guard < 32 && window != XCB_WINDOW_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT &&
                        window != connection_.root();
         ++guard) {
      if (window == target_) {
        focus_ = focus->focus;
        return std::nullopt;
      }
      const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
      window = tree ? tree->parent : XCB_WINDOW_NONE;
    }
    return Settled::focusLeft;
  }

  // The window at or above the focus that takes pings; none when its
  // program does not speak the protocol.
  xcb_window_t pingWindow(xcb_window_t focus) {
    xcb_connection_t *c = connection_.raw();
    const xcb_atom_t ping = connection_.atom("_NET_WM_PING");
    xcb_window_t window = focus;
    for (int guard = 0; guard < 32 && window != XCB_WINDOW_NONE && window != connection_.root(); ++guard) {
      if (const auto protocols = connection_.property(window, connection_.atom("WM_PROTOCOLS"), XCB_ATOM_ATOM);
          protocols && protocols->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(protocols.get()));
        const int count = xcb_get_property_value_length(protocols.get()) / 4;
        if (std::find(atoms, atoms + count, ping) != atoms + count) return window;
      }
      const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
      window = tree ? tree->parent : XCB_WINDOW_NONE;
    }
    return XCB_WINDOW_NONE;
  }

  Connection &connection_;
  const TypingControl &typing_;
  bool watching_ = false;
  bool pings_ = false;
  xcb_window_t target_ = XCB_WINDOW_NONE;
  xcb_window_t focus_ = XCB_WINDOW_NONE;
  std::optional<int> error_;
  std::uint8_t xkbEvent_ = 0;
  bool changedBeforeTaken_ = false;
  std::vector<xcb_generic_event_t *> backlog_;
  // The round's wait: its ping, its clock where the program answers none,
  // and whether the focus has left meanwhile.
  std::uint32_t token_ = 0;
  QDeadlineTimer blind_;
  // Where the program runs here: its process, and what tells whether it
  // has done with its input (none where that cannot be read).
  std::optional<pid_t> process_;
  std::optional<ProgramIdle> idle_;
  // How far the round's keys are known to have got.
  enum class Stage { read, secondPing, applying } stage_ = Stage::read;
  QDeadlineTimer idleLimit_;
  // The window the window manager is asked about, and whether it has yet
  // to answer for the round.
  xcb_window_t probe_ = XCB_WINDOW_NONE;
  bool managerBehind_ = false;
  bool left_ = false;
  // Other programs' windows on their way to the screen, each with how long
  // a batch still gives it.
  std::map<xcb_window_t, QDeadlineTimer> arriving_;
  std::set<xcb_window_t> seen_;
};

}  // namespace q7::x11::typing
