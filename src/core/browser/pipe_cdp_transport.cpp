#include "core/browser/pipe_cdp_transport.h"

#include "core/browser/browser_exception.h"
#include "core/util/detached.h"

using namespace Qt::StringLiterals;

namespace q7 {

QList<QByteArray> FrameSplitter::feed(QByteArrayView bytes) {
  QList<QByteArray> frames;
  qsizetype start = 0;
  for (qsizetype end = bytes.indexOf('\0'); end >= 0; end = bytes.indexOf('\0', start)) {
    pending_ += bytes.sliced(start, end - start);
    frames.append(std::move(pending_));
    pending_.clear();
    start = end + 1;
  }
  pending_ += bytes.sliced(start);
  return frames;
}

struct PipeCdpTransport::State {
  std::shared_ptr<ChildProcess> child;
  std::shared_ptr<CdpFrameStream> incoming = std::make_shared<CdpFrameStream>();
  FrameSplitter frames;
  bool closed = false;

  void onMessage(QByteArrayView bytes) {
    for (QByteArray &frame : frames.feed(bytes)) incoming->push(CdpFrame{std::move(frame)});
  }

  void shut() {
    if (closed) return;
    closed = true;
    child->closeMessagePipe();
    incoming->end();
  }
};

namespace {

using State = PipeCdpTransport::State;

// The browser closes its end of the pipe as it exits: the stream ends then
// (an unterminated last frame is no message and is dropped).
QCoro::Task<> watchEnd(std::weak_ptr<State> weak, OneShot<bool> ended) {
  co_await ended.wait();
  if (auto state = weak.lock()) state->incoming->end();
}

}  // namespace

std::shared_ptr<PipeCdpTransport> PipeCdpTransport::start(ProcessSpawner &spawner, SpawnRequest request) {
  auto state = std::make_shared<State>();
  std::weak_ptr<State> weak = state;
  request.messagePipe = true;
  request.onMessage = [weak](QByteArrayView bytes) {
    if (auto state = weak.lock()) state->onMessage(bytes);
  };
  state->child = spawner.start(request);
  runDetached(watchEnd(weak, state->child->messagesEnded()));
  return std::shared_ptr<PipeCdpTransport>(new PipeCdpTransport(std::move(state)));
}

PipeCdpTransport::~PipeCdpTransport() { state_->shut(); }

std::shared_ptr<CdpFrameStream> PipeCdpTransport::incoming() const { return state_->incoming; }

void PipeCdpTransport::send(const QByteArray &frame) {
  if (state_->closed) throw BrowserException(u"浏览器连接已经关掉了。"_s);
  // A NUL ends a frame, so one inside would cut it; JSON text escapes
  // every control character, so a frame never holds one.
  QByteArray bytes = frame;
  bytes.append('\0');
  state_->child->writeMessage(bytes);
}

QCoro::Task<> PipeCdpTransport::close() {
  state_->shut();
  co_return;
}

const std::shared_ptr<ChildProcess> &PipeCdpTransport::child() const { return state_->child; }

}  // namespace q7
