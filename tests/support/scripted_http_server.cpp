/*
 * Plays scripted HTTP/1.1 answers over local sockets and records the requests that prompt them.
 * Bytes from a socket gather in its connection's buffer until a whole request can be cut out; that
 * request is recorded, announced by signal, matched to a script and answered step by step. A
 * connection answers one request at a time, and later ones wait in the buffer. Delays and held
 * answers return to the event loop, so a test has to keep that loop running. Timers find their
 * connection again by id or address, because it may be gone when they fire.
 */
#include "support/scripted_http_server.h"

#include <QHostAddress>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/util/clock.h"

namespace q7::test {

namespace {

QByteArray reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool sameName(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Reads a chunked request body from data at offset; gives the body and sets
// end to the offset after it, or gives nothing while it is incomplete.
std::optional<QByteArray> readChunkedBody(const QByteArray &data, qsizetype offset, qsizetype &end) {
  // Parses from the start on each call and keeps no state, so the caller can retry with more data.
  // With "4\r\nabcd\r\n0\r\n\r\n" at offset 0, the size line ends at 1, the data starts at 3, the
  // next size line at 9, and end becomes 14.
  QByteArray body;
  qsizetype at = offset;
  for (;;) {
    const qsizetype lineEnd = data.indexOf("\r\n", at);
    if (lineEnd < 0) return std::nullopt;
    QByteArray sizeText = data.mid(at, lineEnd - at);
    // A chunk extension after the semicolon is not part of the hex size: "1a;x=1" gives 26.
    if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0) sizeText.truncate(semicolon);
    bool ok = false;
    const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
    if (!ok) return std::nullopt;
    at = lineEnd + 2;
    if (size == 0) {
      // Trailers end with an empty line.
      const qsizetype trailerEnd = data.indexOf("\r\n", at);
      if (trailerEnd < 0) return std::nullopt;
      if (trailerEnd == at) {
        end = at + 2;
        return body;
      }
      const qsizetype blank = data.indexOf("\r\n\r\n", at);
      if (blank < 0) return std::nullopt;
      end = blank + 4;
      return body;
    }
    // The chunk counts as arrived only with its closing CRLF, hence the 2 beyond its data.
    if (data.size() < at + size + 2) return std::nullopt;
    body += data.mid(at, size);
    at += size + 2;
  }
}

}  // namespace

QByteArray RecordedRequest::path() const {
  const qsizetype query = target.indexOf('?');
  return query < 0 ? target : target.left(query);
}

QByteArray RecordedRequest::header(QByteArrayView name) const {
  for (const auto &[key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return {};
}

// Tells an absent header from one sent with an empty value, which header() returns alike.
bool RecordedRequest::hasHeader(QByteArrayView name) const {
  for (const auto &entry : headers) {
    if (sameName(entry.first, name)) return true;
  }
  return false;
}

QList<QByteArray> RecordedRequest::headerNames() const {
  QList<QByteArray> names;
  for (const auto &entry : headers) names.append(entry.first.toLower());
  return names;
}

ScriptedResponse::ScriptedResponse(int status, QByteArray reason)
    : status_(status), reason_(reason.isEmpty() ? reasonFor(status) : std::move(reason)) {}

ScriptedResponse &ScriptedResponse::header(QByteArray name, QByteArray value) {
  headers_.append({std::move(name), std::move(value)});
  return *this;
}

ScriptedResponse &ScriptedResponse::bytes(QByteArray data) {
  steps_.push_back({Step::bytes, std::move(data), 0});
  return *this;
}

ScriptedResponse &ScriptedResponse::event(QByteArray payload) { return bytes("data: " + payload + "\n\n"); }

ScriptedResponse &ScriptedResponse::delay(int ms) {
  steps_.push_back({Step::delay, {}, ms});
  return *this;
}

ScriptedResponse &ScriptedResponse::cut() {
  steps_.push_back({Step::cut, {}, 0});
  return *this;
}

ScriptedResponse &ScriptedResponse::drop() {
  steps_.push_back({Step::drop, {}, 0});
  return *this;
}

// The default status 200 never reaches the client, because the drop step closes before any head is
// written.
ScriptedResponse ScriptedResponse::empty() {
  ScriptedResponse response;
  response.drop();
  return response;
}

ScriptedResponse &ScriptedResponse::hold() {
  steps_.push_back({Step::hold, {}, 0});
  return *this;
}

ScriptedResponse &ScriptedResponse::framing(Framing framing) {
  framing_ = framing;
  return *this;
}

ScriptedResponse ScriptedResponse::json(int status, QByteArray body) {
  ScriptedResponse response(status);
  response.header("Content-Type", "application/json").bytes(std::move(body));
  return response;
}

ScriptedResponse ScriptedResponse::text(int status, QByteArray body, QByteArray contentType) {
  ScriptedResponse response(status);
  response.header("Content-Type", std::move(contentType)).bytes(std::move(body));
  return response;
}

// Each payload becomes its own bytes step. As built, automatic framing sends a Content-Length; a
// later hold() or cut() on the result turns it chunked.
ScriptedResponse ScriptedResponse::sse(const QList<QByteArray> &payloads) {
  ScriptedResponse response(200);
  response.header("Content-Type", "text/event-stream").header("Cache-Control", "no-cache");
  for (const auto &payload : payloads) response.event(payload);
  return response;
}

ScriptedResponse ScriptedResponse::redirect(int status, QByteArray location) {
  ScriptedResponse response(status);
  response.header("Location", std::move(location));
  return response;
}

// A cut or hold makes automatic framing chunked, since a Content-Length of the scripted bytes
// would let the client take the body as complete once they had arrived. Without the final zero
// chunk it stays visibly unfinished. The result is never automatic.
Framing ScriptedResponse::effectiveFraming() const {
  if (framing_ != Framing::automatic) return framing_;
  for (const auto &step : steps_) {
    if (step.kind == Step::cut || step.kind == Step::hold) return Framing::chunked;
  }
  return Framing::contentLength;
}

// State of one client connection, owned by open_. Socket callbacks hold plain pointers to it, so
// it is freed only from the event loop or when the server is destroyed.
struct ScriptedHttpServer::Connection {
  int id = 0;
  QTcpSocket *socket = nullptr;
  QByteArray buffer;
  // Set from serve() until the answer finishes or the connection closes; while set, readFrom()
  // only gathers bytes.
  bool responding = false;
  bool closed = false;
  bool closingByServer = false;
  bool clientWantsClose = false;
  // The answer in progress.
  std::optional<ScriptedResponse> response;
  std::size_t step = 0;
  bool headSent = false;
  Framing framing = Framing::contentLength;
};

ScriptedHttpServer::ScriptedHttpServer() {
  connect(&server_, &QTcpServer::newConnection, this, &ScriptedHttpServer::accept);
  // Port 0 lets the system choose a free port. EXPECT_TRUE records a failure but does not stop the
  // test.
  const bool listening = server_.listen(QHostAddress::LocalHost, 0);
  EXPECT_TRUE(listening) << server_.errorString().toStdString();
}

ScriptedHttpServer::~ScriptedHttpServer() {
  server_.close();
  for (auto &connection : open_) {
    connection->closingByServer = true;
    // Disconnect before aborting, or abort() would emit disconnected and call dropped() on a
    // server being torn down.
    connection->socket->disconnect(this);
    connection->socket->abort();
    connection->socket->deleteLater();
  }
  open_.clear();
}

quint16 ScriptedHttpServer::port() const { return server_.serverPort(); }

QString ScriptedHttpServer::url(const QString &path) const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port()) + path;
}

void ScriptedHttpServer::enqueue(ScriptedResponse response) { queue_.push_back(std::move(response)); }

void ScriptedHttpServer::onPath(const QByteArray &path, ScriptedResponse response) {
  byPath_[path].push_back(std::move(response));
}

void ScriptedHttpServer::onBodyContaining(const QByteArray &needle, ScriptedResponse response) {
  byBody_.emplace_back(needle, std::move(response));
}

void ScriptedHttpServer::accept() {
  while (QTcpSocket *socket = server_.nextPendingConnection()) {
    auto connection = std::make_unique<Connection>();
    connection->id = ++connections_;
    connection->socket = socket;
    Connection *raw = connection.get();
    open_.push_back(std::move(connection));
    connect(socket, &QTcpSocket::readyRead, this, [this, raw] { readFrom(raw); });
    connect(socket, &QTcpSocket::disconnected, this, [this, raw] { dropped(raw); });
    // Data may have arrived before readyRead was connected, and the signal would not be repeated
    // for it.
    if (socket->bytesAvailable() > 0) readFrom(raw);
  }
}

// Takes as many complete requests out of the buffer as can be answered now. An incomplete head or
// body returns with the buffer untouched, and the next readyRead parses it again from the start.
// While an answer is in progress the loop stops, and finishResponse() arranges for reading to
// resume.
void ScriptedHttpServer::readFrom(Connection *connection) {
  connection->buffer += connection->socket->readAll();
  while (!connection->responding && !connection->closed) {
    QByteArray &data = connection->buffer;
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    RecordedRequest request;
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    qsizetype end = headEnd + 4;
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
      std::optional<QByteArray> body = readChunkedBody(data, headEnd + 4, end);
      if (!body) return;
      request.body = std::move(*body);
    } else {
      // A missing header parses as 0, so a request without a length has an empty body and is
      // complete at the blank line.
      const qsizetype length = request.header("Content-Length").trimmed().toLongLong();
      if (data.size() < headEnd + 4 + length) return;
      request.body = data.mid(headEnd + 4, length);
      end = headEnd + 4 + length;
    }
    data.remove(0, end);
    request.connection = connection->id;
    request.clockMillis = Clock::instance().nowMillis();
    connection->clientWantsClose = sameName(request.header("Connection"), "close");
    // Copied before the request is moved into the record, as pick() needs them afterwards.
    const QByteArray path = request.path();
    const QByteArray body = request.body;
    requests_.push_back(std::move(request));
    // Emitted before pick(), so a directly connected slot sees the recorded request and can still
    // script its answer.
    Q_EMIT requestArrived(requestCount() - 1);
    serve(connection, pick(path, body));
    if (connection->closed) return;
  }
}

// Looks through body scripts in the order added, then path scripts, then the shared queue. A
// request that matches none is counted and answered with 500, so the client gets a reply instead
// of waiting.
ScriptedResponse ScriptedHttpServer::pick(const QByteArray &path, const QByteArray &body) {
  for (auto it = byBody_.begin(); it != byBody_.end(); ++it) {
    if (!body.contains(it->first)) continue;
    ScriptedResponse response = std::move(it->second);
    byBody_.erase(it);
    return response;
  }
  if (auto found = byPath_.find(path); found != byPath_.end() && !found->second.empty()) {
    // Copied, not moved, because the last script for a path stays for reuse: with A and B
    // scripted, three requests get A, B, B.
    ScriptedResponse response = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return response;
  }
  if (!queue_.empty()) {
    ScriptedResponse response = std::move(queue_.front());
    queue_.pop_front();
    return response;
  }
  ++unscripted_;
  return ScriptedResponse::text(500, "unscripted request");
}

void ScriptedHttpServer::serve(Connection *connection, ScriptedResponse response) {
  connection->responding = true;
  connection->framing = response.effectiveFraming();
  connection->response = std::move(response);
  connection->step = 0;
  connection->headSent = false;
  runSteps(connection);
}

// Runs the script from the saved step until it ends, pauses or closes. A delay returns after
// starting a timer that calls this again; the index has already advanced, so the delay is not
// repeated. A cut, drop or hold returns without reaching finishResponse(), so those answers do not
// count as completed.
void ScriptedHttpServer::runSteps(Connection *connection) {
  ScriptedResponse &response = *connection->response;
  QTcpSocket *socket = connection->socket;
  const auto sendHead = [&] {
    if (connection->headSent) return;
    connection->headSent = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status()) + ' ' + response.reason() + "\r\n";
    for (const auto &[name, value] : response.headers()) head += name + ": " + value + "\r\n";
    switch (connection->framing) {
      case Framing::contentLength: {
        // Counts every bytes step, even those after a cut. With explicit contentLength framing,
        // "ab", cut, "cd" announces 4 bytes and sends 2, so the client sees a short body.
        qsizetype total = 0;
        for (const auto &step : response.steps()) {
          if (step.kind == ScriptedResponse::Step::bytes) total += step.data.size();
        }
        head += "Content-Length: " + QByteArray::number(total) + "\r\n";
        break;
      }
      case Framing::chunked: head += "Transfer-Encoding: chunked\r\n"; break;
      case Framing::close:
      case Framing::automatic: head += "Connection: close\r\n"; break;
    }
    head += "\r\n";
    socket->write(head);
  };

  while (connection->step < response.steps().size()) {
    const ScriptedResponse::Step &step = response.steps()[connection->step++];
    switch (step.kind) {
      case ScriptedResponse::Step::delay: {
        // The timer keeps the id, not the pointer: find() gives null if the connection closed
        // during the wait.
        const int id = connection->id;
        QTimer::singleShot(step.ms, this, [this, id] {
          if (Connection *open = find(id); open && open->responding) runSteps(open);
        });
        return;
      }
      case ScriptedResponse::Step::bytes:
        sendHead();
        if (connection->framing == Framing::chunked) {
          if (step.data.isEmpty()) break;  // an empty chunk would end the body
          socket->write(QByteArray::number(step.data.size(), 16) + "\r\n" + step.data + "\r\n");
        } else {
          socket->write(step.data);
        }
        break;
      case ScriptedResponse::Step::cut:
        sendHead();
        socket->flush();
        closeConnection(connection);
        return;
      case ScriptedResponse::Step::drop:
        closeConnection(connection);
        return;
      case ScriptedResponse::Step::hold:
        sendHead();
        socket->flush();
        return;  // until the client closes
    }
  }
  // An answer with no bytes step, such as a redirect, still has its head to send.
  sendHead();
  if (connection->framing == Framing::chunked) socket->write("0\r\n\r\n");
  const bool keepAlive = connection->framing != Framing::close && !connection->clientWantsClose;
  finishResponse(connection, keepAlive);
}

// Has to be the last call in runSteps(), as the reset destroys the response that method refers to.
void ScriptedHttpServer::finishResponse(Connection *connection, bool keepAlive) {
  ++completed_;
  connection->response.reset();
  connection->responding = false;
  if (!keepAlive) {
    connection->socket->flush();
    closeConnection(connection);
    return;
  }
  // A request that came while this answer was written waits its turn.
  if (!connection->buffer.isEmpty()) {
    const int id = connection->id;
    QTimer::singleShot(0, this, [this, id] {
      if (Connection *open = find(id)) readFrom(open);
    });
  }
}

// Closed connections waiting to be freed count as absent, so late timers leave them alone.
ScriptedHttpServer::Connection *ScriptedHttpServer::find(int id) const {
  for (const auto &open : open_) {
    if (open->id == id && !open->closed) return open.get();
  }
  return nullptr;
}

void ScriptedHttpServer::closeConnection(Connection *connection) {
  // Set before disconnectFromHost(), which may emit disconnected at once; dropped() would
  // otherwise count this as a client close.
  connection->closingByServer = true;
  connection->responding = false;
  connection->socket->disconnectFromHost();
}

void ScriptedHttpServer::dropped(Connection *connection) {
  if (!connection->closingByServer) {
    ++clientCloses_;
    // Still set during a delay or a hold, so a client that closes a held stream counts here too.
    if (connection->responding) ++closesMidResponse_;
    Q_EMIT clientClosed();
  }
  connection->responding = false;
  if (connection->closed) return;
  connection->closed = true;
  // The connection may be in use further up the stack (a close inside a
  // write): free it from the event loop.
  QTimer::singleShot(0, this, [this, connection] {
    const auto found = std::find_if(open_.begin(), open_.end(), [connection](const auto &open) { return open.get() == connection; });
    if (found == open_.end()) return;
    (*found)->socket->disconnect(this);
    (*found)->socket->deleteLater();
    open_.erase(found);
  });
}

}  // namespace q7::test
