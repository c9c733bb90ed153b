#pragma once
// Pictures of the screen read through a shared memory segment (MIT-SHM):
// the server writes into memory the program keeps for good, and nothing is
// streamed through the socket. What a whole screen (6 MB at 1600 x 900)
// costs is mostly memory touched for the first time: a reply buffer and an
// answer made anew for every capture took several times the capture's goal
// on a loaded machine, where the same read into memory already in use takes
// a few milliseconds.

#include <xcb/xcb.h>

#include <functional>

#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

struct SharedPixels {
  uint8_t depth = 0;
  xcb_visualid_t visual = 0;
  const char *data = nullptr;  // the Z-pixmap rows as the server wrote them
  qsizetype size = 0;
};

// Reads the area of window into the program's one segment (made at the
// first call, made anew when too small, gone with the process; attached
// once per connection) and hands it to use, which must copy what it keeps;
// one read at a time. False,
// with use not called, when the server has no MIT-SHM or cannot reach the
// segment (a server on another machine): the caller reads through the
// socket.
bool readSharedPixels(Connection &connection, xcb_window_t window, int16_t x, int16_t y, uint16_t width,
                      uint16_t height, const std::function<void(const SharedPixels &)> &use);

}  // namespace q7::x11
