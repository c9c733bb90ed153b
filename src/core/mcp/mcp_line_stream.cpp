/*
 * Queues lines for one suspended reader; the first end or failure is final.
 */
#include "core/mcp/mcp_line_stream.h"

#include "core/util/async.h"

namespace q7 {

void McpLineStream::push(QString line) {
  if (over_) return;
  lines_.push_back(std::move(line));
  wake();
}

void McpLineStream::end() {
  if (over_) return;
  over_ = true;
  wake();
}

void McpLineStream::fail(QString error) {
  if (over_) return;
  over_ = true;
  error_ = std::move(error);
  wake();
}

McpLineStream::Item McpLineStream::take() {
  if (!lines_.empty()) {
    Item item{std::move(lines_.front()), {}};
    lines_.pop_front();
    return item;
  }
  // Reached only once the stream is over, because ready() holds the reader back while the queue is
  // empty.
  return Item{std::nullopt, error_};
}

void McpLineStream::wake() {
  if (!reader_) return;
  // reader_ is emptied before the resume is posted, so a second push cannot post the same handle
  // again.
  detail::postResume(std::exchange(reader_, {}));
}

}  // namespace q7
