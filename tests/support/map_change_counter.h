#pragma once
// Plain X clients of the test's own. The first counts the keyboard-map
// changes the server tells every client of: MappingNotify for the
// keyboard, as a client that knows nothing of XKB gets it (one a change),
// and the XKB notices an XKB client gets (Qt, GTK, and Xlib programs such
// as openbox, which reload their map for each): one for every keyboard
// device the change reaches, the core keyboard's master and each keyboard
// attached to it. The second counts what a layout indicator sees.

#include <QByteArray>

#include <xcb/xcb.h>
#include "services/platform/linux_desktop/xcb_xkb.h"

#include <cstdlib>
#include <set>

namespace q7::test {

class MapChangeCounter {
 public:
  explicit MapChangeCounter(const QByteArray &display) : connection_(xcb_connect(display.constData(), nullptr)) {
    const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection_, &xcb_xkb_id);
    if (!xkb || !xkb->present) return;
    std::free(xcb_xkb_use_extension_reply(connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr));
    xkbEvent_ = xkb->first_event;
    const std::uint16_t notices = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    xcb_xkb_select_events(connection_, XCB_XKB_ID_USE_CORE_KBD, notices, 0, notices, 0xff, 0xff, nullptr);
    // A client that has asked for XKB is sent the plain notices too only
    // once its selection is in place: counting starts when the server has it.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~MapChangeCounter() { xcb_disconnect(connection_); }
  MapChangeCounter(const MapChangeCounter &) = delete;
  MapChangeCounter &operator=(const MapChangeCounter &) = delete;

  bool ok() const { return xcb_connection_has_error(connection_) == 0; }

  // The changes told of so far: after a round trip, every notice the
  // server sent before it has arrived.
  int count() {
    take();
    return count_;
  }
  // The XKB notices so far.
  int xkbNotices() {
    take();
    return xkbNotices_;
  }

 private:
  void take() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_MAPPING_NOTIFY &&
          reinterpret_cast<xcb_mapping_notify_event_t *>(event)->request == XCB_MAPPING_KEYBOARD)
        ++count_;
      // Every XKB event has its kind in the byte after the type.
      if (xkbEvent_ != 0 && type == xkbEvent_) {
        const std::uint8_t kind = reinterpret_cast<const std::uint8_t *>(event)[1];
        xkbNotices_ += kind == XCB_XKB_MAP_NOTIFY || kind == XCB_XKB_NEW_KEYBOARD_NOTIFY;
      }
      std::free(event);
    }
  }

  xcb_connection_t *connection_;
  std::uint8_t xkbEvent_ = 0;
  int count_ = 0, xkbNotices_ = 0;
};

// A layout indicator: a client that listens to the keyboard's state and
// counts the changes of its effective group, and the groups it saw.
class GroupChangeCounter {
 public:
  explicit GroupChangeCounter(const QByteArray &display) : connection_(xcb_connect(display.constData(), nullptr)) {
    const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection_, &xcb_xkb_id);
    if (!xkb || !xkb->present) return;
    std::free(xcb_xkb_use_extension_reply(connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr));
    xkbEvent_ = xkb->first_event;
    xcb_xkb_select_events(connection_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                          XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, nullptr);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~GroupChangeCounter() { xcb_disconnect(connection_); }
  GroupChangeCounter(const GroupChangeCounter &) = delete;
  GroupChangeCounter &operator=(const GroupChangeCounter &) = delete;

  bool ok() const { return xkbEvent_ != 0 && xcb_connection_has_error(connection_) == 0; }
  int changes() {
    take();
    return changes_;
  }
  std::set<int> groups() {
    take();
    return groups_;
  }

 private:
  void take() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == xkbEvent_ && reinterpret_cast<const std::uint8_t *>(event)[1] == XCB_XKB_STATE_NOTIFY) {
        const auto *state = reinterpret_cast<const xcb_xkb_state_notify_event_t *>(event);
        if (state->changed & XCB_XKB_STATE_PART_GROUP_STATE) {
          ++changes_;
          groups_.insert(state->group);
        }
      }
      std::free(event);
    }
  }

  xcb_connection_t *connection_;
  std::uint8_t xkbEvent_ = 0;
  int changes_ = 0;
  std::set<int> groups_;
};

}  // namespace q7::test
