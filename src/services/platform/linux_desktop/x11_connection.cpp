/*
 * Wraps a private xcb connection so that callers get owned replies and plain values instead of
 * cookies and raw pointers. Opening picks the screen the display string names, either directly or
 * on a detached thread that a waiting caller can abandon. Property reads all go through one
 * checked fetch, which the text and window-list helpers build on, and atoms are cached per
 * connection. A failed request comes back as an empty value rather than an error, so callers that
 * must tell a lost server from an absent property ask broken() as well.
 */
#include "services/platform/linux_desktop/x11_connection.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace q7::x11 {

std::unique_ptr<Connection> Connection::open(const QByteArray &display) {
  int screenNumber = 0;
  xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
  // xcb_connect hands back an object even when it fails, so the failed one still has to be
  // disconnected to free it.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  // The display string picks the screen: ":0.1" yields screenNumber 1 and one step along the list.
  // If the server has fewer screens, the iterator runs out and the open fails.
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<Connection>(new Connection(connection, it.data, display));
}

std::unique_ptr<Connection> Connection::openWhile(const QByteArray &display, const std::function<bool()> &keepWaiting,
                                                  bool &unanswered) {
  unanswered = false;
  // Connects given up on that have not ended yet, display by display;
  // never destroyed, as a connect given up on may end as the process does.
  static std::mutex &pendingLock = *new std::mutex;
  static QHash<QByteArray, int> &pending = *new QHash<QByteArray, int>;
  // Captures display by value, as the detached thread may call it after openWhile has returned. It
  // runs with the attempt's lock held, so pendingLock is always the inner of the two.
  const auto pendingChange = [display](int by) {
    const std::lock_guard locked(pendingLock);
    if ((pending[display] += by) == 0) pending.remove(display);
  };
  {
    const std::lock_guard locked(pendingLock);
    if (pending.value(display) > 0) {
      unanswered = true;
      return nullptr;
    }
  }
  struct Attempt {
    std::mutex lock;
    std::condition_variable done;
    bool ended = false, givenUp = false;
    std::unique_ptr<Connection> connection;
  };
  // Shared by the waiting caller and the thread, so whichever finishes last frees it.
  const auto attempt = std::make_shared<Attempt>();
  try {
    std::thread([attempt, display, pendingChange] {
      std::unique_ptr<Connection> connection = open(display);
      const std::lock_guard locked(attempt->lock);
      attempt->ended = true;
      // Nobody waits any more: the local connection closes on return, and the display may be tried
      // again.
      if (attempt->givenUp) {
        pendingChange(-1);
        return;
      }
      attempt->connection = std::move(connection);
      attempt->done.notify_all();
    }).detach();
  } catch (const std::system_error &) {
    return open(display);
  }
  std::unique_lock locked(attempt->lock);
  while (!attempt->ended) {
    if (!keepWaiting()) {
      // Set under the attempt's lock together with the count, so the thread's -1 cannot come
      // before this +1.
      attempt->givenUp = true;
      pendingChange(+1);
      unanswered = true;
      return nullptr;
    }
    // Releases the lock while it sleeps, so the thread can deliver; a finished connect wakes it
    // before the 50 ms are over.
    attempt->done.wait_for(locked, std::chrono::milliseconds(50));
  }
  return std::move(attempt->connection);
}

Connection::~Connection() { xcb_disconnect(connection_); }

xcb_atom_t Connection::atom(const char *name) {
  const QByteArray key(name);
  if (const auto found = atoms_.constFind(key); found != atoms_.cend()) return *found;
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(key.size()), name);
  const auto answer = reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
  const xcb_atom_t atom = answer ? answer->atom : XCB_ATOM_NONE;
  // A failed lookup is remembered too, as XCB_ATOM_NONE.
  atoms_.insert(key, atom);
  return atom;
}

Reply<xcb_get_property_reply_t> Connection::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  // The length counts 32-bit units: 256 * 1024 of them make 1 MiB.
  const auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, 256 * 1024);
  auto answer = reply(xcb_get_property_reply(connection_, cookie, nullptr));
  // On a type mismatch the server still replies, with the real type and no value, so the type has
  // to be compared here.
  if (answer && (answer->type == XCB_ATOM_NONE || (type != XCB_ATOM_ANY && answer->type != type)))
    return reply<xcb_get_property_reply_t>(nullptr);
  return answer;
}

std::optional<QString> Connection::textProperty(xcb_window_t window, xcb_atom_t property) {
  const auto answer = this->property(window, property, XCB_ATOM_ANY);
  if (!answer || answer->format != 8) return std::nullopt;
  const char *data = static_cast<const char *>(xcb_get_property_value(answer.get()));
  const int length = xcb_get_property_value_length(answer.get());
  if (answer->type == XCB_ATOM_STRING) return QString::fromLatin1(data, length);
  return QString::fromUtf8(data, length);
}

void Connection::sync() {
  // The server handles a connection's requests in order, so any reply proves that those before it
  // are done; the focus itself is not used.
  const auto answer = reply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  (void)answer;
}

std::vector<xcb_window_t> windowsIn(Connection &connection, xcb_window_t window, xcb_atom_t property) {
  const auto answer = connection.property(window, property, XCB_ATOM_WINDOW);
  if (!answer || answer->format != 32) return {};
  const auto *data = static_cast<const xcb_window_t *>(xcb_get_property_value(answer.get()));
  // The length is in bytes: 12 bytes are three window ids.
  return {data, data + xcb_get_property_value_length(answer.get()) / 4};
}

xcb_window_t topLevelOf(Connection &connection, xcb_window_t window) {
  // Climbs parent by parent: for a client inside a frame, the first reply names the frame and the
  // second the root, so the frame is returned. The guard bounds the climb at 64 levels.
  for (int guard = 0; window != XCB_WINDOW_NONE && guard < 64; ++guard) {
    const auto tree = reply(xcb_query_tree_reply(connection.raw(), xcb_query_tree(connection.raw(), window), nullptr));
    if (!tree) return XCB_WINDOW_NONE;
    if (tree->parent == connection.root() || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
  return XCB_WINDOW_NONE;
}

}  // namespace q7::x11
