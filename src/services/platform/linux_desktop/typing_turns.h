#pragma once
// A typing batch's turns and its hold on the server: the process's turn
// (one batch at a time: batches share the spare keycodes), the display's
// turn (shared by every typist on the display, whatever its account), the
// server grab a round's check and keys go under, and the watch that cuts
// a batch's connection when the server answers nothing. What goes on
// under them is in x11_typing.cpp.

#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QThread>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/x11_connection.h"
#include "services/platform/linux_desktop/x11_failure.h"
#include "services/platform/linux_desktop/typing_control.h"

namespace q7::x11::typing {

using namespace Qt::StringLiterals;

// One batch at a time across the process: two batches sharing the spare
// keycodes would type each other's characters. The spares of each display
// live under the same lock.
QMutex &injectionLock();

// The host is going: the batch ends ("host_closing").
[[noreturn]] void stopped();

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

}  // namespace q7::x11::typing
