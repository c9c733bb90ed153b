#pragma once
// A picture of the screen read through a shared memory segment (MIT-SHM):
// the server writes it there in one go. Read through the socket instead, a
// whole screen (6 MB at 1600 x 900) is streamed one socket buffer at a
// time, each waiting for the reader to be scheduled; on a loaded machine
// that alone took several times the capture's goal.

#include <QByteArray>

#include <xcb/xcb.h>

#include <optional>

#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

struct SharedImage {
  uint8_t depth = 0;
  xcb_visualid_t visual = 0;
  QByteArray bytes;  // the Z-pixmap rows as the server wrote them
};

// The area of window, read through a segment made for the call and gone
// after it; none when the server has no MIT-SHM or cannot reach the segment
// (a server on another machine), and the caller reads through the socket.
std::optional<SharedImage> sharedImage(Connection &connection, xcb_window_t window, int16_t x, int16_t y,
                                       uint16_t width, uint16_t height);

}  // namespace q7::x11
