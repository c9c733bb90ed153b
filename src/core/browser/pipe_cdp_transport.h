#pragma once
// The browser is spoken to over its remote debugging pipe
// ("--remote-debugging-pipe"), never a TCP port: a port on 127.0.0.1 is open to
// every account on the machine, the pipe to nobody else, and a browser whose
// pipe closes ends by itself. `PipeCdpTransport` starts the browser through the
// process seam with the message pipe and splits its output into frames at NUL
// bytes (`FrameSplitter`).

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <memory>
#include <optional>

#include "core/browser/cdp_transport.h"
#include "core/platform/process_spawner.h"

namespace q7 {

// Splits bytes that arrive in pieces into the frames of the remote
// debugging pipe, each ended by a NUL byte.
class FrameSplitter {
 public:
  // The frames completed by bytes, without their terminators.
  QList<QByteArray> feed(QByteArrayView bytes);

 private:
  QByteArray pending_;
};

// The browser's remote debugging pipe: it reads our frames on its fd 3 and
// writes its own on fd 4. There is no listening socket, so no other account
// on the machine can reach the browser, and a browser whose pipe closes
// ends by itself.
class PipeCdpTransport final : public CdpTransport {
 public:
  // Starts the browser with request plus the message pipe. Throws
  // SpawnError when it cannot be started.
  static std::shared_ptr<PipeCdpTransport> start(ProcessSpawner &spawner, SpawnRequest request);
  // Closes the pipe, which also ends the stream.
  ~PipeCdpTransport() override;

  std::shared_ptr<CdpFrameStream> incoming() const override;
  void send(const QByteArray &frame) override;
  // Closes our ends of the pipe; the process is its owner's to end.
  QCoro::Task<> close() override;

  const std::shared_ptr<ChildProcess> &child() const;

  struct State;

 private:
  explicit PipeCdpTransport(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace q7
