#include "services/platform/linux_desktop/x11_shared_image.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace q7::x11 {

std::optional<SharedImage> sharedImage(Connection &connection, xcb_window_t window, int16_t x, int16_t y,
                                       uint16_t width, uint16_t height) {
  xcb_connection_t *c = connection.raw();
  const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_shm_id);
  if (!extension || !extension->present) return std::nullopt;
  // Four bytes a pixel is the most any depth takes.
  const std::size_t size = std::size_t(width) * height * 4;
  if (size == 0) return std::nullopt;
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void *memory = ::shmat(id, nullptr, SHM_RDONLY);
  if (memory == reinterpret_cast<void *>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return std::nullopt;
  }
  std::optional<SharedImage> image;
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  const auto attached = reply(xcb_request_check(c, xcb_shm_attach_checked(c, segment, uint32_t(id), 0)));
  if (!attached) {
    const auto answer = reply(xcb_shm_get_image_reply(
        c, xcb_shm_get_image(c, window, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0), nullptr));
    if (answer && answer->size <= size)
      image = SharedImage{answer->depth, answer->visual,
                          QByteArray(static_cast<const char *>(memory), qsizetype(answer->size))};
    xcb_shm_detach(c, segment);
  }
  // The server has answered (or refused) by now: the segment goes once both
  // sides let go of it.
  ::shmdt(memory);
  ::shmctl(id, IPC_RMID, nullptr);
  return image;
}

}  // namespace q7::x11
