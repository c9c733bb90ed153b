#include "services/platform/linux_desktop/x11_operations.h"

#include <xcb/xtest.h>
// xkb.h names a member "explicit", which C++ reserves.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#pragma clang diagnostic pop

#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/key_rows.h"
#include "services/platform/linux_desktop/x11_shared_image.h"

namespace q7::x11 {

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void fail(const QString &code, std::optional<QString> message = std::nullopt) {
  throw ChannelPlatformError(code, std::move(message));
}

void requireLive(Connection &connection) {
  if (connection.broken()) fail(u"x11_connection_lost"_s, u"与 X 显示服务器的连接断了。"_s);
}

QVariantMap rectMap(qint64 left, qint64 top, qint64 width, qint64 height) {
  return {{u"left"_s, left}, {u"top"_s, top}, {u"width"_s, width}, {u"height"_s, height}};
}

QVariant textOrNull(const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); }

std::optional<std::uint32_t> cardinal(Connection &connection, xcb_window_t window, xcb_atom_t property) {
  const auto answer = connection.property(window, property, XCB_ATOM_CARDINAL);
  if (!answer || answer->format != 32 || xcb_get_property_value_length(answer.get()) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t *>(xcb_get_property_value(answer.get()));
}

std::vector<xcb_window_t> windows(Connection &connection, xcb_window_t window, xcb_atom_t property) {
  const auto answer = connection.property(window, property, XCB_ATOM_WINDOW);
  if (!answer || answer->format != 32) return {};
  const auto *data = static_cast<const xcb_window_t *>(xcb_get_property_value(answer.get()));
  return {data, data + xcb_get_property_value_length(answer.get()) / 4};
}

// The top-level child of the root that holds window (the window itself
// when it is one).
xcb_window_t topLevelOf(Connection &connection, xcb_window_t window) {
  for (int guard = 0; window != XCB_WINDOW_NONE && guard < 64; ++guard) {
    const auto tree = reply(xcb_query_tree_reply(connection.raw(), xcb_query_tree(connection.raw(), window), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    if (tree->parent == connection.root() || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
  return XCB_WINDOW_NONE;
}

QVariantMap windowEntry(Connection &connection, xcb_window_t window, xcb_window_t foreground, bool managed) {
  xcb_connection_t *c = connection.raw();
  const auto geometryCookie = xcb_get_geometry(c, window);
  const auto placeCookie = xcb_translate_coordinates(c, window, connection.root(), 0, 0);
  const auto geometry = reply(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  const auto place = reply(xcb_translate_coordinates_reply(c, placeCookie, nullptr));
  if (!geometry || !place) return {};

  qint64 left = place->dst_x, top = place->dst_y, width = geometry->width, height = geometry->height;
  if (managed) {
    // The frame, as a window's rectangle is on the desktop the model knows.
    const auto extents = connection.property(window, connection.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) >= 16) {
      const auto *e = static_cast<const std::uint32_t *>(xcb_get_property_value(extents.get()));
      left -= e[0];
      top -= e[2];
      width += e[0] + e[1];
      height += e[2] + e[3];
    }
  }
  std::optional<QString> title = connection.textProperty(window, connection.atom("_NET_WM_NAME"));
  if (!title) title = connection.textProperty(window, XCB_ATOM_WM_NAME);
  std::optional<QString> className;
  if (const auto wmClass = connection.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING); wmClass && wmClass->format == 8) {
    const QByteArray raw(static_cast<const char *>(xcb_get_property_value(wmClass.get())),
                         xcb_get_property_value_length(wmClass.get()));
    const QList<QByteArray> parts = raw.split('\0');
    if (parts.size() > 1) className = QString::fromLatin1(parts[1]);
  }
  bool minimized = false;
  const xcb_atom_t hidden = connection.atom("_NET_WM_STATE_HIDDEN");
  for (const xcb_atom_t state : [&] {
         const auto answer = connection.property(window, connection.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
         std::vector<xcb_atom_t> states;
         if (answer && answer->format == 32) {
           const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(answer.get()));
           states.assign(data, data + xcb_get_property_value_length(answer.get()) / 4);
         }
         return states;
       }())
    minimized = minimized || state == hidden;

  QVariantMap entry = rectMap(left, top, width, height);
  entry.insert(u"id"_s, qint64(window));
  entry.insert(u"title"_s, textOrNull(title));
  entry.insert(u"class"_s, textOrNull(className));
  entry.insert(u"pid"_s, qint64(cardinal(connection, window, connection.atom("_NET_WM_PID")).value_or(0)));
  entry.insert(u"foreground"_s, window == foreground);
  entry.insert(u"minimized"_s, minimized);
  return entry;
}

x11input::Keymap keymap(Connection &connection) {
  const xcb_setup_t *setup = xcb_get_setup(connection.raw());
  const int count = setup->max_keycode - setup->min_keycode + 1;
  const auto answer = reply(xcb_get_keyboard_mapping_reply(
      connection.raw(), xcb_get_keyboard_mapping(connection.raw(), setup->min_keycode, static_cast<uint8_t>(count)),
      nullptr));
  if (!answer) fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
  x11input::Keymap map;
  map.minKeycode = setup->min_keycode;
  map.perKeycode = answer->keysyms_per_keycode;
  const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(answer.get());
  map.symbols.assign(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(answer.get()));
  return map;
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
    QThread::msleep(kDeadTypistBlindWaitMs);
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

// Under the display's turn: what a typist that died left besides its
// spares comes back first. Its keys are let go of (a key left down
// repeats, and types whatever a spare holds next; the server ignores the
// release of a key that is up), its group and Caps Lock are the user's
// again, and its window is given the time to read what was sent to it
// (read on a map a spare's change would turn into other text).
void putBackWhatADeadTypistLeft(Connection &connection) {
  if (connection.broken()) return;
  const std::optional<x11input::TypingState> state = readState(connection);
  if (!state) {
    xcb_delete_property(connection.raw(), connection.root(), connection.atom(kStateProperty));
    return;
  }
  xcb_connection_t *c = connection.raw();
  for (const int keycode : state->keys)
    xcb_test_fake_input(c, XCB_KEY_RELEASE, uint8_t(keycode), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  if (const std::optional<KeyboardState> now = readKeyboardState(connection)) {
    if (now->lockedGroup != state->lockedGroup) lockKeyboardGroup(connection, state->lockedGroup);
    if ((now->lockedMods ^ state->lockedMods) & XCB_MOD_MASK_LOCK)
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
    if (state_) {
      xcb_delete_property(connection_.raw(), connection_.root(), connection_.atom(kStateProperty));
      xcb_flush(connection_.raw());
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
    for (const int keyboard : *keyboards) {
      const std::optional<KeyRows> now = readKeyRows(connection_, keyboard);
      if (!now) return false;
      expected_[keyboard] = now->rows;
    }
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
    std::vector<KeyRows> keyboards;
    for (const int keyboard : keyboards_) {
      std::optional<KeyRows> now = readKeyRows(connection_, keyboard);
      if (!now) return MapState::unreadable;
      if (!stillOurs(*now)) return MapState::changed;
      keyboards.push_back(std::move(*now));
    }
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
    for (const int keyboard : keyboards_) {
      const std::optional<KeyRows> now = readKeyRows(connection_, keyboard);
      if (!now) return MapState::unreadable;
      if (!stillOurs(*now)) return MapState::changed;
    }
    return MapState::ours;
  }

  // Writes down on the server, before the batch changes anything, what it
  // may leave changed; the target once it is known.
  void noteState(const x11input::TypingState &state) {
    state_ = state;
    writeState(connection_, state);
  }
  void noteTarget(xcb_window_t target) {
    if (!state_ || state_->target == target) return;
    state_->target = target;
    writeState(connection_, *state_);
  }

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
};

// Under a round's grab: the group its keys type in. Locking another
// group is seen by every program (a layout indicator may flicker), so the
// keyboard's own lock comes back before the grab goes, however the round
// ends; it is read afresh each round, as the user may switch between them.
class RoundGroup {
 public:
  explicit RoundGroup(Connection &connection) : connection_(connection), own_(readKeyboardGroups(connection)) {
    if (own_) locked_ = own_->locked;
  }
  ~RoundGroup() { use(-1); }
  RoundGroup(const RoundGroup &) = delete;
  RoundGroup &operator=(const RoundGroup &) = delete;

  bool known() const { return own_.has_value(); }
  // The spares' group the next keys type in, or −1 for the keyboard's own.
  void use(int group) {
    if (!own_) return;
    // The spares carry every group, so the keyboard has as many and the
    // effective group is the sum brought into them.
    const int wanted = group < 0 ? own_->locked
                                 : ((group - own_->base - own_->latched) % x11input::kMostGroups +
                                    x11input::kMostGroups) % x11input::kMostGroups;
    if (wanted != locked_) lockKeyboardGroup(connection_, wanted);
    locked_ = wanted;
  }

 private:
  Connection &connection_;
  std::optional<KeyboardGroups> own_;
  int locked_ = 0;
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
    for (const xcb_window_t manager :
         windows(connection_, connection_.root(), connection_.atom("_NET_SUPPORTING_WM_CHECK")))
      if (manager == focus->focus || manager == top) return false;
    focus_ = focus->focus;
    const xcb_window_t pinged = pingWindow(focus_);
    pings_ = pinged != XCB_WINDOW_NONE;
    target_ = pings_ ? pinged : focus_;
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
  void passOwnMapChange() {
    xcb_connection_t *c = connection_.raw();
    connection_.sync();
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
  }
  Settler(const Settler &) = delete;
  Settler &operator=(const Settler &) = delete;

  Settled settle(int keys, QDeadlineTimer deadline) {
    xcb_connection_t *c = connection_.raw();
    // Input from XTest is delivered once the server has handled the
    // request; the ping must not overtake it.
    connection_.sync();
    bool left = false;
    if (const std::optional<Settled> lost = whereFocusIs()) {
      if (*lost != Settled::focusLeft) return *lost;
      left = true;
    }
    // What an event ends the wait with; a focus moved away only marks it.
    const auto ends = [&left](std::optional<Settled> seen) -> std::optional<Settled> {
      if (seen == Settled::focusLeft) {
        left = true;
        return std::nullopt;
      }
      if (seen == Settled::taken && left) return Settled::focusLeft;
      return seen;
    };
    std::uint32_t token = 0;
    const xcb_atom_t ping = connection_.atom("_NET_WM_PING");
    if (pings_) {
      static std::atomic<std::uint32_t> tokens{0x51370000};
      token = ++tokens;
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = target_;
      event.type = connection_.atom("WM_PROTOCOLS");
      event.data.data32[0] = ping;
      event.data.data32[1] = token;
      event.data.data32[2] = target_;
      xcb_send_event(c, 0, target_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
      xcb_flush(c);
    }
    changedBeforeTaken_ = false;
    std::vector<xcb_generic_event_t *> earlier;
    earlier.swap(backlog_);
    std::optional<Settled> already;
    for (xcb_generic_event_t *event : earlier) {
      if (!already) already = ends(take(event, ping, token));
      std::free(event);
    }
    if (already) return *already;
    const QDeadlineTimer blind(pings_ ? -1 : x11input::blindSettleMs(keys));
    for (;;) {
      while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        const std::optional<Settled> seen = ends(take(event, ping, token));
        std::free(event);
        if (seen) return *seen;
      }
      if (connection_.broken() || (!pings_ && blind.hasExpired())) return ends(Settled::taken).value();
      if (typing_.stopping()) return Settled::stopping;
      if (deadline.hasExpired()) {
        // The answer may have come just now: one last look before giving up.
        connection_.sync();
        while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
          const std::optional<Settled> seen = ends(take(event, ping, token));
          std::free(event);
          if (seen) return *seen;
        }
        return Settled::late;
      }
      const qint64 left = std::min(deadline.remainingTime(), pings_ ? qint64(50) : blind.remainingTime());
      pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&socket, 1, int(std::clamp<qint64>(left, 0, 50)));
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

  // What an event says about the wait; none when it goes on.
  std::optional<Settled> take(xcb_generic_event_t *event, xcb_atom_t ping, std::uint32_t token) {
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
      if (pings_ && message->format == 32 && message->data.data32[0] == ping && message->data.data32[1] == token)
        return Settled::taken;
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
};

}  // namespace

QVariantMap screenRect(Connection &connection) {
  requireLive(connection);
  return rectMap(0, 0, connection.screen()->width_in_pixels, connection.screen()->height_in_pixels);
}

namespace {

// The last answer's room, taken again once whoever held that answer let
// it go: memory already in use costs nothing to write, while a whole
// screen's worth touched for the first time cost more than the capture.
std::mutex &spareLock() {
  static std::mutex *const lock = new std::mutex;
  return *lock;
}
QByteArray &spare() {
  static QByteArray *const kept = new QByteArray;
  return *kept;
}

QByteArray roomFor(qsizetype size) {
  const std::lock_guard locked(spareLock());
  QByteArray room;
  if (spare().size() == size && spare().isDetached()) room = std::exchange(spare(), QByteArray());
  return room.size() == size ? room : QByteArray(size, Qt::Uninitialized);
}

// Kept beside the answer: its room comes back when the answer is let go.
void keepRoom(const QByteArray &room) {
  const std::lock_guard locked(spareLock());
  spare() = room;
}

}  // namespace

QVariantMap capture(Connection &connection) {
  requireLive(connection);
  xcb_connection_t *c = connection.raw();
  const xcb_screen_t *screen = connection.screen();
  const int width = screen->width_in_pixels, height = screen->height_in_pixels;
  const qsizetype size = qsizetype(width) * height * 4;
  uint8_t depth = 0;
  xcb_visualid_t visualId = 0;
  qsizetype length = 0;
  QByteArray bytes;
  // Copied with the padding byte made opaque in the same pass.
  const auto take = [&](const char *data, qsizetype available) {
    length = available;
    if (available < size) return;
    bytes = roomFor(size);
    char *out = bytes.data();
    std::memcpy(out, data, std::size_t(size));
    for (qsizetype i = 3; i < size; i += 4) out[i] = char(0xff);
  };
  const bool shared = readSharedPixels(connection, screen->root, 0, 0, uint16_t(width), uint16_t(height),
                                       [&](const SharedPixels &pixels) {
                                         depth = pixels.depth;
                                         visualId = pixels.visual;
                                         take(pixels.data, pixels.size);
                                       });
  if (!shared) {
    const auto image = reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        nullptr));
    if (!image) fail(u"capture_failed"_s, u"截屏失败了（X 服务器没有给出画面）。"_s);
    depth = image->depth;
    visualId = image->visual;
    take(reinterpret_cast<const char *>(xcb_get_image_data(image.get())), xcb_get_image_data_length(image.get()));
  }

  int bitsPerPixel = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) bitsPerPixel = it.data->bits_per_pixel;
  const bool lsbFirst = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  const xcb_visualtype_t *visual = nullptr;
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual; xcb_depth_next(&depths))
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == visualId) visual = v.data;
  const bool bgrx = (depth == 24 || depth == 32) && bitsPerPixel == 32 && lsbFirst && visual &&
                    visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
  if (!bgrx) fail(u"unsupported_pixel_format"_s, u"这块屏幕的像素格式（%1 位深）截不了图。"_s.arg(depth));
  if (length < size) fail(u"capture_failed"_s, u"截屏的数据不完整。"_s);

  keepRoom(bytes);
  QVariantMap answer = rectMap(0, 0, width, height);
  answer.insert(u"bytes"_s, bytes);
  return answer;
}

QVariantMap windowList(Connection &connection) {
  requireLive(connection);
  const xcb_window_t root = connection.root();
  const auto stacking = connection.property(root, connection.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  const bool managed = stacking != nullptr;
  std::vector<xcb_window_t> bottomToTop;
  xcb_window_t foreground = XCB_WINDOW_NONE;
  if (managed) {
    bottomToTop = windows(connection, root, connection.atom("_NET_CLIENT_LIST_STACKING"));
    const std::vector<xcb_window_t> active = windows(connection, root, connection.atom("_NET_ACTIVE_WINDOW"));
    if (!active.empty()) foreground = active.front();
  } else {
    xcb_connection_t *c = connection.raw();
    const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (tree) {
      const xcb_window_t *children = xcb_query_tree_children(tree.get());
      const int count = xcb_query_tree_children_length(tree.get());
      std::vector<xcb_get_window_attributes_cookie_t> cookies;
      for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(c, children[i]));
      for (int i = 0; i < count; ++i) {
        const auto attributes = reply(xcb_get_window_attributes_reply(c, cookies[std::size_t(i)], nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
          bottomToTop.push_back(children[i]);
      }
    }
    const auto focus = reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (focus && focus->focus != root && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT)
      foreground = topLevelOf(connection, focus->focus);
  }
  QVariantList entries;
  for (auto it = bottomToTop.rbegin(); it != bottomToTop.rend(); ++it) {
    QVariantMap entry = windowEntry(connection, *it, foreground, managed);
    if (!entry.isEmpty()) entries.append(entry);
  }
  requireLive(connection);
  return {{u"windows"_s, entries}};
}

QVariantMap windowAt(Connection &connection, qint64 x, qint64 y) {
  requireLive(connection);
  xcb_connection_t *c = connection.raw();
  const xcb_window_t root = connection.root();
  const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return {};
  const xcb_window_t *children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  std::vector<xcb_get_geometry_cookie_t> geometryCookies;
  for (int i = 0; i < count; ++i) {
    attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
    geometryCookies.push_back(xcb_get_geometry(c, children[i]));
  }
  xcb_window_t top = XCB_WINDOW_NONE;
  bool popup = false;
  std::vector<xcb_window_t> below;
  // Children come bottom to top; the last one holding the point is on top.
  for (int i = 0; i < count; ++i) {
    const auto attributes = reply(xcb_get_window_attributes_reply(c, attributeCookies[std::size_t(i)], nullptr));
    const auto geometry = reply(xcb_get_geometry_reply(c, geometryCookies[std::size_t(i)], nullptr));
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
      continue;
    const qint64 border = geometry->border_width;
    if (x < geometry->x || y < geometry->y || x >= geometry->x + geometry->width + 2 * border ||
        y >= geometry->y + geometry->height + 2 * border)
      continue;
    if (top != XCB_WINDOW_NONE) below.push_back(top);
    top = children[i];
    popup = attributes->override_redirect;
  }
  if (top == XCB_WINDOW_NONE) return {};
  const auto active = windows(connection, root, connection.atom("_NET_ACTIVE_WINDOW"));
  const xcb_window_t foreground = active.empty() ? XCB_WINDOW_NONE : active.front();
  const std::vector<xcb_window_t> clients = windows(connection, root, connection.atom("_NET_CLIENT_LIST"));
  const auto isClient = [&](xcb_window_t w) { return std::find(clients.begin(), clients.end(), w) != clients.end(); };
  // A window manager's frame holds the program's window a level or two in.
  const auto clientIn = [&](xcb_window_t frame) {
    if (clients.empty()) return frame;
    std::vector<xcb_window_t> level{frame};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
      std::vector<xcb_window_t> next;
      for (const xcb_window_t w : level) {
        if (isClient(w)) return w;
        const auto inner = reply(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (inner)
          next.insert(next.end(), xcb_query_tree_children(inner.get()),
                      xcb_query_tree_children(inner.get()) + xcb_query_tree_children_length(inner.get()));
      }
      level = std::move(next);
    }
    return xcb_window_t(XCB_WINDOW_NONE);
  };
  if (!popup) {
    const xcb_window_t client = clientIn(top);
    if (client == XCB_WINDOW_NONE) return {};
    QVariantMap entry = windowEntry(connection, client, foreground, !clients.empty());
    entry.insert(u"popup"_s, false);
    return entry;
  }
  QVariantMap entry = windowEntry(connection, top, foreground, false);
  if (entry.isEmpty()) return {};
  entry.insert(u"popup"_s, true);
  if (entry.value(u"pid"_s).toLongLong() == 0) {
    // Whose popup it is: the window it is transient for, else the program
    // window right under it.
    std::optional<std::uint32_t> owner;
    for (const xcb_window_t w : windows(connection, top, XCB_ATOM_WM_TRANSIENT_FOR))
      if (!owner) owner = cardinal(connection, w, connection.atom("_NET_WM_PID"));
    for (auto it = below.rbegin(); !owner && it != below.rend(); ++it)
      if (const xcb_window_t client = clientIn(*it); client != XCB_WINDOW_NONE)
        owner = cardinal(connection, client, connection.atom("_NET_WM_PID"));
    entry.insert(u"pid"_s, qint64(owner.value_or(0)));
  }
  return entry;
}

bool setCursor(Connection &connection, qint64 x, qint64 y, InjectionLedger &ledger) {
  requireLive(connection);
  xcb_connection_t *c = connection.raw();
  const auto clamp16 = [](qint64 v) { return int16_t(std::clamp<qint64>(v, -32768, 32767)); };
  // Where the pointer already stands nothing is moved: the server would
  // still report a raw motion, which may or may not come, so no entry of
  // the ledger could answer for it safely.
  const auto before = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
  if (before && before->root_x == x && before->root_y == y) return true;
  ledger.expect(InjectionLedger::Kind::motion, 0);
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection.root(), clamp16(x), clamp16(y), 0);
  connection.sync();
  const auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
  requireLive(connection);
  return pointer && pointer->root_x == x && pointer->root_y == y;
}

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

qint64 sendWatched(Connection &connection, const QByteArray &records, const std::vector<x11input::InputAction> &actions,
                   InjectionLedger &ledger, TypingControl &typing, const QDeadlineTimer &deadline,
                   const ServerWatch &watch) {
  const InjectionTurn turn(typing, deadline);
  // Every batch that presses a key takes the display's turn and writes
  // down what it may leave changed before its first key: a kill between a
  // shortcut's Ctrl down and up leaves Ctrl held for the next start to let
  // go of, as a kill amid text does. What a typist that died left is put
  // back first, and only text may need spare keycodes.
  using A = x11input::InputAction::Kind;
  const bool text =
      std::any_of(actions.begin(), actions.end(), [](const x11input::InputAction &a) { return a.kind == A::character; });
  const bool keys = text || std::any_of(actions.begin(), actions.end(), [](const x11input::InputAction &a) {
                      return a.kind == A::keyDown || a.kind == A::keyUp;
                    });
  std::optional<KeyboardHold> hold;
  if (keys) hold.emplace(connection, typing, deadline, watch, text);
  xcb_connection_t *c = connection.raw();
  const auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
  const bool capsLock = pointer && (pointer->mask & XCB_MOD_MASK_LOCK);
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
  auto planned = x11input::planInput(actions, map, capsLock, spareKeys, shape, live ? &*live : nullptr);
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
    std::vector<int> pressed(own.begin(), own.end());
    pressed.insert(pressed.end(), remapped.begin(), remapped.end());
    for (const int keycode : remapped) own.erase(keycode);
    if (text && !hold->start(remapped, own)) fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
    // Without XKB the group is always the first and the core state's
    // locks are the keyboard's.
    const KeyboardState found =
        keyboardState.value_or(KeyboardState{0, 0, 0, 0, std::uint8_t(pointer ? pointer->mask & 0xff : 0)});
    hold->noteState({XCB_WINDOW_NONE, found.lockedGroup, found.lockedMods, pressed});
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
  std::optional<RoundGroup> roundGroup;
  HeldKeys held(connection);
  const auto endRound = [&] {
    roundGroup.reset();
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
            if (*lost == Settled::targetGone)
              fail(u"target_gone"_s, u"要打字的窗口中途没了，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
            fail(u"focus_left"_s, u"打字途中焦点离开了要打字的窗口，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
          }
          if (!keyboardState) break;
          const std::optional<KeyboardState> now = readKeyboardState(connection);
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
        roundGroup.emplace(connection);
        if (!roundGroup->known()) {
          endRound();
          fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
        }
        beforeRound = step.value;
        break;
      }
      case K::remap: break;
      case K::group:
        if (roundGroup) roundGroup->use(step.value);
        break;
      case K::settle:
        endRound();
        switch (settler.settle(int(step.keysym), i == lastSettle ? deadline + x11input::kLastSettleGraceMs : deadline)) {
          case Settled::taken:
            typed = step.value;
            // After the last round no check looks again.
            if (i == lastSettle && settler.mapChangedBeforeTaken() && hold->look() == MapState::changed)
              mapChanged(beforeRound);
            break;
          case Settled::stopping: stopped();
          case Settled::late:
            fail(u"program_lagging"_s,
                 u"打字时前台那个程序一直没处理完按键（可能卡住了或者太忙），已经发出前 %1 个字，后面的没打。"_s.arg(step.value));
          case Settled::targetGone:
            fail(u"target_gone"_s, u"要打字的窗口中途没了，已经打了前 %1 个字，后面的没打。"_s.arg(typed));
          case Settled::focusLeft:
            // The program has the round's keys, read on the map the round
            // made unless another program changed it first; no further key
            // goes anywhere.
            if (settler.mapChangedBeforeTaken() && hold->look() == MapState::changed) mapChanged(beforeRound);
            fail(u"focus_left"_s, u"打字途中焦点离开了要打字的窗口，已经打了前 %1 个字，后面的没打。"_s.arg(step.value));
        }
        break;
    }
    if (connection.broken()) break;
    reachTypingMoment(connection, int(i) + 1);
  }
  endRound();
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
  try {
    return sendWatched(connection, records, actions, ledger, typing, deadline, watch);
  } catch (const ChannelPlatformError &) {
    if (watch.cut())
      fail(u"x11_unresponsive"_s,
           u"X 显示服务器一直没有回应（也许被别的程序独占着），这批输入停下了，不知道发出了多少。"
           u"按下没松开的键、布局和临时占用的键位，下一批输入或下次启动会恢复原样。"_s);
    throw;
  }
}

QImage captureRegion(Connection &connection, qint64 left, qint64 top, qint64 width, qint64 height) {
  requireLive(connection);
  const xcb_screen_t *screen = connection.screen();
  const qint64 x0 = std::max<qint64>(left, 0), y0 = std::max<qint64>(top, 0);
  const qint64 x1 = std::min<qint64>(left + std::max<qint64>(width, 0), screen->width_in_pixels);
  const qint64 y1 = std::min<qint64>(top + std::max<qint64>(height, 0), screen->height_in_pixels);
  if (x1 <= x0 || y1 <= y0) return {};
  xcb_connection_t *c = connection.raw();
  const int w = int(x1 - x0), h = int(y1 - y0);
  const auto image = reply(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x0), int16_t(y0), uint16_t(w), uint16_t(h), ~0u),
      nullptr));
  if (!image) fail(u"capture_failed"_s, u"截屏失败了（X 服务器没有给出画面）。"_s);
  // The same pixel layouts the whole-screen capture accepts.
  if ((image->depth != 24 && image->depth != 32) || xcb_get_image_data_length(image.get()) < w * h * 4)
    fail(u"unsupported_pixel_format"_s, u"这块屏幕的像素格式（%1 位深）截不了图。"_s.arg(image->depth));
  QImage picture(w, h, QImage::Format_RGB32);
  const uint8_t *data = xcb_get_image_data(image.get());
  for (int row = 0; row < h; ++row) std::memcpy(picture.scanLine(row), data + qsizetype(row) * w * 4, std::size_t(w) * 4);
  return picture;
}

xcb_window_t deepestWindowAt(Connection &connection, qint64 x, qint64 y) {
  requireLive(connection);
  const xcb_screen_t *screen = connection.screen();
  if (x < 0 || y < 0 || x >= screen->width_in_pixels || y >= screen->height_in_pixels) return XCB_WINDOW_NONE;
  xcb_connection_t *c = connection.raw();
  xcb_window_t window = connection.root();
  for (int guard = 0; guard < 64; ++guard) {
    const auto step = reply(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, connection.root(), window, int16_t(x), int16_t(y)), nullptr));
    if (!step || step->child == XCB_WINDOW_NONE) break;
    window = step->child;
  }
  return window == connection.root() ? XCB_WINDOW_NONE : window;
}

namespace {

struct Target {
  xcb_window_t window = XCB_WINDOW_NONE;
  int16_t x = 0, y = 0, rootX = 0, rootY = 0;
};

Target targetAt(Connection &connection, qint64 x, qint64 y) {
  Target target;
  target.window = deepestWindowAt(connection, x, y);
  if (target.window == XCB_WINDOW_NONE) return target;
  xcb_connection_t *c = connection.raw();
  const auto local = reply(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, connection.root(), target.window, int16_t(x), int16_t(y)), nullptr));
  target.rootX = int16_t(x);
  target.rootY = int16_t(y);
  if (local) {
    target.x = local->dst_x;
    target.y = local->dst_y;
  }
  return target;
}

// An empty event mask sends the event to the client that made the window,
// whatever it selected (Qt takes pointer input through XInput 2 and never
// selects the core button events).
void sendTo(Connection &connection, xcb_window_t window, const void *event) {
  xcb_send_event(connection.raw(), 0, window, XCB_EVENT_MASK_NO_EVENT, static_cast<const char *>(event));
}

}  // namespace

bool sendClickEvents(Connection &connection, qint64 x, qint64 y) {
  const Target target = targetAt(connection, x, y);
  if (target.window == XCB_WINDOW_NONE) return false;
  for (const bool press : {true, false}) {
    xcb_button_press_event_t event{};
    event.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
    event.detail = 1;
    event.time = XCB_CURRENT_TIME;
    event.root = connection.root();
    event.event = target.window;
    event.child = XCB_WINDOW_NONE;
    event.root_x = target.rootX;
    event.root_y = target.rootY;
    event.event_x = target.x;
    event.event_y = target.y;
    event.state = press ? 0 : XCB_BUTTON_MASK_1;
    event.same_screen = 1;
    sendTo(connection, target.window, &event);
  }
  connection.sync();
  requireLive(connection);
  return true;
}

KeyEventsOutcome sendKeyEvents(Connection &connection, qint64 x, qint64 y, const QString &text) {
  KeyEventsOutcome outcome;
  const Target target = targetAt(connection, x, y);
  if (target.window == XCB_WINDOW_NONE) return outcome;
  outcome.window = true;
  const x11input::Keymap map = keymap(connection);
  std::vector<std::pair<int, int>> keys;
  const QString typed = QString(text).replace(u"\r\n"_s, u"\n"_s);
  for (const char32_t character : typed.toUcs4()) {
    const std::optional<std::pair<int, int>> key = map.find(x11input::keysymOfCharacter(character));
    if (!key) {
      if (!outcome.untypable.contains(QString::fromUcs4(&character, 1)))
        outcome.untypable += QString::fromUcs4(&character, 1);
      continue;
    }
    keys.push_back(*key);
  }
  if (!outcome.untypable.isEmpty()) return outcome;
  for (const auto &[keycode, level] : keys) {
    for (const bool press : {true, false}) {
      xcb_key_press_event_t event{};
      event.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
      event.detail = xcb_keycode_t(keycode);
      event.time = XCB_CURRENT_TIME;
      event.root = connection.root();
      event.event = target.window;
      event.child = XCB_WINDOW_NONE;
      event.root_x = target.rootX;
      event.root_y = target.rootY;
      event.event_x = target.x;
      event.event_y = target.y;
      event.state = level == 1 ? XCB_MOD_MASK_SHIFT : 0;
      event.same_screen = 1;
      sendTo(connection, target.window, &event);
    }
  }
  connection.sync();
  requireLive(connection);
  return outcome;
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
