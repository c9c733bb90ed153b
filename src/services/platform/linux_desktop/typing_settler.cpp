#include "services/platform/linux_desktop/typing_settler.h"

#include <QFile>
#include <QThread>

#include <unistd.h>

namespace q7::x11::typing {

using namespace Qt::StringLiterals;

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
  // Where it runs here, it has applied what it read once it is seen
  // waiting with nothing unread; a stopped program reads nothing, and gets
  // the whole while.
  const std::optional<pid_t> process = localProcessOf(connection, window);
  std::optional<ProgramIdle> idle = process ? ProgramIdle::of(*process) : std::nullopt;
  const auto applied = [&](const QDeadlineTimer &limit) {
    while (idle && !limit.hasExpired() && !idle->settled() && idle->look() != ProgramIdle::Look::gone)
      QThread::msleep(ProgramIdle::kLookApartMs);
  };
  if (!pings) {
    connection.sync();
    const QDeadlineTimer limit(limitMs);
    if (idle) return applied(limit);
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
      bool done = false, answered = false;
      if (type == XCB_CLIENT_MESSAGE) {
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(seen);
        done = answered = message->format == 32 && message->data.data32[0] == ping && message->data.data32[1] == token;
      } else if (type == XCB_DESTROY_NOTIFY) {
        done = reinterpret_cast<const xcb_destroy_notify_event_t *>(seen)->window == window;
      } else if (seen->response_type == 0) {
        done = reinterpret_cast<const xcb_generic_error_t *>(seen)->resource_id == window;
      }
      std::free(seen);
      if (answered) return applied(limit);
      if (done) return;
    }
    pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&socket, 1, int(std::clamp<qint64>(limit.remainingTime(), 0, 50)));
  }
}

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

}  // namespace q7::x11::typing
