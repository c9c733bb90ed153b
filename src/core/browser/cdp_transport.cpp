/*
 * Queues frames for one awaiting reader; push, end and fail each change the state first and wake
 * that reader last.
 */
#include "core/browser/cdp_transport.h"

#include "core/util/async.h"

namespace q7 {

void CdpFrameStream::push(CdpFrame frame) {
  if (over_) return;
  frames_.push_back(std::move(frame));
  wake();
}

void CdpFrameStream::end() {
  if (over_) return;
  over_ = true;
  wake();
}

void CdpFrameStream::fail(QString error) {
  if (over_) return;
  over_ = true;
  error_ = std::move(error);
  wake();
}

CdpFrameStream::Item CdpFrameStream::take() {
  if (!frames_.empty()) {
    Item item{std::move(frames_.front()), {}};
    frames_.pop_front();
    return item;
  }
  return Item{std::nullopt, error_};
}

void CdpFrameStream::wake() {
  if (!reader_) return;
  // The handle is emptied before its resume is posted, so a second push cannot resume the same
  // suspension twice.
  detail::postResume(std::exchange(reader_, {}));
}

}  // namespace q7
