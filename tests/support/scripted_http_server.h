#pragma once
// A scripted HTTP/1.1 server for tests: an in-process QTcpServer on
// 127.0.0.1 with a free port. Each request is answered by the next scripted
// response (or the one scripted for its path); a response is a list of steps
// (bytes, real-time delays, a cut, a hold) so tests can shape slow first
// bytes, chunk boundaries inside lines or characters, stalls and broken
// connections. Every request is recorded, and so is every connection the
// client closes while its answer was still being written.
//
// HTTP peers in tests: `tests/support/scripted_http_server.h` is a local
// HTTP/1.1 server on 127.0.0.1 (free port) answering each request with the next
// scripted response (or the one scripted for its path): status, headers, byte
// pieces, real-time delays (a slow first byte), a cut, a hold, redirects, any
// framing (length, chunked, close). It records every request and counts
// connections the client closed mid-answer.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace q7::test {

struct RecordedRequest {
  QByteArray method;
  QByteArray target;  // path and query as sent
  QList<QPair<QByteArray, QByteArray>> headers;  // in the order sent
  QByteArray body;
  int connection = 0;  // which connection (from 1) carried it
  qint64 clockMillis = 0;  // q7::Clock's time on arrival (virtual under a ManualClock)

  QByteArray path() const;
  // The first header of that name (any case); empty when absent.
  QByteArray header(QByteArrayView name) const;
  bool hasHeader(QByteArrayView name) const;
  // Header names in the order sent, lower-cased.
  QList<QByteArray> headerNames() const;
};

// How the end of the body is told to the client.
enum class Framing {
  automatic,      // Content-Length, or chunked when the script cuts or holds
  contentLength,  // Content-Length of every scripted byte
  chunked,        // Transfer-Encoding: chunked, one chunk per bytes step
  close,          // no length: the body ends when the server closes
};

class ScriptedResponse {
 public:
  explicit ScriptedResponse(int status = 200, QByteArray reason = {});

  ScriptedResponse &header(QByteArray name, QByteArray value);
  // Bytes written as one piece (one chunk under chunked framing).
  ScriptedResponse &bytes(QByteArray data);
  // One server-sent event line: "data: " + payload + "\n\n".
  ScriptedResponse &event(QByteArray payload);
  // Waits ms of real time before the next step. A delay before the first
  // bytes step holds back the status line too (a slow first byte).
  ScriptedResponse &delay(int ms);
  // Drops the connection at this point, before the body is complete.
  ScriptedResponse &cut();
  // Drops the connection without a byte of answer, not even the status
  // line: an empty reply.
  ScriptedResponse &drop();
  // Writes the head and then keeps the connection open, silent, until the
  // client closes it.
  ScriptedResponse &hold();
  ScriptedResponse &framing(Framing framing);

  static ScriptedResponse json(int status, QByteArray body);
  static ScriptedResponse text(int status, QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
  // An SSE response (text/event-stream) with the given event payloads.
  static ScriptedResponse sse(const QList<QByteArray> &payloads);
  static ScriptedResponse redirect(int status, QByteArray location);
  static ScriptedResponse empty();

  struct Step {
    enum Kind { bytes, delay, cut, hold, drop } kind;
    QByteArray data;
    int ms = 0;
  };
  int status() const { return status_; }
  const QByteArray &reason() const { return reason_; }
  const QList<QPair<QByteArray, QByteArray>> &headers() const { return headers_; }
  const std::vector<Step> &steps() const { return steps_; }
  Framing effectiveFraming() const;

 private:
  int status_;
  QByteArray reason_;
  QList<QPair<QByteArray, QByteArray>> headers_;
  std::vector<Step> steps_;
  Framing framing_ = Framing::automatic;
};

class ScriptedHttpServer : public QObject {
  Q_OBJECT

 public:
  // Listens at once; the constructor fails the test when it cannot.
  ScriptedHttpServer();
  ~ScriptedHttpServer() override;

  quint16 port() const;
  // "http://127.0.0.1:<port>" + path.
  QString url(const QString &path = {}) const;

  // Answers the next request that no path script takes.
  void enqueue(ScriptedResponse response);
  // Answers requests to this path (the query ignored) in order; the last
  // one scripted keeps answering once the others are used up.
  void onPath(const QByteArray &path, ScriptedResponse response);
  // Answers the first request whose body contains needle, once; such
  // scripts are looked at before the path and queue scripts.
  void onBodyContaining(const QByteArray &needle, ScriptedResponse response);

  const std::vector<RecordedRequest> &requests() const { return requests_; }
  int requestCount() const { return static_cast<int>(requests_.size()); }
  int connectionCount() const { return connections_; }
  // Requests that found no script (answered 500 "unscripted request").
  int unscriptedCount() const { return unscripted_; }
  // Connections the client closed while their answer was still being
  // written (a stopped stream, a client time-out).
  int clientClosesMidResponse() const { return closesMidResponse_; }
  // Connections the client closed at any time.
  int clientCloses() const { return clientCloses_; }
  // Answers completely written.
  int responsesCompleted() const { return completed_; }

 Q_SIGNALS:
  void requestArrived(int index);
  void clientClosed();

 private:
  struct Connection;
  void accept();
  void readFrom(Connection *connection);
  void serve(Connection *connection, ScriptedResponse response);
  void runSteps(Connection *connection);
  void finishResponse(Connection *connection, bool keepAlive);
  void dropped(Connection *connection);
  void closeConnection(Connection *connection);
  Connection *find(int id) const;
  ScriptedResponse pick(const QByteArray &path, const QByteArray &body);

  QTcpServer server_;
  std::deque<ScriptedResponse> queue_;
  std::map<QByteArray, std::deque<ScriptedResponse>> byPath_;
  std::vector<std::pair<QByteArray, ScriptedResponse>> byBody_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::unique_ptr<Connection>> open_;
  int connections_ = 0;
  int unscripted_ = 0;
  int closesMidResponse_ = 0;
  int clientCloses_ = 0;
  int completed_ = 0;
};

}  // namespace q7::test
