#include "services/platform/linux_desktop/x11_shared_image.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace q7::x11 {

namespace {

struct Segment {
  int id = -1;
  void *memory = nullptr;
  std::size_t size = 0;
};

std::mutex &segmentLock() {
  static std::mutex *const lock = new std::mutex;
  return *lock;
}

// The segment as a connection has it attached. Kept attached for the
// connection's life: the server maps it once, where attaching it for every
// read had the server touch every page anew each time. A connection closed
// and another made at the same address finds its entry stale (the server
// refuses the read) and attaches again.
struct Attachment {
  xcb_connection_t *connection = nullptr;
  xcb_shm_seg_t segment = 0;
};
constexpr std::size_t kAttachmentsKept = 8;

std::vector<Attachment> &attachments() {
  static std::vector<Attachment> *const kept = new std::vector<Attachment>;
  return *kept;
}

// The program's segment, at least size bytes; none when the system gives
// none. Marked for removal at once: Linux still lets the server attach it,
// and it goes with the last process that has it attached.
Segment *segmentOf(std::size_t size) {
  static Segment *const segment = new Segment;
  if (segment->memory && segment->size >= size) return segment;
  if (segment->memory) ::shmdt(segment->memory);
  *segment = Segment{};
  attachments().clear();
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void *memory = ::shmat(id, nullptr, SHM_RDONLY);
  ::shmctl(id, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void *>(-1)) return nullptr;
  *segment = Segment{id, memory, size};
  return segment;
}

}  // namespace

bool readSharedPixels(Connection &connection, xcb_window_t window, int16_t x, int16_t y, uint16_t width,
                      uint16_t height, const std::function<void(const SharedPixels &)> &use) {
  xcb_connection_t *c = connection.raw();
  const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_shm_id);
  if (!extension || !extension->present) return false;
  // Four bytes a pixel is the most any depth takes.
  const std::size_t size = std::size_t(width) * height * 4;
  if (size == 0) return false;
  const std::lock_guard locked(segmentLock());
  const Segment *segment = segmentOf(size);
  if (!segment) return false;
  std::vector<Attachment> &kept = attachments();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto found = std::find_if(kept.begin(), kept.end(), [c](const Attachment &each) { return each.connection == c; });
    if (found == kept.end()) {
      const xcb_shm_seg_t attached = xcb_generate_id(c);
      if (reply(xcb_request_check(c, xcb_shm_attach_checked(c, attached, uint32_t(segment->id), 0)))) return false;
      if (kept.size() >= kAttachmentsKept) kept.erase(kept.begin());
      kept.push_back({c, attached});
      found = kept.end() - 1;
    }
    const auto answer = reply(xcb_shm_get_image_reply(
        c, xcb_shm_get_image(c, window, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, found->segment, 0),
        nullptr));
    if (answer && answer->size <= size) {
      use(SharedPixels{answer->depth, answer->visual, static_cast<const char *>(segment->memory),
                       qsizetype(answer->size)});
      return true;
    }
    kept.erase(found);
    if (answer) return false;
  }
  return false;
}

}  // namespace q7::x11
