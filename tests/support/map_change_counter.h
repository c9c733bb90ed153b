#pragma once
// A plain X client of the test's own that counts the keyboard-map changes
// the server tells every client of (MappingNotify for the keyboard), as
// each client reloads its map for every one.

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>

namespace q7::test {

class MapChangeCounter {
 public:
  explicit MapChangeCounter(const QByteArray &display) : connection_(xcb_connect(display.constData(), nullptr)) {}
  ~MapChangeCounter() { xcb_disconnect(connection_); }
  MapChangeCounter(const MapChangeCounter &) = delete;
  MapChangeCounter &operator=(const MapChangeCounter &) = delete;

  bool ok() const { return xcb_connection_has_error(connection_) == 0; }

  // The changes told of so far: after a round trip, every notice the
  // server sent before it has arrived.
  int count() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY &&
          reinterpret_cast<xcb_mapping_notify_event_t *>(event)->request == XCB_MAPPING_KEYBOARD)
        ++count_;
      std::free(event);
    }
    return count_;
  }

 private:
  xcb_connection_t *connection_;
  int count_ = 0;
};

}  // namespace q7::test
