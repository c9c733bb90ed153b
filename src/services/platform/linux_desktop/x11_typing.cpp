#include "services/platform/linux_desktop/x11_typing.h"

// One file for one machine: the turns, the records on the server, the
// rounds under their grabs and the waits for the program and the window
// manager share a batch's every step and each other's order (what is
// written down before which key, what goes back before which grab ends).
// The screen, windows and background events are in x11_operations.cpp;
// the pure planning in input_plan.cpp; the keyboard's rows in key_rows.cpp.

#include <xcb/xtest.h>
#include "services/platform/linux_desktop/xcb_xkb.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/key_rows.h"
#include "services/platform/linux_desktop/program_idle.h"
#include "services/platform/linux_desktop/x11_failure.h"

namespace q7::x11 {

using namespace Qt::StringLiterals;

namespace {

x11input::Keymap keymap(Connection &connection) {
  std::optional<x11input::Keymap> map = readCoreKeymap(connection);
  if (!map) fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
  return std::move(*map);
}

// One batch at a time across the process: two batches sharing the spare
// keycodes would type each other's characters. The spares of each display
// live under the same lock.
QMutex &injectionLock() {
  static QMutex lock;
  return lock;
}

[[noreturn]] void mapChanged(int typed) {
  fail(u"keyboard_map_changed"_s, u"打字途中别的程序改了键盘映射，已经打了前 %1 个字，后面的没打。"_s.arg(typed));
}

[[noreturn]] void stopped() { fail(u"host_closing"_s, u"桌面控制正在关闭，这批输入没有发完。"_s); }

// The process's turn to inject, waited for within the batch's budget and
// given up as soon as the host goes.
class InjectionTurn {
 public:
  InjectionTurn(const TypingControl &typing, const QDeadlineTimer &deadline) {
    while (!injectionLock().tryLock(50)) {
      if (typing.stopping()) stopped();
      if (deadline.hasExpired())
        fail(u"injection_busy"_s, u"上一批键盘鼠标输入一直没做完，这批等到时限也没轮到，一个字也没发。"_s);
    }
  }
  ~InjectionTurn() { injectionLock().unlock(); }
  InjectionTurn(const InjectionTurn &) = delete;
  InjectionTurn &operator=(const InjectionTurn &) = delete;
};

// While it is held no other client's request is carried out: what the
// holder reads stays true until it has acted on it. Held for a round trip
// or two and the keys of a round, never across a wait for anyone.
class ServerGrab {
 public:
  explicit ServerGrab(Connection &connection) : connection_(connection) { xcb_grab_server(connection.raw()); }
  ~ServerGrab() { release(); }
  ServerGrab(const ServerGrab &) = delete;
  ServerGrab &operator=(const ServerGrab &) = delete;
  void release() {
    if (!held_) return;
    held_ = false;
    xcb_ungrab_server(connection_.raw());
    xcb_flush(connection_.raw());
  }

 private:
  Connection &connection_;
  bool held_ = true;
};

// The record on the server of what the batch holding the display's turn
// has put on spare keycodes: it lives exactly as long as the keys it names
// (a root window property, gone with the server), whoever typed, whatever
// their state folder.
constexpr const char *kRecordProperty = "_Q7_SPARE_KEYS";

x11input::KeyRecord readRecord(Connection &connection) {
  const auto answer = connection.property(connection.root(), connection.atom(kRecordProperty), XCB_ATOM_STRING);
  if (!answer || answer->format != 8) return {};
  const QByteArray text(static_cast<const char *>(xcb_get_property_value(answer.get())),
                        xcb_get_property_value_length(answer.get()));
  return x11input::decodeKeyRecord(text).value_or(x11input::KeyRecord());
}

void writeRecord(Connection &connection, const x11input::KeyRecord &record) {
  const QByteArray text = x11input::encodeKeyRecord(record);
  xcb_change_property(connection.raw(), XCB_PROP_MODE_REPLACE, connection.root(), connection.atom(kRecordProperty),
                      XCB_ATOM_STRING, 8, std::uint32_t(text.size()), text.constData());
}

// The record of what else the batch holding the turn may leave changed
// should it die (a kill between a round's group lock and its end, with a
// level key down): written before the batch's first key, it names the
// user's group and locks as the batch found them and every keycode the
// batch presses, and, once known, the window it types into.
constexpr const char *kStateProperty = "_Q7_TYPING_STATE";

std::optional<x11input::TypingState> readState(Connection &connection) {
  const auto answer = connection.property(connection.root(), connection.atom(kStateProperty), XCB_ATOM_STRING);
  if (!answer || answer->format != 8) return std::nullopt;
  return x11input::decodeTypingState(QByteArray(static_cast<const char *>(xcb_get_property_value(answer.get())),
                                                xcb_get_property_value_length(answer.get())));
}

void writeState(Connection &connection, const x11input::TypingState &state) {
  const QByteArray text = x11input::encodeTypingState(state);
  xcb_change_property(connection.raw(), XCB_PROP_MODE_REPLACE, connection.root(), connection.atom(kStateProperty),
                      XCB_ATOM_STRING, 8, std::uint32_t(text.size()), text.constData());
}

// How long a typist taking the turn after one that died waits for the dead
// one's window to read what was sent to it, before any spare changes.
constexpr int kDeadTypistTargetWaitMs = 3'000;
// Where that window's program answers no ping: a wait by the clock.
constexpr int kDeadTypistBlindWaitMs = 300;

// The process of a window's program where it runs on this machine (the
// _NET_WM_PID of the window or the first above it that names one, its
// WM_CLIENT_MACHINE this host's name): for a program that answers no
// ping, the one thing that tells it cannot have read what it was sent is
// that it is stopped (SIGSTOP, a debugger).
std::optional<pid_t> localProcessOf(Connection &connection, xcb_window_t window) {
  xcb_connection_t *c = connection.raw();
  for (int guard = 0; guard < 32 && window != XCB_WINDOW_NONE && window != connection.root(); ++guard) {
    if (const auto pid = connection.property(window, connection.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
        pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
      const std::optional<QString> machine = connection.textProperty(window, XCB_ATOM_WM_CLIENT_MACHINE);
      char host[256] = {};
      if (!machine || ::gethostname(host, sizeof host - 1) != 0 || *machine != QString::fromLocal8Bit(host))
        return std::nullopt;
      const std::uint32_t value = *static_cast<const std::uint32_t *>(xcb_get_property_value(pid.get()));
      return value > 0 ? std::optional(pid_t(value)) : std::nullopt;
    }
    const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    window = tree ? tree->parent : XCB_WINDOW_NONE;
  }
  return std::nullopt;
}

bool processStopped(std::optional<pid_t> process) {
  if (!process) return false;
  QFile stat(u"/proc/%1/stat"_s.arg(*process));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.read(4096);
  // The state follows the command's closing parenthesis.
  const qsizetype at = text.lastIndexOf(')');
  return at >= 0 && at + 2 < text.size() && (text[at + 2] == 'T' || text[at + 2] == 't');
}

// Waits, within limitMs, until the program of window has handled the
// events the server sent it so far: it answers a _NET_WM_PING queued after
// them. A window that is gone has nothing left to read.
void waitForProgram(Connection &connection, xcb_window_t window, int limitMs) {
  xcb_connection_t *c = connection.raw();
  const auto alive = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  if (!alive) return;
  const xcb_atom_t ping = connection.atom("_NET_WM_PING");
  bool pings = false;
  if (const auto protocols = connection.property(window, connection.atom("WM_PROTOCOLS"), XCB_ATOM_ATOM);
      protocols && protocols->format == 32) {
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(protocols.get()));
    const int count = xcb_get_property_value_length(protocols.get()) / 4;
    pings = std::find(atoms, atoms + count, ping) != atoms + count;
  }
  if (!pings) {
    connection.sync();
    // A stopped program reads nothing: it gets the whole while.
    const std::optional<pid_t> process = localProcessOf(connection, window);
    const QDeadlineTimer limit(limitMs);
    QThread::msleep(kDeadTypistBlindWaitMs);
    while (!limit.hasExpired() && processStopped(process)) QThread::msleep(20);
    return;
  }
  const std::uint32_t watched = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &watched);
  const std::uint32_t root = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, connection.root(), XCB_CW_EVENT_MASK, &root);
  static std::atomic<std::uint32_t> tokens{0x51380000};
  const std::uint32_t token = ++tokens;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = connection.atom("WM_PROTOCOLS");
  event.data.data32[0] = ping;
  event.data.data32[1] = token;
  event.data.data32[2] = window;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
  connection.sync();
  const QDeadlineTimer limit(limitMs);
  while (!limit.hasExpired() && !connection.broken()) {
    while (xcb_generic_event_t *seen = xcb_poll_for_event(c)) {
      const std::uint8_t type = seen->response_type & 0x7f;
      bool done = false;
      if (type == XCB_CLIENT_MESSAGE) {
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(seen);
        done = message->format == 32 && message->data.data32[0] == ping && message->data.data32[1] == token;
      } else if (type == XCB_DESTROY_NOTIFY) {
        done = reinterpret_cast<const xcb_destroy_notify_event_t *>(seen)->window == window;
      } else if (seen->response_type == 0) {
        done = reinterpret_cast<const xcb_generic_error_t *>(seen)->resource_id == window;
      }
      std::free(seen);
      if (done) return;
    }
    pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&socket, 1, int(std::clamp<qint64>(limit.remainingTime(), 0, 50)));
  }
}

// Under the display's turn: what a typist that died, or a batch that left
// its spares to a program still reading them, left besides its spares
// comes back first. Its keys are let go of (a key left down types
// whatever a spare holds next; the server ignores the release of a key
// that is up) and its spares repeat again; a group or Caps Lock it set for
// the moment is the user's again where it still stands as the batch set
// it (one the user changed since is theirs and stays); and its window is
// given the time to read what was sent to it (read on a map a spare's
// change would turn into other text). The record goes with a round trip:
// a connection that closes right after would otherwise leave it.
void putBackWhatADeadTypistLeft(Connection &connection) {
  if (connection.broken()) return;
  const std::optional<x11input::TypingState> state = readState(connection);
  if (!state) {
    xcb_delete_property(connection.raw(), connection.root(), connection.atom(kStateProperty));
    connection.sync();
    return;
  }
  xcb_connection_t *c = connection.raw();
  for (const int keycode : state->keys)
    xcb_test_fake_input(c, XCB_KEY_RELEASE, uint8_t(keycode), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  setKeysRepeat(connection, state->noRepeat, true);
  if (const std::optional<KeyboardState> now = readKeyboardState(connection)) {
    const bool anyChange = state->batchGroup < 0;
    if (now->lockedGroup != state->lockedGroup && (anyChange || now->lockedGroup == state->batchGroup))
      lockKeyboardGroup(connection, state->lockedGroup);
    const bool lockSet = (state->batchMods ^ state->lockedMods) & XCB_MOD_MASK_LOCK;
    if (((now->lockedMods ^ state->lockedMods) & XCB_MOD_MASK_LOCK) &&
        (anyChange || (lockSet && !((now->lockedMods ^ state->batchMods) & XCB_MOD_MASK_LOCK))))
      lockKeyboardModifiers(connection, XCB_MOD_MASK_LOCK, state->lockedMods);
  }
  connection.sync();
  if (state->target != XCB_WINDOW_NONE) waitForProgram(connection, state->target, kDeadTypistTargetWaitMs);
  xcb_delete_property(connection.raw(), connection.root(), connection.atom(kStateProperty));
  connection.sync();
}

// Keycodes whose rows hold nothing but characters (Unicode keysyms past
// Latin-1) that no record names: a typist of old that
// kept its record elsewhere, or another program's. Nothing proves them
// ours, so they are left alone and only counted.
int unrecordedCharacterRows(const x11input::Keymap &map, const x11input::KeyRecord &record) {
  int found = 0;
  for (int keycode = map.minKeycode; keycode <= map.maxKeycode(); ++keycode) {
    if (record.contains(keycode)) continue;
    const auto row = map.symbols.begin() + std::ptrdiff_t(keycode - map.minKeycode) * map.perKeycode;
    bool any = false, others = false;
    for (int level = 0; level < map.perKeycode; ++level) {
      const std::uint32_t keysym = row[level];
      if (keysym == 0) continue;
      (keysym >= 0x01000100u && keysym <= 0x0110ffffu ? any : others) = true;
    }
    found += any && !others;
  }
  return found;
}

// One keyboard's rows as a core map: every row as wide as the widest.
x11input::Keymap keymapOf(const KeyRows &rows) {
  x11input::Keymap map;
  map.minKeycode = rows.minKeycode;
  for (const auto &[keycode, row] : rows.rows) map.perKeycode = std::max(map.perKeycode, int(row.symbols.size()));
  map.symbols.assign(std::size_t(rows.maxKeycode - rows.minKeycode + 1) * std::size_t(map.perKeycode), 0);
  for (const auto &[keycode, row] : rows.rows)
    std::copy(row.symbols.begin(), row.symbols.end(),
              map.symbols.begin() + std::ptrdiff_t(keycode - rows.minKeycode) * map.perKeycode);
  return map;
}

// Under the display's turn: empties, keyboard by keyboard, the keycodes
// the server's record names whose rows still hold only what it names (a
// row another client changed since is theirs), then drops the record.
// False when the server could not be asked; the record stays for the
// next try.
bool giveBackRecorded(Connection &connection) {
  if (connection.broken()) return false;
  try {
    ServerGrab grab(connection);
    const x11input::KeyRecord record = readRecord(connection);
    if (record.empty()) return true;
    const std::optional<std::vector<int>> keyboards = coreKeyboards(connection);
    if (!keyboards) return false;
    std::vector<KeyRows> now;
    std::vector<std::map<int, KeyRow>> changes;
    for (const int keyboard : *keyboards) {
      std::optional<KeyRows> rows = readKeyRows(connection, keyboard);
      if (!rows) return false;
      std::map<int, KeyRow> &emptied = changes.emplace_back();
      for (const int keycode : x11input::keycodesToGiveBack(keymapOf(*rows), record)) emptied[keycode] = KeyRow::empty();
      now.push_back(std::move(*rows));
    }
    if (!writeKeyboards(connection, now, changes)) return false;
    xcb_delete_property(connection.raw(), connection.root(), connection.atom(kRecordProperty));
    connection.sync();
    return !connection.broken();
  } catch (const ChannelPlatformError &) {
    return false;
  }
}

// The display's typing turn, shared by every typist on it whatever its
// account or state folder: a selection owned on the server by a window of
// ours, taken only while nobody owns it (asked and taken under a grab, so
// two cannot both find it free), and let go when the window goes, with our
// connection if we die.
class DisplayTurn {
 public:
  DisplayTurn(Connection &connection, const std::function<bool()> &keepWaiting) : connection_(connection) {
    xcb_connection_t *c = connection.raw();
    window_ = xcb_generate_id(c);
    xcb_create_window(c, 0, window_, connection.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = connection.atom("_Q7_TYPING_TURN");
    const auto free = [&] {
      const auto owner = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
      return owner && owner->owner == XCB_WINDOW_NONE;
    };
    for (;;) {
      // Asked without the grab while another typist holds it: a waiting
      // batch stops nobody.
      if (free()) {
        ServerGrab grab(connection);
        if (free()) {
          xcb_set_selection_owner(c, window_, selection, XCB_CURRENT_TIME);
          taken_ = true;
        }
      }
      if (taken_ || connection.broken() || !keepWaiting()) break;
      QThread::msleep(10);
    }
  }
  ~DisplayTurn() {
    xcb_destroy_window(connection_.raw(), window_);
    xcb_flush(connection_.raw());
  }
  DisplayTurn(const DisplayTurn &) = delete;
  DisplayTurn &operator=(const DisplayTurn &) = delete;

  bool taken() const { return taken_; }

 private:
  Connection &connection_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  bool taken_ = false;
};

// A batch that is going on its own is done by then.
static_assert(kServerSilenceAfterBudgetMs == x11input::kLastSettleGraceMs + kServerSilenceMs);

// A batch waits on the server at every reply, and X has no time limit on
// one: a client that grabbed the server and stopped (a typist stopped
// amid a round, a debugger), or a server that stopped, would hold the
// batch, the process's turn to inject and the host's shutdown for ever.
// This cuts the batch's own connection once its budget, its last
// settle's grace and a silence more are over, or a while after its host
// began to go: every wait on it then ends at once, as if the server had
// gone, and nothing more is sent. What the batch left (keys down, the
// group, the spares) stays written down on the server, for whoever takes
// the display's turn next. A watch the system cannot give a thread to
// (the process limit) is none: the batch goes on unwatched.
class ServerWatch {
 public:
  ServerWatch(Connection &connection, const TypingControl &typing, const QDeadlineTimer &deadline)
      : fd_(xcb_get_file_descriptor(connection.raw())) {
    const QDeadlineTimer silent = deadline + kServerSilenceAfterBudgetMs;
    try {
      thread_ = std::thread([this, &typing, silent] { watch(typing, silent); });
    } catch (const std::system_error &) {
      qWarning("[desktop] no thread to watch a typing batch's server; it goes on unwatched");
    }
  }
  ~ServerWatch() {
    {
      const std::lock_guard locked(lock_);
      done_ = true;
    }
    woken_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ServerWatch(const ServerWatch &) = delete;
  ServerWatch &operator=(const ServerWatch &) = delete;

  // Whether the connection was cut: the server answered nothing in time.
  bool cut() const { return cut_.load(); }

 private:
  void watch(const TypingControl &typing, const QDeadlineTimer &silent) {
    std::optional<QDeadlineTimer> going;
    std::unique_lock locked(lock_);
    while (!done_) {
      if (!going && typing.stopping()) going = QDeadlineTimer(kServerSilenceMs);
      if (silent.hasExpired() || (going && going->hasExpired())) {
        // The descriptor stays open (xcb closes it with the connection):
        // only its traffic ends, so no later descriptor can take its number.
        cut_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        return;
      }
      woken_.wait_for(locked, std::chrono::milliseconds(50));
    }
  }

  const int fd_;
  std::mutex lock_;
  std::condition_variable woken_;
  bool done_ = false;
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

// What a round found when it looked at the keyboard before its keys.
enum class MapState { ours, changed, unreadable, refused };

// What a batch that changes the keyboard holds, under the display's turn:
// every batch that presses a key, text or keys alone (a shortcut, a
// modifier held over keys), comes through here, so what one that dies
// leaves is always written down first. The turn itself, the record of
// what the batch may leave changed (the user's group and locks, the keys
// it presses, its window), and for text the spare keycodes it types on:
// every row as the batch last read or wrote it, the server's record of
// what it put on the spares, and their give-back when the batch ends,
// however it ends.
class KeyboardHold {
 public:
  // Takes the display's turn within the batch's budget, and gives back
  // what a typist that died left.
  KeyboardHold(Connection &connection, const TypingControl &typing, const QDeadlineTimer &deadline,
               const ServerWatch &watch, bool text)
      : connection_(connection),
        watch_(watch),
        turn_(connection, [&typing, &deadline] { return !typing.stopping() && !deadline.hasExpired(); }) {
    if (!turn_.taken()) {
      if (typing.stopping()) stopped();
      fail(u"display_busy"_s, text ? u"另一个 Q7 正在这块屏幕上打字，这批等到时限也没轮到，一个字也没发。"_s
                                   : u"另一个 Q7 正在这块屏幕上打字，这批等到时限也没轮到，一个键也没按。"_s);
    }
    putBackWhatADeadTypistLeft(connection_);
    giveBackRecorded(connection_);
  }

  ~KeyboardHold() {
    // Left to a program that has not read the last round yet, the spares
    // keep its characters and the records name the window: whoever takes
    // the turn next gives that window its while before it gives them back.
    if (leftToProgram_) {
      // No key of the batch's is down now: they repeat again.
      if (state_ && !state_->noRepeat.empty() && !connection_.broken()) {
        setKeysRepeat(connection_, state_->noRepeat, true);
        state_->noRepeat.clear();
        writeState(connection_, *state_);
        connection_.sync();
      }
      return;
    }
    if (state_ && !connection_.broken()) {
      setKeysRepeat(connection_, state_->noRepeat, true);
      xcb_delete_property(connection_.raw(), connection_.root(), connection_.atom(kStateProperty));
      // A connection that closes right after would otherwise leave it.
      connection_.sync();
    }
    if (record_.empty()) return;
    // A connection that broke on our side let the turn go; whoever takes
    // it next finds the record too, and the grab keeps the two apart.
    // One cut for a server that answered nothing would wait on it again.
    if (!giveBackRecorded(connection_) && !watch_.cut())
      if (const std::unique_ptr<Connection> fresh = Connection::open(connection_.display())) giveBackRecorded(*fresh);
  }
  KeyboardHold(const KeyboardHold &) = delete;
  KeyboardHold &operator=(const KeyboardHold &) = delete;

  // The rows the plan was made against, keyboard by keyboard, and which
  // keycodes it types on: spares (which it remaps) and the keyboard's own
  // keys.
  bool start(const std::set<int> &spares, const std::set<int> &keys) {
    const std::optional<std::vector<int>> keyboards = coreKeyboards(connection_);
    if (!keyboards) return false;
    const std::optional<std::vector<KeyRows>> rows = readKeyboardsRows(connection_, *keyboards);
    if (!rows) return false;
    for (std::size_t i = 0; i < rows->size(); ++i) expected_[(*keyboards)[i]] = (*rows)[i].rows;
    keyboards_ = *keyboards;
    spares_ = spares;
    keys_ = keys;
    return true;
  }

  // Under the round's grab: reads every row of every keyboard and checks
  // the batch's own are as it left them (another program's change to a
  // key the batch does not type with is taken as it is), then puts the
  // round's characters on their spares, written down on the server in the
  // same breath.
  MapState remap(const std::map<int, std::vector<std::array<std::uint32_t, 4>>> &round,
                 std::optional<std::uint8_t> fourLevel) {
    std::optional<std::vector<KeyRows>> read = readKeyboardsRows(connection_, keyboards_);
    if (!read) return MapState::unreadable;
    std::vector<KeyRows> &keyboards = *read;
    for (const KeyRows &now : keyboards)
      if (!stillOurs(now)) return MapState::changed;
    if (round.empty()) return MapState::ours;
    std::map<int, KeyRow> changes;
    for (const auto &[keycode, symbols] : round) {
      changes[keycode] = KeyRow::typing(symbols, fourLevel);
      // The record names what the row held on any keyboard and what it
      // gets: a batch that dies before the server took the change leaves
      // either.
      std::vector<std::uint32_t> &recorded = record_[keycode];
      recorded.clear();
      for (auto &[keyboard, expected] : expected_)
        recorded.insert(recorded.end(), expected[keycode].symbols.begin(), expected[keycode].symbols.end());
      recorded.insert(recorded.end(), changes[keycode].symbols.begin(), changes[keycode].symbols.end());
      std::erase(recorded, 0u);
      std::sort(recorded.begin(), recorded.end());
      recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
    }
    writeRecord(connection_, record_);
    if (!writeKeyboards(connection_, keyboards, std::vector(keyboards.size(), changes))) return MapState::refused;
    for (auto &[keyboard, expected] : expected_)
      for (const auto &[keycode, row] : changes) expected[keycode] = row;
    return MapState::ours;
  }

  // Whether every row the batch types on is still as it left it.
  MapState look() {
    const std::optional<std::vector<KeyRows>> read = readKeyboardsRows(connection_, keyboards_);
    if (!read) return MapState::unreadable;
    for (const KeyRows &now : *read)
      if (!stillOurs(now)) return MapState::changed;
    return MapState::ours;
  }

  // Writes down on the server, before the batch changes anything, what it
  // may leave changed; the target once it is known.
  void noteState(const x11input::TypingState &state) {
    state_ = state;
    writeState(connection_, state);
  }
  // A key left down by a batch that dies (killed between a press and its
  // release) would repeat until the next start lets go of it, into
  // whatever window has the focus then: none of the keys the batch
  // presses repeats while it runs, all turned off at once (every client
  // is told of it), written down first so that the next start turns them
  // back on. The user's own presses of them meanwhile do not repeat
  // either.
  void stopRepeats(const std::vector<int> &keys) {
    if (!state_) return;
    std::vector<int> repeating;
    xcb_connection_t *c = connection_.raw();
    if (const auto control = reply(xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr)))
      for (const int keycode : keys)
        if (keycode >= 0 && keycode < 256 && (control->auto_repeats[keycode / 8] & (1 << (keycode % 8))))
          repeating.push_back(keycode);
    if (repeating.empty()) return;
    state_->noRepeat = repeating;
    writeState(connection_, *state_);
    setKeysRepeat(connection_, repeating, false);
  }
  void noteTarget(xcb_window_t target) {
    if (!state_ || state_->target == target) return;
    state_->target = target;
    writeState(connection_, *state_);
  }
  // The user's locked group and modifiers as read now, and what the batch
  // is about to set in their place: written before it sets them.
  void noteKeyboard(int lockedGroup, int batchGroup, std::uint8_t lockedMods, std::uint8_t batchMods) {
    // A batch whose keys may change either keeps the user's as it found them.
    if (!state_ || state_->batchGroup < 0) return;
    x11input::TypingState next = *state_;
    next.lockedGroup = lockedGroup;
    next.batchGroup = batchGroup;
    next.lockedMods = lockedMods;
    next.batchMods = batchMods;
    if (next == *state_) return;
    noteState(next);
  }
  // The program has not confirmed the last round's keys: the spares stay
  // as they are for it to read them on, and the records with them.
  void leaveToProgram() { leftToProgram_ = true; }

 private:
  bool stillOurs(const KeyRows &now) {
    std::map<int, KeyRow> &rows = expected_[now.device];
    for (const auto &[keycode, row] : now.rows) {
      KeyRow &expected = rows[keycode];
      if (row == expected) continue;
      if (spares_.contains(keycode) || keys_.contains(keycode)) return false;
      expected = row;
    }
    return true;
  }

  Connection &connection_;
  const ServerWatch &watch_;
  DisplayTurn turn_;
  // The core keyboard's master, then the keyboards attached to it.
  std::vector<int> keyboards_;
  // Keyboard by keyboard, keycode by keycode.
  std::map<int, std::map<int, KeyRow>> expected_;
  std::set<int> spares_, keys_;
  x11input::KeyRecord record_;
  std::optional<x11input::TypingState> state_;
  bool leftToProgram_ = false;
};

// Under a round's grab: the group its keys type in and, for a round that
// types a character Caps Lock would change, the lock lifted. Another group
// locked or the lock lifted is seen by every program (a layout indicator,
// the Caps Lock light), so the user's own come back before the grab goes,
// however the round ends; both are read afresh each round, as the user
// may switch either between rounds. The state record names what the round
// is about to set before it sets it, and the user's again once it is back.
class RoundKeyboard {
 public:
  RoundKeyboard(Connection &connection, KeyboardHold &hold, std::optional<KeyboardState> own, bool liftLock)
      : connection_(connection), hold_(hold), own_(std::move(own)) {
    if (!own_) return;
    locked_ = own_->lockedGroup;
    if (liftLock && (own_->lockedMods & XCB_MOD_MASK_LOCK)) {
      mods_ = std::uint8_t(own_->lockedMods & ~XCB_MOD_MASK_LOCK);
      hold_.noteKeyboard(own_->lockedGroup, locked_, own_->lockedMods, mods_);
      lockKeyboardModifiers(connection_, XCB_MOD_MASK_LOCK, mods_);
    } else {
      mods_ = own_->lockedMods;
    }
  }
  ~RoundKeyboard() {
    if (!own_ || connection_.broken()) return;
    use(-1);
    if (mods_ != own_->lockedMods) lockKeyboardModifiers(connection_, XCB_MOD_MASK_LOCK, own_->lockedMods);
    hold_.noteKeyboard(own_->lockedGroup, own_->lockedGroup, own_->lockedMods, own_->lockedMods);
  }
  RoundKeyboard(const RoundKeyboard &) = delete;
  RoundKeyboard &operator=(const RoundKeyboard &) = delete;

  bool known() const { return own_.has_value(); }
  // The spares' group the next keys type in, or −1 for the keyboard's own.
  void use(int group) {
    if (!own_) return;
    // The spares carry every group, so the keyboard has as many and the
    // effective group is the sum brought into them.
    const int wanted = group < 0 ? own_->lockedGroup
                                 : ((group - own_->baseGroup - own_->latchedGroup) % x11input::kMostGroups +
                                    x11input::kMostGroups) % x11input::kMostGroups;
    if (wanted == locked_) return;
    if (wanted != own_->lockedGroup) hold_.noteKeyboard(own_->lockedGroup, wanted, own_->lockedMods, mods_);
    lockKeyboardGroup(connection_, wanted);
    locked_ = wanted;
  }

 private:
  Connection &connection_;
  KeyboardHold &hold_;
  std::optional<KeyboardState> own_;
  int locked_ = 0;
  std::uint8_t mods_ = 0;
};

// The keys a batch holds down (the modifiers it holds for characters'
// levels, the keys of a shortcut), let go of should the batch end while
// they are down: a Shift left pressed would capitalize whatever the user
// types next, and any other key repeats until someone lets it go.
class HeldKeys {
 public:
  explicit HeldKeys(Connection &connection) : connection_(connection) {}
  ~HeldKeys() {
    for (const int keycode : held_)
      xcb_test_fake_input(connection_.raw(), XCB_KEY_RELEASE, uint8_t(keycode), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0,
                          0);
    if (!held_.empty()) xcb_flush(connection_.raw());
  }
  HeldKeys(const HeldKeys &) = delete;
  HeldKeys &operator=(const HeldKeys &) = delete;
  void pressed(int keycode, bool down) {
    if (down) held_.insert(keycode);
    else held_.erase(keycode);
  }

 private:
  Connection &connection_;
  std::set<int> held_;
};

// A batch counts as running for its host until it has given its keys back.
struct Running {
  TypingControl &typing;
  ~Running() { typing.leave(); }
};

// How long a round waits, once its program has its keys, for the window
// manager to catch up with the round's map change; and a batch, once it
// has given its spares back, with that last one.
constexpr int kWindowManagerCatchUpMs = 1'000;

// Where the window manager estimates frames for windows not yet mapped
// (EWMH's _NET_REQUEST_FRAME_EXTENTS), a window of ours, unmapped, to ask
// it about: it answers (setting _NET_FRAME_EXTENTS on it) once it has
// handled every event before the question, the keyboard-map changes among
// them. None where no window manager says it does so.
xcb_window_t createManagerProbe(Connection &connection) {
  xcb_connection_t *c = connection.raw();
  if (windowsIn(connection, connection.root(), connection.atom("_NET_SUPPORTING_WM_CHECK")).empty())
    return XCB_WINDOW_NONE;
  const auto supported = connection.property(connection.root(), connection.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM);
  if (!supported || supported->format != 32) return XCB_WINDOW_NONE;
  const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(supported.get()));
  const int count = xcb_get_property_value_length(supported.get()) / 4;
  if (std::find(atoms, atoms + count, connection.atom("_NET_REQUEST_FRAME_EXTENTS")) == atoms + count)
    return XCB_WINDOW_NONE;
  const xcb_window_t probe = xcb_generate_id(c);
  const std::uint32_t watched = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, connection.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &watched);
  return probe;
}

void askManagerProbe(Connection &connection, xcb_window_t probe) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = probe;
  event.type = connection.atom("_NET_REQUEST_FRAME_EXTENTS");
  xcb_send_event(connection.raw(), 0, connection.root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char *>(&event));
}

// Waits, within limitMs, until the window manager has caught up with what
// the server told it so far. False once the target window (watched for
// its structure since the batch's first round) is gone: the wait ends at
// once then. Other events on the connection go unread: the batch is over.
bool letTheWindowManagerCatchUp(Connection &connection, int limitMs, xcb_window_t target) {
  if (connection.broken()) return true;
  xcb_connection_t *c = connection.raw();
  const xcb_window_t probe = createManagerProbe(connection);
  bool gone = false;
  if (probe != XCB_WINDOW_NONE) {
    askManagerProbe(connection, probe);
    xcb_flush(c);
    const QDeadlineTimer limit(limitMs);
    for (bool answered = false; !answered && !gone && !limit.hasExpired() && !connection.broken();) {
      while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        const std::uint8_t type = event->response_type & 0x7f;
        answered = answered || (type == XCB_PROPERTY_NOTIFY &&
                                reinterpret_cast<const xcb_property_notify_event_t *>(event)->window == probe);
        gone = gone || (type == XCB_DESTROY_NOTIFY && target != XCB_WINDOW_NONE &&
                        reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window == target);
        std::free(event);
      }
      pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
      if (!answered && !gone) ::poll(&socket, 1, int(std::clamp<qint64>(limit.remainingTime(), 0, 50)));
    }
    xcb_destroy_window(c, probe);
  }
  // Looked at last of all: a window that went at any moment before the
  // answer is answered as gone.
  if (!gone && target != XCB_WINDOW_NONE)
    gone = !reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, target), nullptr)) &&
           !connection.broken();
  xcb_flush(c);
  return !gone;
}

// How long a program that has read a round's keys gets to be seen done
// with its input, before a second ping is taken for proof instead.
constexpr int kIdleProofMs = 2'000;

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
    if (pings_) {
      // Answers go to the root for the window manager; we listen there too.
      // Qt sends its answer to those that watch the root's own structure,
      // GTK to those that watch its children's.
      const std::uint32_t root = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(c, connection_.root(), XCB_CW_EVENT_MASK, &root);
    }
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

  std::optional<Settled> take(xcb_generic_event_t *event) {
    const std::uint8_t type = event->response_type & 0x7f;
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
};

}  // namespace

namespace {

// Whether the keycode is among those the core keyboard's modifier map
// gives the modifier of mask (a single bit).
bool holdsModifier(Connection &connection, std::optional<int> keycode, std::uint8_t mask) {
  if (!keycode || mask == 0) return false;
  xcb_connection_t *c = connection.raw();
  const auto answer = reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!answer) return false;
  const int modifier = std::countr_zero(unsigned(mask));
  const int perModifier = answer->keycodes_per_modifier;
  const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(answer.get());
  if (xcb_get_modifier_mapping_keycodes_length(answer.get()) < 8 * perModifier) return false;
  return std::any_of(keycodes + modifier * perModifier, keycodes + (modifier + 1) * perModifier,
                     [&](xcb_keycode_t held) { return held == *keycode; });
}

// How long a batch waits for a modifier held down to be let go of before
// it says so and types no further.
constexpr int kHeldKeyWaitMs = 1'500;

// The modifiers held down or latched, Caps Lock's aside (the batch lifts
// that lock itself where it types letters).
std::uint8_t heldModifiers(const KeyboardState &state) {
  return std::uint8_t((state.baseMods | state.latchedMods) & ~XCB_MOD_MASK_LOCK);
}

// The keyboard's state once no modifier is held down, or as it is when
// the wait (a short one, within the batch's budget) ends; none when XKB
// cannot be asked.
std::optional<KeyboardState> keysLetGo(Connection &connection, const QDeadlineTimer &deadline) {
  const QDeadlineTimer letGo(std::min<qint64>(kHeldKeyWaitMs, deadline.remainingTime()));
  for (;;) {
    std::optional<KeyboardState> state = readKeyboardState(connection);
    if (!state || heldModifiers(*state) == 0 || letGo.hasExpired()) return state;
    QThread::msleep(20);
  }
}

std::atomic<TypingMomentHook> typingMomentHook{nullptr};

// Where a test may stop a typist dead: what the batch sent so far has
// reached the server.
void reachTypingMoment(Connection &connection, int moment) {
  const TypingMomentHook hook = typingMomentHook.load();
  if (!hook) return;
  connection.sync();
  hook(moment);
}

[[noreturn]] void keyHeld(int typed) {
  const QString held = u"有个修饰键（Shift、Ctrl、Alt、AltGr 之类）一直按着没放，这时按键打出来的字会不对，"_s;
  if (typed == 0) fail(u"key_held"_s, held + u"这批输入一个字也没发。"_s);
  fail(u"key_held"_s, held + u"已经打了前 %1 个字，后面的没打。"_s.arg(typed));
}

// Where a batch's text went, and how much of it the program took.
struct TextOutcome {
  xcb_window_t target = XCB_WINDOW_NONE;
  int typed = 0;
};

[[noreturn]] void targetGone(int typed) {
  fail(u"target_gone"_s, u"要打字的窗口中途没了，已经打了前 %1 个字，后面的没打。"_s.arg(typed));
}

qint64 sendWatched(Connection &connection, const QByteArray &records, const std::vector<x11input::InputAction> &actions,
                   InjectionLedger &ledger, TypingControl &typing, const QDeadlineTimer &deadline,
                   const ServerWatch &watch, TextOutcome &outcome) {
  const InjectionTurn turn(typing, deadline);
  // Every batch that presses a key takes the display's turn and writes
  // down what it may leave changed before its first key: a kill between a
  // shortcut's Ctrl down and up leaves Ctrl held for the next start to let
  // go of, as a kill amid text does. What a typist that died left is put
  // back first, and only text may need spare keycodes.
  using A = x11input::InputAction::Kind;
  const bool text =
      std::any_of(actions.begin(), actions.end(), [](const x11input::InputAction &a) { return a.kind == A::character; });
  const bool keysOfTheKeyboard = std::any_of(actions.begin(), actions.end(), [](const x11input::InputAction &a) {
    return a.kind == A::keyDown || a.kind == A::keyUp;
  });
  const bool keys = text || keysOfTheKeyboard;
  std::optional<KeyboardHold> hold;
  if (keys) hold.emplace(connection, typing, deadline, watch, text);
  xcb_connection_t *c = connection.raw();
  const auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
  const x11input::Keymap map = keymap(connection);
  x11input::SpareKeys spareKeys;
  // The spares carry more where the map allows: every round is a map
  // change every X client pays for.
  const std::optional<FourLevelType> fourLevel = text ? findFourLevelType(connection) : std::nullopt;
  const x11input::SpareShape shape{x11input::kSpareGroups,
                                   fourLevel && holdsModifier(connection, x11input::levelThreeKey(map),
                                                              fourLevel->levelThreeMask)};
  // What each key press types is read from the keyboard as it stands: the
  // user's group and locks. A modifier held down (by the user, or another
  // program's XTest) would change what every key types: the batch waits a
  // moment for it to be let go of, else types nothing. A shortcut is
  // pressed as asked, with whatever the user holds.
  std::optional<KeyboardState> keyboardState;
  std::optional<x11input::LiveKeyboard> live;
  if (text) {
    keyboardState = keysLetGo(connection, deadline);
    if (keyboardState && heldModifiers(*keyboardState) != 0) keyHeld(0);
    const std::optional<KeyRows> rows = readKeyRows(connection);
    std::optional<std::vector<x11input::LiveKeyboard::Type>> types = readKeyTypes(connection);
    if (keyboardState && rows && types) {
      live.emplace();
      live->types = std::move(*types);
      for (const auto &[keycode, row] : rows->rows)
        live->keys[keycode] = {row.types, row.groupInfo, row.width, row.symbols};
      live->group = keyboardState->group;
      live->modifiers = std::uint8_t(keyboardState->lockedMods & ~XCB_MOD_MASK_LOCK);
      live->levelThreeMask = shape.levelThree ? fourLevel->levelThreeMask : 0;
    }
  } else if (keys) {
    keyboardState = readKeyboardState(connection);
  }
  auto planned = x11input::planInput(actions, map, spareKeys, shape, live ? &*live : nullptr);
  if (const auto *refusal = std::get_if<x11input::InputRefusal>(&planned)) {
    if (refusal->code != u"no_spare_keycode"_s) fail(refusal->code, refusal->message);
    const int left = unrecordedCharacterRows(map, readRecord(connection));
    fail(refusal->code, left == 0 ? refusal->message
                                  : refusal->message + u"有 %1 个键位上留着没有记录的字符（也许是早先出了事的 Q7 留下的），"
                                                       u"证明不了是 Q7 放的，就没有动它们。"_s.arg(left));
  }
  const auto &plan = std::get<x11input::InputPlan>(planned);
  using K = x11input::XStep::Kind;
  if (hold) {
    std::set<int> remapped, own;
    for (const x11input::XStep &step : plan.steps)
      if (step.kind == K::remap)
        remapped.insert(step.value);
      else if (step.kind == K::keyPress || step.kind == K::keyRelease)
        own.insert(step.value);
    for (const int keycode : remapped) own.erase(keycode);
    std::vector<int> pressed(own.begin(), own.end());
    pressed.insert(pressed.end(), remapped.begin(), remapped.end());
    if (text && !hold->start(remapped, own)) fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
    // Without XKB the group is always the first and the core state's
    // locks are the keyboard's.
    const KeyboardState found =
        keyboardState.value_or(KeyboardState{0, 0, 0, 0, std::uint8_t(pointer ? pointer->mask & 0xff : 0)});
    // Keys of the keyboard's may change the group and locks in any way.
    hold->noteState({XCB_WINDOW_NONE, found.lockedGroup, keysOfTheKeyboard ? -1 : found.lockedGroup, found.lockedMods,
                     found.lockedMods, pressed, {}});
    hold->stopRepeats(pressed);
    reachTypingMoment(connection, 0);
  }

  Settler settler(connection, typing);
  // The characters the program is known to have taken, and those before
  // the latest round. A map change another program makes is found at the
  // next round's check (or right after the last round): the latest
  // round's keys count only if the program confirmed them before the
  // change was made, as it reads a key on the map it has when it gets to
  // it.
  int typed = 0, beforeRound = 0;
  const auto countBeforeChange = [&] { return settler.mapChangedBeforeTaken() ? beforeRound : typed; };
  // From a round's check to its settle no other client acts: the focus
  // the check found is where every key of the round goes.
  std::optional<ServerGrab> round;
  // Gone before the grab it was read under.
  std::optional<RoundKeyboard> roundKeyboard;
  HeldKeys held(connection);
  const auto endRound = [&] {
    roundKeyboard.reset();
    round.reset();
  };
  std::size_t lastSettle = plan.steps.size();
  for (std::size_t i = 0; i < plan.steps.size(); ++i)
    if (plan.steps[i].kind == K::settle) lastSettle = i;
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (typing.stopping()) stopped();
    const x11input::XStep &step = plan.steps[i];
    switch (step.kind) {
      case K::keyPress:
      case K::keyRelease:
        if (step.kind == K::keyPress) ledger.expect(InjectionLedger::Kind::key, step.value);
        xcb_test_fake_input(c, step.kind == K::keyPress ? XCB_KEY_PRESS : XCB_KEY_RELEASE, uint8_t(step.value),
                            XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        held.pressed(step.value, step.kind == K::keyPress);
        break;
      case K::buttonPress:
      case K::buttonRelease:
        if (step.kind == K::buttonPress) ledger.expect(InjectionLedger::Kind::button, step.value);
        xcb_test_fake_input(c, step.kind == K::buttonPress ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                            uint8_t(step.value), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        break;
      case K::check: {
        // The keyboard's state read under the round's grab, for its keys.
        std::optional<KeyboardState> roundState;
        // The keyboard must stand as the plan found it: a key held since
        // gets a moment to be let go of.
        for (const QDeadlineTimer letGo(std::min<qint64>(kHeldKeyWaitMs, deadline.remainingTime()));;) {
          round.emplace(connection);
          // The target is whoever has the focus as the first round begins
          // (after what the batch clicked before its text).
          if (!settler.watchFocus()) {
            round.reset();
            fail(u"no_target_window"_s,
                 u"现在没有哪个程序的窗口拿着键盘焦点（焦点在桌面或窗口管理器上），打的字没有程序接收，一个字也没发。"
                 u"请先点一下要打字的地方。"_s);
          }
          hold->noteTarget(settler.target());
          if (const std::optional<Settled> lost = settler.focusLost()) {
            round.reset();
            if (*lost == Settled::targetGone) targetGone(step.value);
            fail(u"focus_left"_s, u"打字途中焦点离开了要打字的窗口，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
          }
          if (!keyboardState) break;
          roundState = readKeyboardState(connection);
          const std::optional<KeyboardState> &now = roundState;
          if (!now) {
            round.reset();
            fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
          }
          const bool sameLayout = now->group == keyboardState->group &&
                                  ((now->lockedMods ^ keyboardState->lockedMods) & ~XCB_MOD_MASK_LOCK) == 0;
          if (sameLayout && heldModifiers(*now) == 0) break;
          round.reset();
          if (letGo.hasExpired()) {
            if (!sameLayout)
              fail(u"keyboard_layout_changed"_s,
                   u"打字途中键盘布局或锁定键变了，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
            keyHeld(step.value);
          }
          QThread::msleep(20);
        }
        // The round's remaps go out together: one map change for every
        // X client to catch up with.
        std::map<int, std::vector<std::array<std::uint32_t, 4>>> remaps;
        for (; i + 1 < plan.steps.size() && plan.steps[i + 1].kind == K::remap; ++i) {
          const x11input::XStep &remap = plan.steps[i + 1];
          auto &groups = remaps[remap.value];
          groups.resize(std::max(groups.size(), std::size_t(remap.group) + 1));
          groups[std::size_t(remap.group)] = {remap.keysym, remap.shifted, remap.third, remap.fourth};
        }
        const std::optional<std::uint8_t> fourLevelIndex =
            shape.levelThree ? std::optional(fourLevel->index) : std::nullopt;
        switch (hold->remap(remaps, fourLevelIndex)) {
          case MapState::ours: break;
          case MapState::changed: round.reset(); mapChanged(countBeforeChange());
          case MapState::unreadable: round.reset(); fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
          case MapState::refused:
            round.reset();
            fail(u"keyboard_map_refused"_s,
                 u"X 服务器没有接受键盘映射的修改，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
        }
        settler.passOwnMapChange();
        roundKeyboard.emplace(connection, *hold, roundState, step.liftsLock);
        if (!roundKeyboard->known()) {
          endRound();
          fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
        }
        beforeRound = step.value;
        break;
      }
      case K::remap: break;
      case K::group:
        if (roundKeyboard) roundKeyboard->use(step.value);
        break;
      case K::settle: {
        endRound();
        const bool last = i == lastSettle;
        const QDeadlineTimer graceEnd = deadline + x11input::kLastSettleGraceMs;
        Settled settled = settler.settle(int(step.keysym), last ? graceEnd : deadline);
        // A program that has not taken the round's keys by the budget's end
        // gets the last round's grace to: its spares given back before it
        // reads them, it would read them on the emptied map.
        if (settled == Settled::late && !last) settled = settler.waitLonger(graceEnd);
        const auto lagging = [](int sent) {
          fail(u"program_lagging"_s,
               u"打字时前台那个程序一直没处理完按键（可能卡住了或者太忙），已经发出前 %1 个字，后面的没打。"_s.arg(sent));
        };
        switch (settled) {
          case Settled::taken:
            typed = step.value;
            // After the last round no check looks again.
            if (last && settler.mapChangedBeforeTaken() && hold->look() == MapState::changed)
              mapChanged(beforeRound);
            if (!last && deadline.hasExpired()) lagging(typed);
            break;
          case Settled::stopping: stopped();
          case Settled::late:
            // The spares stay for the program to read the round on, and
            // the records name its window for whoever types next.
            hold->leaveToProgram();
            lagging(step.value);
          case Settled::targetGone: targetGone(typed);
          case Settled::focusLeft:
            // The program has the round's keys, read on the map the round
            // made unless another program changed it first; no further key
            // goes anywhere.
            if (settler.mapChangedBeforeTaken() && hold->look() == MapState::changed) mapChanged(beforeRound);
            fail(u"focus_left"_s, u"打字途中焦点离开了要打字的窗口，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
        }
        break;
      }
    }
    if (connection.broken()) break;
    reachTypingMoment(connection, int(i) + 1);
  }
  endRound();
  outcome = {settler.target(), typed};
  connection.sync();
  requireLive(connection);
  // Requests that failed (a keycode the server refused) come back as
  // errors in the event queue.
  std::optional<int> error = settler.error();
  while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
    if (event->response_type == 0 && !error) error = reinterpret_cast<xcb_generic_error_t *>(event)->error_code;
    std::free(event);
  }
  if (error) fail(u"inject_failed"_s, u"X 服务器拒绝了一条模拟输入（错误 %1）。"_s.arg(*error));
  return records.size() / x11input::kRecordSize;
}

}  // namespace

qint64 send(Connection &connection, const QByteArray &records, InjectionLedger &ledger, TypingControl &typing) {
  requireLive(connection);
  auto decoded = x11input::decodeRecords(records);
  if (const auto *refusal = std::get_if<x11input::InputRefusal>(&decoded)) fail(refusal->code, refusal->message);
  const auto &actions = std::get<std::vector<x11input::InputAction>>(decoded);

  // Every wait of the batch, for its turns as for the program, comes out
  // of one budget.
  const QDeadlineTimer deadline(typing.budgetMs());
  if (!typing.enter()) stopped();
  const Running running{typing};
  const ServerWatch watch(connection, typing, deadline);
  // Text changes the keyboard map a round at a time: a batch that typed it
  // all answers once the window manager has caught up with the last change
  // too, so a window opened then is not kept waiting behind it. One that
  // ends early answers at once (its rounds kept the manager within one).
  const bool text = std::any_of(actions.begin(), actions.end(), [](const x11input::InputAction &action) {
    return action.kind == x11input::InputAction::Kind::character;
  });
  try {
    TextOutcome outcome;
    const qint64 sent = sendWatched(connection, records, actions, ledger, typing, deadline, watch, outcome);
    // A window gone before the answer is no text taken "ok": what it took
    // is the count, and the caller may not find it anywhere.
    if (text && !letTheWindowManagerCatchUp(connection, kWindowManagerCatchUpMs, outcome.target))
      targetGone(outcome.typed);
    return sent;
  } catch (const ChannelPlatformError &) {
    if (watch.cut())
      fail(u"x11_unresponsive"_s,
           u"X 显示服务器一直没有回应（也许被别的程序独占着），这批输入停下了，不知道发出了多少。"
           u"按下没松开的键、布局和临时占用的键位，下一批输入或下次启动会恢复原样。"_s);
    throw;
  }
}


void setTypingMomentHook(TypingMomentHook hook) { typingMomentHook.store(hook); }

void recoverSpareKeys(Connection &connection) {
  // At start nothing waits: a batch holding either turn gives back what
  // it finds itself.
  const std::unique_lock<QMutex> locked(injectionLock(), std::try_to_lock);
  if (!locked.owns_lock()) return;
  const DisplayTurn turn(connection, [] { return false; });
  if (!turn.taken()) return;
  putBackWhatADeadTypistLeft(connection);
  giveBackRecorded(connection);
  try {
    if (const int left = unrecordedCharacterRows(keymap(connection), readRecord(connection)); left > 0)
      qWarning("[desktop] %d keycodes hold characters no record names; nothing proves them ours, so they stay", left);
  } catch (const ChannelPlatformError &) {
  }
}

}  // namespace q7::x11