/*
 * Carries out the desktop operations on a connection the caller supplies: capturing the screen,
 * listing and locating windows, moving the pointer and sending click or key events to a window.
 * Each operation first refuses a dead connection, then sends its requests, in batches where there
 * are many, and turns the replies into maps, images or flags. Whole-screen captures share one
 * spare buffer across threads, guarded by a lock and dropped by a timer. Windows can vanish
 * between two requests, so a missing reply usually means "leave it out", and some operations test
 * the connection again at the end to tell that from a lost server.
 */
#include "services/platform/linux_desktop/x11_operations.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QTimer>

#include <xcb/xtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/key_rows.h"
#include "services/platform/linux_desktop/x11_failure.h"
#include "services/platform/linux_desktop/x11_shared_image.h"

namespace q7::x11 {

using namespace Qt::StringLiterals;

namespace {

QVariantMap rectMap(qint64 left, qint64 top, qint64 width, qint64 height) {
  return {{u"left"_s, left}, {u"top"_s, top}, {u"width"_s, width}, {u"height"_s, height}};
}

// Keeps an absent text apart from an empty one: the first becomes a null value, the second an
// empty string.
QVariant textOrNull(const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); }

// Reads the first 32-bit value of a CARDINAL property; the length check keeps an empty property
// from being read past its end.
std::optional<std::uint32_t> cardinal(Connection &connection, xcb_window_t window, xcb_atom_t property) {
  const auto answer = connection.property(window, property, XCB_ATOM_CARDINAL);
  if (!answer || answer->format != 32 || xcb_get_property_value_length(answer.get()) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t *>(xcb_get_property_value(answer.get()));
}

// Gathers one window's rectangle, names, pid and state. An empty map means the window went away
// before its geometry could be read. Pass managed only where a window manager is running, as it
// adds the frame's extents to the rectangle.
QVariantMap windowEntry(Connection &connection, xcb_window_t window, xcb_window_t foreground, bool managed) {
  xcb_connection_t *c = connection.raw();
  const auto geometryCookie = xcb_get_geometry(c, window);
  // A window's own geometry is relative to its parent, often a frame, so its corner (0, 0) is
  // translated into root coordinates instead. Both requests are sent before either reply is
  // awaited.
  const auto placeCookie = xcb_translate_coordinates(c, window, connection.root(), 0, 0);
  const auto geometry = reply(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  const auto place = reply(xcb_translate_coordinates_reply(c, placeCookie, nullptr));
  if (!geometry || !place) return {};

  qint64 left = place->dst_x, top = place->dst_y, width = geometry->width, height = geometry->height;
  if (managed) {
    // The frame, as a window's rectangle is on the desktop the model knows.
    const auto extents = connection.property(window, connection.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) >= 16) {
      const auto *e = static_cast<const std::uint32_t *>(xcb_get_property_value(extents.get()));
      // The extents come as left, right, top, bottom. A client of 800 x 600 at (100, 130) with
      // extents 4, 4, 30, 4 becomes 808 x 634 at (96, 100).
      left -= e[0];
      top -= e[2];
      width += e[0] + e[1];
      height += e[2] + e[3];
    }
  }
  std::optional<QString> title = connection.textProperty(window, connection.atom("_NET_WM_NAME"));
  // Older programs set only WM_NAME.
  if (!title) title = connection.textProperty(window, XCB_ATOM_WM_NAME);
  std::optional<QString> className;
  if (const auto wmClass = connection.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING); wmClass && wmClass->format == 8) {
    const QByteArray raw(static_cast<const char *>(xcb_get_property_value(wmClass.get())),
                         xcb_get_property_value_length(wmClass.get()));
    // WM_CLASS holds the instance and then the class, each ended by a zero byte: "xterm\0XTerm\0"
    // splits into three parts, and the second is the class.
    const QList<QByteArray> parts = raw.split('\0');
    if (parts.size() > 1) className = QString::fromLatin1(parts[1]);
  }
  bool minimized = false;
  const xcb_atom_t hidden = connection.atom("_NET_WM_STATE_HIDDEN");
  // The states come as a list of atoms in any order, so the whole list is searched.
  for (const xcb_atom_t state : [&] {
         const auto answer = connection.property(window, connection.atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
         std::vector<xcb_atom_t> states;
         if (answer && answer->format == 32) {
           const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(answer.get()));
           states.assign(data, data + xcb_get_property_value_length(answer.get()) / 4);
         }
         return states;
       }())
    minimized = minimized || state == hidden;

  QVariantMap entry = rectMap(left, top, width, height);
  entry.insert(u"id"_s, qint64(window));
  entry.insert(u"title"_s, textOrNull(title));
  entry.insert(u"class"_s, textOrNull(className));
  // 0 stands for a window that names no process; windowAt relies on it to look for a popup's
  // owner.
  entry.insert(u"pid"_s, qint64(cardinal(connection, window, connection.atom("_NET_WM_PID")).value_or(0)));
  entry.insert(u"foreground"_s, window == foreground);
  entry.insert(u"minimized"_s, minimized);
  return entry;
}

}  // namespace

QVariantMap screenRect(Connection &connection) {
  requireLive(connection);
  return rectMap(0, 0, connection.screen()->width_in_pixels, connection.screen()->height_in_pixels);
}

namespace {

// The last answer's room, taken again once whoever held that answer let
// it go: memory already written costs nothing to write again, while a
// whole screen's worth written for the first time costs more than the
// capture. Kept while captures follow one another, let go once they stop,
// so no screen-sized room stays with a program at rest.
constexpr int kRoomKeptMs = 20'000;

// Shared by the capturing threads and the application's thread, where the timer runs; lock guards
// both other fields.
struct Room {
  std::mutex lock;
  QByteArray spare;
  quint64 kept = 0;  // how many times a room was kept
};

Room &room() {
  // Never destroyed, so a worker or timer still running while the process ends finds it intact.
  static Room *const kept = new Room;
  return *kept;
}

// A page written for the first time costs a fault, and where the program
// runs in a virtual machine each 4 KiB page written first costs tens of
// microseconds more in the host (3,600 of them for a 2560 x 1440 screen:
// over 100 ms on a loaded machine, against 2 ms for the same copy into
// pages already written). So new room starts on a huge-page boundary and is
// asked for in huge pages while it is written: a screen takes a handful of
// faults. The advice is taken back once written, so no huge page is ever
// made later of what the allocator keeps after the answer is let go.
constexpr qsizetype kHugePage = qsizetype(2) << 20;

// A byte array together with the range that has huge-page advice on it. A null advised means there
// is nothing to take back, either because the room is a reused one or because the advice was
// refused.
struct NewRoom {
  QByteArray bytes;
  char *advised = nullptr;  // where huge pages were asked for
  std::size_t advisedLength = 0;
};

// Allocates more than asked, moves the start up to a huge-page boundary and wraps the block in a
// byte array without copying.
NewRoom newRoom(qsizetype size) {
  // Whole huge pages from a boundary on: the last one too must lie in the
  // room, or its part of the picture is written in small pages.
  const qsizetype length = (size + kHugePage - 1) & ~(kHugePage - 1);
  // One huge page more than length leaves space for the alignment. 2560 x 1440 x 4 = 14,745,600
  // bytes rounds up to 8 huge pages (16,777,216), and 9 are allocated.
  auto [header, start] = QTypedArrayData<char>::allocate(length + kHugePage);
  if (!header) return {QByteArray(size, Qt::Uninitialized)};
  // Rounding up moves the start by less than one huge page, so length bytes from data still lie
  // inside the allocation.
  char *data = reinterpret_cast<char *>((quintptr(start) + kHugePage - 1) & ~quintptr(kHugePage - 1));
  // Only a hint: where the kernel refuses it, the room is used all the same, in ordinary pages.
  const bool advised = ::madvise(data, std::size_t(length), MADV_HUGEPAGE) == 0;
  // A QByteArray keeps a zero byte behind its contents, and a hand-built one has to provide it.
  data[size] = '\0';
  // The header owns the block and is what gets freed, so data may point further in than the
  // address the allocator gave.
  return {QByteArray(QByteArray::DataPointer(header, data, size)), advised ? data : nullptr,
          advised ? std::size_t(length) : 0};
}

// The room is written: no later huge pages for it.
void settle(const NewRoom &room) {
  if (room.advised) ::madvise(room.advised, room.advisedLength, MADV_NOHUGEPAGE);
}

// Reuses the spare only when the size matches exactly and nobody else still shares it; writing
// into a shared one would make a full copy first.
NewRoom roomFor(qsizetype size) {
  Room &r = room();
  const std::lock_guard locked(r.lock);
  QByteArray taken;
  // Taking it out under the lock leaves the spare empty, so two captures at once cannot get the
  // same room.
  if (r.spare.size() == size && r.spare.isDetached()) taken = std::exchange(r.spare, QByteArray());
  return taken.size() == size ? NewRoom{std::move(taken)} : newRoom(size);
}

// Kept beside the answer: its room comes back when the answer is let go,
// unless no capture follows for a while.
void keepRoom(const QByteArray &bytes) {
  Room &r = room();
  quint64 kept = 0;
  {
    const std::lock_guard locked(r.lock);
    // Shares the buffer without copying it. While the answer is alive the spare counts as shared
    // and roomFor passes it over.
    r.spare = bytes;
    // The number names this capture; the timer below compares it to see whether a newer one came.
    kept = ++r.kept;
  }
  QCoreApplication *application = QCoreApplication::instance();
  // Without an application there is no loop for a timer, so the room simply stays kept.
  if (!application) return;
  // The timer runs on the application's thread: a worker has no loop.
  QMetaObject::invokeMethod(
      application,
      [kept] {
        QTimer::singleShot(kRoomKeptMs, QCoreApplication::instance(), [kept] {
          Room &r = room();
          // Declared before the lock guard and so destroyed after it: the screen-sized buffer is
          // freed with the lock already released.
          QByteArray gone;
          const std::lock_guard locked(r.lock);
          // With captures at 0 s and 15 s, the timer at 20 s finds 2 where it holds 1 and leaves
          // the room alone; the one at 35 s matches and frees it.
          if (r.kept == kept) gone = std::exchange(r.spare, QByteArray());
        });
      },
      Qt::QueuedConnection);
}

}  // namespace

// Reads the screen through shared memory band by band, or in a single reply if that does not work,
// and copies the rows into one buffer. The pixel format is judged only afterwards, from the depth
// and visual the server reported. Any failure raises an error, so an answer holds the full
// picture.
QVariantMap capture(Connection &connection) {
  requireLive(connection);
  xcb_connection_t *c = connection.raw();
  const xcb_screen_t *screen = connection.screen();
  const int width = screen->width_in_pixels, height = screen->height_in_pixels;
  // Four bytes per pixel are assumed here and confirmed further down: 2560 pixels make rows of
  // 10,240 bytes.
  const qsizetype rowBytes = qsizetype(width) * 4;
  const qsizetype size = rowBytes * height;
  uint8_t depth = 0;
  xcb_visualid_t visualId = 0;
  qsizetype length = 0;
  NewRoom answerRoom;
  QByteArray &bytes = answerRoom.bytes;
  // Rows copied with the padding byte made opaque in the same pass.
  const auto take = [&](int firstRow, int rows, const char *data, qsizetype available) {
    const qsizetype wanted = rowBytes * rows;
    // Too little data is left uncopied and uncounted. A screen with 2 bytes per pixel ends up
    // here, and the format check below then names the reason.
    if (available < wanted) return;
    // The room is taken with the first usable rows, so a screen that delivers none costs no
    // buffer.
    if (bytes.isNull()) answerRoom = roomFor(size);
    char *out = bytes.data() + rowBytes * firstRow;
    // The padding is the fourth byte in memory, which is the top byte of the word on a
    // little-endian machine and the lowest on a big-endian one.
    constexpr std::uint32_t opaque = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 0xff000000u : 0xffu;
    for (qsizetype i = 0; i < wanted; i += 4) {
      std::uint32_t pixel;
      // Copying through a local word makes no demand on the alignment of the source; compilers
      // turn it into a plain load.
      std::memcpy(&pixel, data + i, 4);
      pixel |= opaque;
      std::memcpy(out + i, &pixel, 4);
    }
    length += wanted;
  };
  const bool shared = readSharedPixels(connection, screen->root, 0, 0, uint16_t(width), uint16_t(height),
                                       [&](const SharedRows &band) {
                                         depth = band.depth;
                                         visualId = band.visual;
                                         take(band.firstRow, band.rows, band.data, band.size);
                                       });
  if (!shared) {
    // Rows counted before the shared way gave up must not count towards the picture read here, or
    // a short reply could pass for complete.
    length = 0;
    const auto image = reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        nullptr));
    if (!image) fail(u"capture_failed"_s, u"截屏失败了（X 服务器没有给出画面）。"_s);
    depth = image->depth;
    visualId = image->visual;
    take(0, height, reinterpret_cast<const char *>(xcb_get_image_data(image.get())),
         xcb_get_image_data_length(image.get()));
  }
  // Comes before the checks below, so a picture they refuse has its advice taken back as well.
  settle(answerRoom);

  int bitsPerPixel = 0;
  // The depth alone does not tell the storage size: depth 24 may be stored in 24 or 32 bits, and
  // only the server's format list says which.
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) bitsPerPixel = it.data->bits_per_pixel;
  const bool lsbFirst = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  const xcb_visualtype_t *visual = nullptr;
  // The visual tells which bits hold which colour. Left null when no allowed depth lists it, which
  // the check below refuses.
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && !visual; xcb_depth_next(&depths))
    for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == visualId) visual = v.data;
  // With the least significant byte first, these masks put blue, green, red and padding in that
  // order in memory.
  const bool bgrx = (depth == 24 || depth == 32) && bitsPerPixel == 32 && lsbFirst && visual &&
                    visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
  if (!bgrx) fail(u"unsupported_pixel_format"_s, u"这块屏幕的像素格式（%1 位深）截不了图。"_s.arg(depth));
  // Checked after the format, so a screen of another layout is reported as unsupported rather than
  // as incomplete.
  if (length < size) fail(u"capture_failed"_s, u"截屏的数据不完整。"_s);

  // Only a picture that passed every check is kept; the answer below shares the same buffer.
  keepRoom(bytes);
  QVariantMap answer = rectMap(0, 0, width, height);
  answer.insert(u"bytes"_s, bytes);
  return answer;
}

// Lists windows from the topmost down. Under a window manager its stacking list and active window
// are used; without one the root's children stand in, and the focus tells the foreground.
QVariantMap windowList(Connection &connection) {
  requireLive(connection);
  const xcb_window_t root = connection.root();
  const auto stacking = connection.property(root, connection.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  // The property's presence is the test, not its contents: a manager with no windows open
  // publishes an empty list and still counts.
  const bool managed = stacking != nullptr;
  std::vector<xcb_window_t> bottomToTop;
  xcb_window_t foreground = XCB_WINDOW_NONE;
  if (managed) {
    bottomToTop = windowsIn(connection, root, connection.atom("_NET_CLIENT_LIST_STACKING"));
    const std::vector<xcb_window_t> active = windowsIn(connection, root, connection.atom("_NET_ACTIVE_WINDOW"));
    if (!active.empty()) foreground = active.front();
  } else {
    xcb_connection_t *c = connection.raw();
    const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (tree) {
      const xcb_window_t *children = xcb_query_tree_children(tree.get());
      const int count = xcb_query_tree_children_length(tree.get());
      std::vector<xcb_get_window_attributes_cookie_t> cookies;
      // All requests go out before the first reply is read, so the cost stays near one round trip
      // however many children there are.
      for (int i = 0; i < count; ++i) cookies.push_back(xcb_get_window_attributes(c, children[i]));
      for (int i = 0; i < count; ++i) {
        const auto attributes = reply(xcb_get_window_attributes_reply(c, cookies[std::size_t(i)], nullptr));
        // Leaves out unmapped windows and the override-redirect ones, such as menus and tooltips.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
          bottomToTop.push_back(children[i]);
      }
    }
    const auto focus = reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The values 0 and 1 mean no focus and focus following the pointer, not windows. The focus may
    // sit on an inner window, so it is traced up to the top-level one that the list holds.
    if (focus && focus->focus != root && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT)
      foreground = topLevelOf(connection, focus->focus);
  }
  QVariantList entries;
  // Both sources run bottom to top, so walking backwards puts the topmost window first.
  for (auto it = bottomToTop.rbegin(); it != bottomToTop.rend(); ++it) {
    QVariantMap entry = windowEntry(connection, *it, foreground, managed);
    // Skips a window that closed while the list was being built.
    if (!entry.isEmpty()) entries.append(entry);
  }
  // Once the connection breaks, the replies are all missing, which would otherwise look like a
  // desktop without windows.
  requireLive(connection);
  return {{u"windows"_s, entries}};
}

// Finds the topmost visible child of the root under the point, then tells a popup from a managed
// window. For a managed one it looks inside the frame for the client; a popup is described as it
// stands, with its pid borrowed from a related window if it has none. An empty map means nothing
// was found there.
QVariantMap windowAt(Connection &connection, qint64 x, qint64 y) {
  requireLive(connection);
  xcb_connection_t *c = connection.raw();
  const xcb_window_t root = connection.root();
  const auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return {};
  const xcb_window_t *children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  std::vector<xcb_get_geometry_cookie_t> geometryCookies;
  for (int i = 0; i < count; ++i) {
    attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
    geometryCookies.push_back(xcb_get_geometry(c, children[i]));
  }
  xcb_window_t top = XCB_WINDOW_NONE;
  bool popup = false;
  std::vector<xcb_window_t> below;
  // Children come bottom to top; the last one holding the point is on top.
  for (int i = 0; i < count; ++i) {
    const auto attributes = reply(xcb_get_window_attributes_reply(c, attributeCookies[std::size_t(i)], nullptr));
    const auto geometry = reply(xcb_get_geometry_reply(c, geometryCookies[std::size_t(i)], nullptr));
    // Input-only windows draw nothing, so a person pointing at the spot sees whatever lies beneath
    // them.
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
      continue;
    const qint64 border = geometry->border_width;
    // The position is the border's outer corner while width and height leave the border out, so it
    // is added twice. At x 100, width 200 and border 2 the window covers 100 to 303.
    if (x < geometry->x || y < geometry->y || x >= geometry->x + geometry->width + 2 * border ||
        y >= geometry->y + geometry->height + 2 * border)
      continue;
    // Keeps the lower windows under the point in stacking order, so the last entry lies right
    // under top; the search for a popup's owner starts from there.
    if (top != XCB_WINDOW_NONE) below.push_back(top);
    top = children[i];
    popup = attributes->override_redirect;
  }
  if (top == XCB_WINDOW_NONE) return {};
  const auto active = windowsIn(connection, root, connection.atom("_NET_ACTIVE_WINDOW"));
  const xcb_window_t foreground = active.empty() ? XCB_WINDOW_NONE : active.front();
  const std::vector<xcb_window_t> clients = windowsIn(connection, root, connection.atom("_NET_CLIENT_LIST"));
  const auto isClient = [&](xcb_window_t w) { return std::find(clients.begin(), clients.end(), w) != clients.end(); };
  // A window manager's frame holds the program's window a level or two in.
  const auto clientIn = [&](xcb_window_t frame) {
    // Without a client list there is nothing to search for, and the top window counts as the
    // program's own.
    if (clients.empty()) return frame;
    std::vector<xcb_window_t> level{frame};
    // Searches level by level, so the outermost client wins: the window itself first, then its
    // children, then theirs, and no deeper.
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
      std::vector<xcb_window_t> next;
      for (const xcb_window_t w : level) {
        if (isClient(w)) return w;
        const auto inner = reply(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (inner)
          next.insert(next.end(), xcb_query_tree_children(inner.get()),
                      xcb_query_tree_children(inner.get()) + xcb_query_tree_children_length(inner.get()));
      }
      level = std::move(next);
    }
    return xcb_window_t(XCB_WINDOW_NONE);
  };
  if (!popup) {
    const xcb_window_t client = clientIn(top);
    // A window with no client in it, such as the manager's own decoration, counts as no window.
    if (client == XCB_WINDOW_NONE) return {};
    QVariantMap entry = windowEntry(connection, client, foreground, !clients.empty());
    entry.insert(u"popup"_s, false);
    return entry;
  }
  // Taken as unmanaged, since a popup has no frame whose extents could be added.
  QVariantMap entry = windowEntry(connection, top, foreground, false);
  if (entry.isEmpty()) return {};
  entry.insert(u"popup"_s, true);
  if (entry.value(u"pid"_s).toLongLong() == 0) {
    // Whose popup it is: the window it is transient for, else the program
    // window right under it.
    std::optional<std::uint32_t> owner;
    // The first of these windows that names a process decides.
    for (const xcb_window_t w : windowsIn(connection, top, XCB_ATOM_WM_TRANSIENT_FOR))
      if (!owner) owner = cardinal(connection, w, connection.atom("_NET_WM_PID"));
    // Goes down from the window right under the popup and stops at the first client that names a
    // process.
    for (auto it = below.rbegin(); !owner && it != below.rend(); ++it)
      if (const xcb_window_t client = clientIn(*it); client != XCB_WINDOW_NONE)
        owner = cardinal(connection, client, connection.atom("_NET_WM_PID"));
    entry.insert(u"pid"_s, qint64(owner.value_or(0)));
  }
  return entry;
}

// Moves the real pointer through XTest, then reads it back; true means it stands exactly at the
// requested point.
bool setCursor(Connection &connection, qint64 x, qint64 y, InjectionLedger &ledger) {
  requireLive(connection);
  xcb_connection_t *c = connection.raw();
  // The protocol carries 16-bit coordinates. 40000 is sent as 32767 instead of wrapping to a
  // negative number, and the comparison at the end, made with the original value, then answers
  // false.
  const auto clamp16 = [](qint64 v) { return int16_t(std::clamp<qint64>(v, -32768, 32767)); };
  // Where the pointer already stands nothing is moved: the server would
  // still report a raw motion, which may or may not come, so no entry of
  // the ledger could answer for it safely.
  const auto before = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
  if (before && before->root_x == x && before->root_y == y) return true;
  // Written down before the request is sent: the event watch has its own connection and may see
  // the raw motion before this thread gets any further.
  ledger.expect(InjectionLedger::Kind::motion, 0);
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection.root(), clamp16(x), clamp16(y), 0);
  // Makes sure the server has handled the motion before the position is asked for.
  connection.sync();
  const auto pointer = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
  // A lost connection leaves pointer empty too; raising here keeps that from passing as a pointer
  // that did not arrive.
  requireLive(connection);
  return pointer && pointer->root_x == x && pointer->root_y == y;
}

// Captures the part of the rectangle that lies on the screen, in one plain image request without
// shared memory. The picture begins at the clipped corner, so it may be smaller than asked for.
QImage captureRegion(Connection &connection, qint64 left, qint64 top, qint64 width, qint64 height) {
  requireLive(connection);
  const xcb_screen_t *screen = connection.screen();
  const qint64 x0 = std::max<qint64>(left, 0), y0 = std::max<qint64>(top, 0);
  // Measured from the unclipped left: left -10 and width 50 give x0 0 and x1 40, a picture 40
  // wide. A negative width counts as 0.
  const qint64 x1 = std::min<qint64>(left + std::max<qint64>(width, 0), screen->width_in_pixels);
  const qint64 y1 = std::min<qint64>(top + std::max<qint64>(height, 0), screen->height_in_pixels);
  // Nothing of the rectangle is on the screen: an empty image, not an error.
  if (x1 <= x0 || y1 <= y0) return {};
  xcb_connection_t *c = connection.raw();
  const int w = int(x1 - x0), h = int(y1 - y0);
  const auto image = reply(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x0), int16_t(y0), uint16_t(w), uint16_t(h), ~0u),
      nullptr));
  if (!image) fail(u"capture_failed"_s, u"截屏失败了（X 服务器没有给出画面）。"_s);
  // The same pixel layouts the whole-screen capture accepts.
  if ((image->depth != 24 && image->depth != 32) || xcb_get_image_data_length(image.get()) < w * h * 4)
    fail(u"unsupported_pixel_format"_s, u"这块屏幕的像素格式（%1 位深）截不了图。"_s.arg(image->depth));
  QImage picture(w, h, QImage::Format_RGB32);
  const uint8_t *data = xcb_get_image_data(image.get());
  // Copied row by row, since each side has its own row layout: the source rows follow one another
  // at w * 4 bytes, and the picture's start where scanLine says.
  for (int row = 0; row < h; ++row) std::memcpy(picture.scanLine(row), data + qsizetype(row) * w * 4, std::size_t(w) * 4);
  return picture;
}

// Walks down from the root: each translation also names the child under the point, and the walk
// ends at a window that has none there. From root to frame to client to button takes three steps.
xcb_window_t deepestWindowAt(Connection &connection, qint64 x, qint64 y) {
  requireLive(connection);
  const xcb_screen_t *screen = connection.screen();
  if (x < 0 || y < 0 || x >= screen->width_in_pixels || y >= screen->height_in_pixels) return XCB_WINDOW_NONE;
  xcb_connection_t *c = connection.raw();
  xcb_window_t window = connection.root();
  for (int guard = 0; guard < 64; ++guard) {
    const auto step = reply(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, connection.root(), window, int16_t(x), int16_t(y)), nullptr));
    // A missing reply, as when the window just closed, also ends the walk, and the last window
    // reached is the answer.
    if (!step || step->child == XCB_WINDOW_NONE) break;
    window = step->child;
  }
  // Never leaving the root means the point is on the bare desktop, which is no window to send
  // events to.
  return window == connection.root() ? XCB_WINDOW_NONE : window;
}

namespace {

// The window to send to, with the point in its own coordinates and in the root's, as a core input
// event carries both.
struct Target {
  xcb_window_t window = XCB_WINDOW_NONE;
  int16_t x = 0, y = 0, rootX = 0, rootY = 0;
};

Target targetAt(Connection &connection, qint64 x, qint64 y) {
  Target target;
  target.window = deepestWindowAt(connection, x, y);
  if (target.window == XCB_WINDOW_NONE) return target;
  xcb_connection_t *c = connection.raw();
  const auto local = reply(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, connection.root(), target.window, int16_t(x), int16_t(y)), nullptr));
  target.rootX = int16_t(x);
  target.rootY = int16_t(y);
  if (local) {
    target.x = local->dst_x;
    target.y = local->dst_y;
  }
  return target;
}

// An empty event mask sends the event to the client that made the window,
// whatever it selected (Qt takes pointer input through XInput 2 and never
// selects the core button events).
void sendTo(Connection &connection, xcb_window_t window, const void *event) {
  // xcb copies 32 bytes from the pointer, the size of a core event, so anything smaller must not
  // be passed here.
  xcb_send_event(connection.raw(), 0, window, XCB_EVENT_MASK_NO_EVENT, static_cast<const char *>(event));
}

}  // namespace

// Sends a press and a release of the first button straight to the window under the point. The
// pointer does not move and no device is involved, so nothing is written to the ledger. True means
// the events went out, not that the program acted on them.
bool sendClickEvents(Connection &connection, qint64 x, qint64 y) {
  const Target target = targetAt(connection, x, y);
  if (target.window == XCB_WINDOW_NONE) return false;
  for (const bool press : {true, false}) {
    xcb_button_press_event_t event{};
    event.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
    event.detail = 1;
    event.time = XCB_CURRENT_TIME;
    event.root = connection.root();
    event.event = target.window;
    event.child = XCB_WINDOW_NONE;
    event.root_x = target.rootX;
    event.root_y = target.rootY;
    event.event_x = target.x;
    event.event_y = target.y;
    // The state describes the moment just before the event: no button is down at the press, the
    // first one is at the release.
    event.state = press ? 0 : XCB_BUTTON_MASK_1;
    event.same_screen = 1;
    sendTo(connection, target.window, &event);
  }
  connection.sync();
  requireLive(connection);
  return true;
}

// Turns the whole text into keys first and sends only if every character has one, so a program
// never receives half a text. The outcome tells the two refusals apart: window stays false when
// there is nothing at the point, and untypable lists the characters the keyboard map lacks.
KeyEventsOutcome sendKeyEvents(Connection &connection, qint64 x, qint64 y, const QString &text) {
  KeyEventsOutcome outcome;
  const Target target = targetAt(connection, x, y);
  if (target.window == XCB_WINDOW_NONE) return outcome;
  outcome.window = true;
  const std::optional<x11input::Keymap> core = readCoreKeymap(connection);
  if (!core) fail(u"keyboard_map"_s, u"读不到键盘映射。"_s);
  const x11input::Keymap &map = *core;
  std::vector<std::pair<int, int>> keys;
  // A line break must count as one character: "a\r\nb" gives three keys, not four.
  const QString typed = QString(text).replace(u"\r\n"_s, u"\n"_s);
  // Walks whole code points, so a character stored as two UTF-16 units is looked up once.
  for (const char32_t character : typed.toUcs4()) {
    const std::optional<std::pair<int, int>> key = map.find(x11input::keysymOfCharacter(character));
    if (!key) {
      // Lists each missing character once, and the loop goes on so that the caller learns of them
      // all together.
      if (!outcome.untypable.contains(QString::fromUcs4(&character, 1)))
        outcome.untypable += QString::fromUcs4(&character, 1);
      continue;
    }
    keys.push_back(*key);
  }
  if (!outcome.untypable.isEmpty()) return outcome;
  for (const auto &[keycode, level] : keys) {
    // Press and release of one key go out before the next key starts, so a doubled letter arrives
    // as two separate strokes.
    for (const bool press : {true, false}) {
      xcb_key_press_event_t event{};
      event.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
      event.detail = xcb_keycode_t(keycode);
      event.time = XCB_CURRENT_TIME;
      event.root = connection.root();
      event.event = target.window;
      event.child = XCB_WINDOW_NONE;
      event.root_x = target.rootX;
      event.root_y = target.rootY;
      event.event_x = target.x;
      event.event_y = target.y;
      // No Shift key is pressed; a character on level 1 only carries the Shift bit in its events.
      event.state = level == 1 ? XCB_MOD_MASK_SHIFT : 0;
      event.same_screen = 1;
      sendTo(connection, target.window, &event);
    }
  }
  connection.sync();
  // Sending reports nothing back, so a connection lost on the way shows only here.
  requireLive(connection);
  return outcome;
}

}  // namespace q7::x11
