/*
 * Turns the events of its own X connection into two things: a callback for the stop hot key and
 * the time of the last input a person made. start() takes a first idle time, selects raw input,
 * finds the Escape keycode and then arms the socket notifier; from there every event passes
 * through handle(). Raw input from a synthetic device is checked against the injection ledger
 * shared with the code that injects, and whatever the ledger does not claim moves the time
 * forward. Replies and events share one socket, so code that waits for a reply must drain the
 * queue afterwards.
 */
#include "services/platform/linux_desktop/x11_event_watch.h"

#include <xcb/screensaver.h>
#include <xcb/xinput.h>

#define XK_MISCELLANY
#include <X11/keysymdef.h>

namespace q7::x11 {

std::unique_ptr<EventWatch> EventWatch::open(const QByteArray &display, std::shared_ptr<InjectionLedger> injection,
                                             std::function<void()> onHotkey) {
  std::unique_ptr<Connection> connection = Connection::open(display);
  if (!connection) return nullptr;
  std::unique_ptr<EventWatch> watch(new EventWatch(std::move(connection), std::move(injection), std::move(onHotkey)));
  watch->start();
  return watch;
}

EventWatch::EventWatch(std::unique_ptr<Connection> connection, std::shared_ptr<InjectionLedger> injection,
                       std::function<void()> onHotkey)
    : connection_(std::move(connection)), injection_(std::move(injection)), onHotkey_(std::move(onHotkey)) {}

EventWatch::~EventWatch() {
  // The notifier goes before the connection closes the descriptor it watches, while ungrabbing
  // still needs that connection open.
  notifier_.reset();
  unregisterHotkey();
}

void EventWatch::start() {
  xcb_connection_t *c = connection_->raw();
  const xcb_window_t root = connection_->root();

  // Before anything of ours was injected, the screen saver's idle time is
  // the person's; from here on it would count our own input too.
  if (const xcb_query_extension_reply_t *saver = xcb_get_extension_data(c, &xcb_screensaver_id); saver && saver->present) {
    const auto info = reply(xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr));
    // Turns an idle span into a point in time: at clock 100000 with 4000 ms idle, the last input
    // was at 96000.
    if (info) lastHumanMs_ = InjectionLedger::nowMs() - qint64(info->ms_since_user_input);
  }
  if (const xcb_query_extension_reply_t *xi = xcb_get_extension_data(c, &xcb_input_id); xi && xi->present) {
    const auto version = reply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (version && version->major_version >= 2) {
      inputOpcode_ = xi->major_opcode;
      // The request expects the mask words right behind the header. The 1 in the header is the
      // number of 32-bit mask words, so a second word would need a 2.
      struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
      } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                  XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                      XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
      xcb_input_xi_select_events(c, root, 1, &selection.head);
      // With no idle time from the screen saver, the count begins at the moment of starting.
      if (!lastHumanMs_) lastHumanMs_ = InjectionLedger::nowMs();
    }
  }
  // Without raw events the time would never move on and would grow stale, so it is dropped and
  // lastHumanInputMs answers -1.
  if (!inputOpcode_) lastHumanMs_.reset();

  const xcb_setup_t *setup = xcb_get_setup(c);
  const auto map = reply(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1)),
      nullptr));
  if (map) {
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(map.get());
    // The table holds `per` symbols for each keycode in turn: with min_keycode 8 and 7 symbols per
    // key, index 7 belongs to keycode 9. The first match ends the search, and escape_ left at 0
    // means the map has no Escape, which registerHotkey refuses.
    for (int i = 0; i < total && !escape_; ++i)
      if (symbols[i] == XK_Escape) escape_ = xcb_keycode_t(setup->min_keycode + i / per);
  }
  connection_->sync();

  notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    // Empties the socket and the queue in one go, since one activation may stand for many events.
    // xcb allocates each event and leaves the freeing to the caller.
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection_->raw())) {
      handle(event);
      std::free(event);
    }
    // A closed socket stays readable for good: left on, the notifier would
    // wake the event loop without pause once the server is gone.
    if (connection_->broken()) notifier_->setEnabled(false);
  });
  // Events that came in during the round trips above are already off the socket, so the new
  // notifier would not report them.
  drain();
}

void EventWatch::drain() {
  // Looks only at what xcb has already read and leaves the socket alone. handle() may end up here
  // again through fromSyntheticDevice; each event leaves the queue before it is handled, so none
  // is handled twice.
  while (xcb_generic_event_t *event = xcb_poll_for_queued_event(connection_->raw())) {
    handle(event);
    std::free(event);
  }
}

void EventWatch::handle(xcb_generic_event_t *event) {
  // The top bit only marks an event sent by a client; the event code is in the other seven.
  const std::uint8_t type = event->response_type & 0x7f;
  if (type == XCB_KEY_PRESS) {
    const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
    // No core key events are selected on this connection, so key presses come from the grabs and
    // the modifiers need no second look. An empty grabbed_ silences a press still queued after the
    // key was released.
    if (press->detail == escape_ && !grabbed_.empty() && onHotkey_) onHotkey_();
    return;
  }
  if (type != XCB_GE_GENERIC || !inputOpcode_) return;
  const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
  // Extensions share the generic event code, so the major opcode has to match before event_type
  // means anything.
  if (generic->extension != *inputOpcode_) return;
  switch (generic->event_type) {
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_BUTTON_PRESS:
    case XCB_INPUT_RAW_MOTION: {
      // The raw events share one layout up to the source device.
      const auto *raw = reinterpret_cast<const xcb_input_raw_key_press_event_t *>(event);
      const qint64 now = InjectionLedger::nowMs();
      using K = InjectionLedger::Kind;
      const K kind = generic->event_type == XCB_INPUT_RAW_KEY_PRESS      ? K::key
                     : generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS ? K::button
                                                                         : K::motion;
      // XTest input we wrote down is ours; the rest of it comes from
      // another client (a remote desktop) with a person at work behind it.
      const int detail = kind == K::motion ? 0 : int(raw->detail);
      // The device is tested first, so input from real hardware never reaches the ledger and
      // cannot use up an entry meant for injected input.
      if (fromSyntheticDevice(raw->sourceid) && injection_->claim(kind, detail, now)) return;
      lastHumanMs_ = now;
      return;
    }
    default: return;
  }
}

// Answers from a cached device list. An id not in it, such as a keyboard just plugged in, makes
// both sets be rebuilt from the server, which costs round trips in the middle of event handling.
bool EventWatch::fromSyntheticDevice(int deviceId) {
  if (!knownDevices_.contains(deviceId)) {
    knownDevices_.clear();
    syntheticDevices_.clear();
    xcb_connection_t *c = connection_->raw();
    const xcb_atom_t marker = connection_->atom("XTEST Device");
    const auto devices =
        reply(xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
    if (devices) {
      // All property requests go out before the first reply is awaited, so the devices share
      // roughly one round trip instead of taking one each.
      std::vector<std::pair<int, xcb_input_xi_get_property_cookie_t>> asked;
      for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem;
           xcb_input_xi_device_info_next(&it)) {
        knownDevices_.insert(it.data->deviceid);
        if (marker != XCB_ATOM_NONE)
          asked.emplace_back(it.data->deviceid, xcb_input_xi_get_property(c, it.data->deviceid, 0, marker,
                                                                          XCB_ATOM_ANY, 0, 1));
      }
      for (const auto &[id, cookie] : asked) {
        const auto property = reply(xcb_input_xi_get_property_reply(c, cookie, nullptr));
        if (property && property->type != XCB_ATOM_NONE) syntheticDevices_.insert(id);
      }
    }
    drain();
  }
  return syntheticDevices_.contains(deviceId);
}

// A key grab matches the modifier state exactly, so each lock state needs a grab of its own. When
// either mapping cannot be read, Num Lock is taken to be Mod2.
std::vector<std::uint16_t> EventWatch::hotkeyModifierSets() {
  xcb_connection_t *c = connection_->raw();
  // Num Lock sits on whichever modifier the map puts it; the grab must
  // hold with it on and off, and with Caps Lock on and off.
  std::uint16_t numLock = XCB_MOD_MASK_2;
  const auto modifiers = reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  const xcb_setup_t *setup = xcb_get_setup(c);
  const auto map = reply(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1)),
      nullptr));
  drain();
  if (modifiers && map) {
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(map.get());
    for (int modifier = 0; modifier < 8; ++modifier)
      for (int k = 0; k < modifiers->keycodes_per_modifier; ++k) {
        // The reply is eight rows, one per modifier, of keycodes_per_modifier entries: with 2 per
        // row, modifier 4 and k 1 give entry 9. Unused places hold 0.
        const int keycode = codes[modifier * modifiers->keycodes_per_modifier + k];
        if (keycode == 0) continue;
        for (int level = 0; level < per; ++level) {
          const int index = (keycode - setup->min_keycode) * per + level;
          // The row number is the bit number: row 4 gives 1 << 4 = 16, which is Mod2.
          if (index >= 0 && index < total && symbols[index] == XK_Num_Lock) numLock = std::uint16_t(1u << modifier);
        }
      }
  }
  // Control (4) and Mod1 (8) make 12; with Num Lock on Mod2 the four sets are 12, 28, 14 and 30.
  const std::uint16_t base = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  return {base, std::uint16_t(base | numLock), std::uint16_t(base | XCB_MOD_MASK_LOCK),
          std::uint16_t(base | numLock | XCB_MOD_MASK_LOCK)};
}

bool EventWatch::registerHotkey() {
  if (!grabbed_.empty()) return true;
  if (!escape_ || connection_->broken()) return false;
  xcb_connection_t *c = connection_->raw();
  for (const std::uint16_t modifiers : hotkeyModifierSets()) {
    // The checked form ties a refusal to this very grab, and the asynchronous modes keep the
    // keyboard and pointer running when the key is hit.
    const xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 1, connection_->root(), modifiers, escape_,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t *error = xcb_request_check(c, cookie);
    drain();
    if (error) {
      std::free(error);
      // grabbed_ holds only the grants so far, so exactly those are given back.
      unregisterHotkey();
      return false;
    }
    grabbed_.push_back(modifiers);
  }
  return true;
}

void EventWatch::unregisterHotkey() {
  // On a broken connection there is no server to tell, so the list is only forgotten.
  if (grabbed_.empty() || connection_->broken()) {
    grabbed_.clear();
    return;
  }
  for (const std::uint16_t modifiers : grabbed_) xcb_ungrab_key(connection_->raw(), escape_, connection_->root(), modifiers);
  // Cleared before the drain below, so a press that was already on its way no longer calls
  // onHotkey_.
  grabbed_.clear();
  connection_->sync();
  drain();
}

qint64 EventWatch::lastHumanInputMs() {
  if (connection_->broken()) return -1;
  // Read whatever has arrived, so a press a moment ago counts.
  while (xcb_generic_event_t *event = xcb_poll_for_event(connection_->raw())) {
    handle(event);
    std::free(event);
  }
  if (!lastHumanMs_) return -1;
  // Held at 0 or above, as a negative answer would read as "cannot be told".
  return qMax<qint64>(0, InjectionLedger::nowMs() - *lastHumanMs_);
}

}  // namespace q7::x11
