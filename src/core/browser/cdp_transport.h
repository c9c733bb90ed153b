#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace q7 {

// One protocol message as the transport delivered it: text, or bytes that
// are UTF-8.
using CdpFrame = std::variant<QString, QByteArray>;

// The frames a browser sends, in order, ended once by its end or a failure.
// One reader; the writer never waits.
class CdpFrameStream {
 public:
  struct Item {
    std::optional<CdpFrame> frame;  // set for a frame; else the stream is over
    QString error;                  // why it failed; empty for a plain end
  };

  CdpFrameStream() = default;
  CdpFrameStream(const CdpFrameStream &) = delete;
  CdpFrameStream &operator=(const CdpFrameStream &) = delete;

  // Ignored once the stream is over; the reader may end it too.
  void push(CdpFrame frame);
  void end();
  void fail(QString error);
  bool isOpen() const { return !over_; }

  // co_await next(): the next frame, or the end once every frame was taken.
  auto next() {
    struct Awaiter {
      CdpFrameStream *stream;
      bool await_ready() const noexcept { return stream->ready(); }
      void await_suspend(std::coroutine_handle<> handle) { stream->reader_ = handle; }
      Item await_resume() { return stream->take(); }
    };
    return Awaiter{this};
  }

 private:
  bool ready() const { return !frames_.empty() || over_; }
  Item take();
  void wake();

  std::deque<CdpFrame> frames_;
  bool over_ = false;
  QString error_;
  std::coroutine_handle<> reader_;
};

// How a connection reaches the browser: frames in, frames out.
class CdpTransport {
 public:
  virtual ~CdpTransport() = default;
  // Ended when the browser goes away or the transport is closed.
  virtual std::shared_ptr<CdpFrameStream> incoming() const = 0;
  // One frame of JSON text. Throws BrowserException when it cannot go out.
  virtual void send(const QByteArray &frame) = 0;
  virtual QCoro::Task<> close() = 0;
};

}  // namespace q7
