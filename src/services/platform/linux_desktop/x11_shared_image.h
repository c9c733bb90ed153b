#pragma once
// Pictures of the screen read through shared memory (MIT-SHM): the server
// writes into memory of the program's and nothing is streamed through the
// socket. What a picture costs is mostly memory written for the first time:
// each page costs a fault in the server and another in the program (tens of
// microseconds apiece on a loaded virtual machine, where the same reads into
// memory already written took 1–3 ms for a whole screen). So the area comes
// band by band through one small segment kept for the program (256 KiB,
// written again at every band), the server filling one half while the
// caller copies the other: a first capture touches 64 new pages of it, and
// no screen-sized segment is held at rest. The server maps the segment anew
// for every connection, and each capture comes on a connection of its own,
// so a small one saves its pages at every capture; the more bands cost
// about a millisecond a screen in round trips.

#include <xcb/xcb.h>

#include <functional>

#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

// One band of the area: whole rows, top to bottom.
struct SharedRows {
  uint8_t depth = 0;
  xcb_visualid_t visual = 0;
  int firstRow = 0;  // of the area
  int rows = 0;
  const char *data = nullptr;  // the Z-pixmap rows as the server wrote them
  qsizetype size = 0;
};

// The bytes of one band, at most: an area's row takes at most four bytes a
// pixel, and a band holds at least one row, so the widest row X allows
// must fit.
inline constexpr qsizetype kSharedBandBytes = qsizetype(128) << 10;
static_assert(kSharedBandBytes >= 32767 * 4);

// Reads the area of window band by band into the program's segment (made
// at the first call, gone with the process; attached once per connection)
// and hands each band in order to use, which must copy what it keeps; one
// read at a time. False when the server has no MIT-SHM or cannot reach the
// segment (a server on another machine), or a band failed: the caller
// reads the whole area through the socket.
bool readSharedPixels(Connection &connection, xcb_window_t window, int16_t x, int16_t y, uint16_t width,
                      uint16_t height, const std::function<void(const SharedRows &)> &use);

}  // namespace q7::x11
