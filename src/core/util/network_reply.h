#pragma once
// Network replies under the async rules: a stop aborts the reply at once,
// and the body is read as it arrives with awaits that leave nothing
// half-destroyed.
//
// Network replies: `core/util/network_reply.h` gives `abortOnStop(reply, stop)`
// and `ReplyReader`, which owns a reply, hands out its bytes as they arrive
// (`next()`), aborts it on a stop or after its idle/total limits (real timers:
// they guard a real connection) and tells a transport failure from an HTTP
// status. Qt 6.4 may end a reply cleanly when the server's close comes with the
// last bytes; a body short of a Content-Length that Qt left in place is
// therefore reported as a broken connection.

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/util/async.h"
#include "core/util/stop_token.h"

namespace q7 {

// Aborts reply when stop is requested (at once when it already was). The
// reply may be deleted first; the guard unhooks the callback when it dies.
[[nodiscard]] StopCallback abortOnStop(QNetworkReply *reply, const StopToken &stop);

// Limits of one reply. They run on real timers because they guard a real
// connection: idleMs without a byte, or totalMs in all, abort the reply and
// mark it timed out. Zero means no limit. readAheadBytes bounds what the
// client takes from the connection ahead of the reader: the peer is held
// back until the reader catches up, so a reader that stops early (a bound,
// a stop) closes the connection with the rest unread, and a slow reader
// never piles up a fast peer's whole answer in memory.
struct ReplyLimits {
  qint64 idleMs = 0;
  qint64 totalMs = 0;
  qint64 readAheadBytes = 0;
};

// Owns one reply and reads it.
class ReplyReader {
 public:
  ReplyReader(QNetworkReply *reply, StopToken stop = {}, ReplyLimits limits = {});
  ~ReplyReader();  // aborts a reply still running, which closes its connection
  ReplyReader(const ReplyReader &) = delete;
  ReplyReader &operator=(const ReplyReader &) = delete;

  QNetworkReply *reply() const;

  // Waits until the response head arrived (or the reply ended without one).
  QCoro::Task<> waitForHead();
  // The bytes that arrived since the last call, waiting for some when none
  // are there; empty once the reply has ended (see error()).
  QCoro::Task<QByteArray> next();
  // Everything up to the end of the reply.
  QCoro::Task<QByteArray> readAll();
  // The same, but only the first cap bytes (cut after a whole UTF-8
  // character): reading stops there and the rest is never taken in.
  QCoro::Task<QByteArray> readStart(qsizetype cap);

  bool finished() const;
  bool stopped() const;
  bool timedOut() const;
  // How often the request went out in full. Qt sends it again by itself
  // when a connection closes before any answer (an empty reply), so one
  // reply may stand for two requests; none when it never went out.
  int requestsSent() const;
  // The HTTP status, or 0 when no response head arrived.
  int status() const;
  // The transport failure, NoError for a clean end. A status the server
  // sent counts as a response, not a failure: check status() first.
  QNetworkReply::NetworkError transportError() const;
  QString errorText() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace q7
