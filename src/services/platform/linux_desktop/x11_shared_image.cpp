#include "services/platform/linux_desktop/x11_shared_image.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace q7::x11 {

namespace {

struct Segment {
  int id = -1;
  void *memory = nullptr;
};

std::mutex &segmentLock() {
  static std::mutex *const lock = new std::mutex;
  return *lock;
}

// The segment as a connection has it attached. Kept attached for the
// connection's life: the server maps it once. A connection closed and
// another made at the same address finds its entry stale (the server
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

// The program's segment, two bands long; none when the system gives none.
// Marked for removal at once: Linux still lets the server attach it, and
// it goes with the last process that has it attached.
const Segment *theSegment() {
  static Segment *const segment = new Segment;
  if (segment->memory) return segment;
  const int id = ::shmget(IPC_PRIVATE, std::size_t(2 * kSharedBandBytes), IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void *memory = ::shmat(id, nullptr, SHM_RDONLY);
  ::shmctl(id, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void *>(-1)) return nullptr;
  *segment = Segment{id, memory};
  return segment;
}

}  // namespace

bool readSharedPixels(Connection &connection, xcb_window_t window, int16_t x, int16_t y, uint16_t width,
                      uint16_t height, const std::function<void(const SharedRows &)> &use) {
  xcb_connection_t *c = connection.raw();
  const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_shm_id);
  if (!extension || !extension->present || width == 0 || height == 0) return false;
  // Four bytes a pixel is the most any depth takes.
  const qsizetype rowBytes = qsizetype(width) * 4;
  const int bandRows = int(std::clamp<qsizetype>(kSharedBandBytes / rowBytes, 1, height));
  const int bands = (height + bandRows - 1) / bandRows;
  const std::lock_guard locked(segmentLock());
  const Segment *segment = theSegment();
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
    const xcb_shm_seg_t attached = found->segment;
    const auto ask = [&](int band) {
      const int first = band * bandRows;
      return xcb_shm_get_image(c, window, x, int16_t(y + first), width, uint16_t(std::min(bandRows, height - first)), ~0u,
                               XCB_IMAGE_FORMAT_Z_PIXMAP, attached, uint32_t((band % 2) * kSharedBandBytes));
    };
    // The next band is asked for before this one is read: the server
    // fills the other half while the caller copies.
    xcb_shm_get_image_cookie_t asked = ask(0);
    int band = 0;
    for (; band < bands; ++band) {
      const std::optional<xcb_shm_get_image_cookie_t> next =
          band + 1 < bands ? std::optional(ask(band + 1)) : std::nullopt;
      const auto answer = reply(xcb_shm_get_image_reply(c, asked, nullptr));
      if (!answer || answer->size > kSharedBandBytes) {
        if (next) xcb_discard_reply(c, next->sequence);
        break;
      }
      const int first = band * bandRows;
      use(SharedRows{answer->depth, answer->visual, first, std::min(bandRows, height - first),
                     static_cast<const char *>(segment->memory) + (band % 2) * kSharedBandBytes, qsizetype(answer->size)});
      if (next) asked = *next;
    }
    if (band == bands) return true;
    // Refused at the first band: an attachment gone stale, made again once.
    kept.erase(found);
    if (band > 0) return false;
  }
  return false;
}

}  // namespace q7::x11
