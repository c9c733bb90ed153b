#pragma once
// One xcb connection of our own (never Qt's), with the helpers every user
// of it needs. Blocking: the operations run on workers, the event watch on
// the event loop with round trips only a fraction of a millisecond long.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace q7::x11 {

// The reply of an xcb request, freed with free().
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T *raw) {
  return Reply<T>(raw, &std::free);
}

class Connection {
 public:
  // Connects to display (empty: $DISPLAY); none when no server answers.
  static std::unique_ptr<Connection> open(const QByteArray &display);
  // The same, waiting only while keepWaiting (asked every 50 ms) says so:
  // X answers a new client only while no other holds the server, so one
  // that grabbed it and stopped would hold open for ever. unanswered says
  // the server had not answered when the wait ended. The connect given up
  // on goes on by itself on a thread of its own and closes what it gets;
  // while one such is pending, this gives up at once, so a server held
  // for ever costs one thread however often it is asked. Where no thread
  // can be had, it waits as open does.
  static std::unique_ptr<Connection> openWhile(const QByteArray &display, const std::function<bool()> &keepWaiting,
                                               bool &unanswered);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  xcb_connection_t *raw() const { return connection_; }
  const QByteArray &display() const { return display_; }
  xcb_screen_t *screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }

  // Interned once per connection.
  xcb_atom_t atom(const char *name);
  // The whole value of a property (up to 1 MiB), or none when absent or of
  // another type (type XCB_ATOM_ANY accepts all).
  Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
  // A text property as text: UTF8_STRING as UTF-8, STRING as Latin-1;
  // none when absent.
  std::optional<QString> textProperty(xcb_window_t window, xcb_atom_t property);
  // Waits until the server has handled every request sent so far.
  void sync();
  // Whether XKB was set up on this connection, once asked (the answer
  // stays for the connection's life): asked again, it would cost a round
  // trip each time, under a server grab as often as not.
  std::optional<bool> &xkbReady() { return xkbReady_; }

 private:
  Connection(xcb_connection_t *connection, xcb_screen_t *screen, QByteArray display)
      : connection_(connection), screen_(screen), display_(std::move(display)) {}

  xcb_connection_t *connection_;
  xcb_screen_t *screen_;
  QByteArray display_;
  QHash<QByteArray, xcb_atom_t> atoms_;
  std::optional<bool> xkbReady_;
};

// The windows a WINDOW property lists (none when it is absent).
std::vector<xcb_window_t> windowsIn(Connection &connection, xcb_window_t window, xcb_atom_t property);
// The top-level child of the root that holds window (the window itself
// when it is one); none when the window is gone.
xcb_window_t topLevelOf(Connection &connection, xcb_window_t window);

}  // namespace q7::x11
