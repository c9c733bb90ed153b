#pragma once

#include <QString>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

namespace q7 {

// The lines a server sends, in order, ended once by its end or a failure.
// One reader; the writer never waits.
class McpLineStream {
 public:
  struct Item {
    std::optional<QString> line;  // set for a line; else the stream is over
    QString error;                // why it failed; empty for a plain end
  };

  McpLineStream() = default;
  McpLineStream(const McpLineStream &) = delete;
  McpLineStream &operator=(const McpLineStream &) = delete;

  // Ignored once the stream is over.
  void push(QString line);
  void end();
  void fail(QString error);
  bool isOpen() const { return !over_; }

  // co_await next(): the next line, or the end once every line was taken.
  auto next() {
    struct Awaiter {
      McpLineStream *stream;
      bool await_ready() const noexcept { return stream->ready(); }
      void await_suspend(std::coroutine_handle<> handle) { stream->reader_ = handle; }
      Item await_resume() { return stream->take(); }
    };
    return Awaiter{this};
  }

 private:
  bool ready() const { return !lines_.empty() || over_; }
  Item take();
  void wake();

  std::deque<QString> lines_;
  bool over_ = false;
  QString error_;
  std::coroutine_handle<> reader_;
};

}  // namespace q7
