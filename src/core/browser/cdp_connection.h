#pragma once
// `CdpConnection` speaks the DevTools protocol over any `CdpTransport` (frames
// in as a `CdpFrameStream`, frames out, close): ids from 1, replies matched by
// id in any order, events (no integer id) ignored, 20 seconds per request on
// `Clock` (tests run it on a `ManualClock` over an in-memory transport). Page
// requests carry the page's `sessionId` (from "Target.attachToTarget" with
// flatten); "Target.*" and "Browser.close" go to the browser itself. Frames are
// read with `parseJsonLenient`: a page string cut inside a surrogate pair
// arrives as a lone `\ud83d` escape, which would otherwise spoil the whole
// frame.

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/browser/cdp_transport.h"
#include "core/util/clock.h"
#include "core/util/json.h"

namespace q7 {

// One conversation with the browser over the DevTools protocol: numbered
// requests, replies matched by id in any order, a time-out per request, and
// the loss of the connection. Page requests go to the page session once one
// is set; requests to the browser itself ("Target.*", "Browser.close") never
// carry it. Every failure is a BrowserException.
class CdpConnection {
 public:
  // Called once, with the reason, when the browser ends the connection.
  using OnClosed = std::function<void(QString reason)>;

  struct Options {
    qint64 timeoutMs = 20'000;
    Clock *clock = nullptr;  // the process clock when none
  };

  CdpConnection(std::shared_ptr<CdpTransport> transport, OnClosed onClosed);
  CdpConnection(std::shared_ptr<CdpTransport> transport, OnClosed onClosed, Options options);
  // Fails what still waits; the transport is closed by close().
  ~CdpConnection();
  CdpConnection(const CdpConnection &) = delete;
  CdpConnection &operator=(const CdpConnection &) = delete;

  // Starts reading the browser's frames.
  void start();
  // The page session (from "Target.attachToTarget" with flatten) that page
  // requests go to.
  void setSessionId(QString sessionId);

  // The reply's result object.
  QCoro::Task<Json> send(QString method, std::optional<Json> params = std::nullopt);
  // The expression's value as plain data; nothing for undefined and null.
  QCoro::Task<std::optional<Json>> evaluate(QString expression);
  // Ends the connection from this side; the close callback is not called.
  QCoro::Task<> close();

  bool isClosed() const;
  std::optional<QString> closeReason() const;

  // A page exception's text with its one-based position.
  static QString describeException(const Json &details);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace q7
