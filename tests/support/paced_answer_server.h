#pragma once
// A chat-completions server on 127.0.0.1 that streams one long answer at a
// set pace, for the real program: a request whose body holds the marker gets
// the long answer (Markdown: headings, paragraphs, lists and code, cycling)
// once, every other request (the next question, a summary) a short one. The pace follows the
// wall clock, so a late timer catches up instead of slowing the stream; with
// no pace the answer is written as fast as the client reads it (never more
// than a little ahead of what the socket took), so what was written is what
// the client took in. It counts the answer's characters written and notes
// when the client closed the connection and how far the answer had got.
//
// Header-only: the program's tests and the program's benchmarks share it.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace q7::test {

class PacedAnswerServer {
 public:
  struct Script {
    QByteArray marker;          // the long answer goes to a request whose body holds it
    qint64 answerChars = 1'000'000;
    int charsPerSecond = 40'000;  // 0: as fast as the client reads
    int pieceChars = 400;         // characters per event
    // After the answer: "[DONE]" and the end of the body, or a close of the
    // connection with the answer unfinished (a service that broke off).
    bool finish = true;
    // After the answer: nothing more, the connection kept open until the
    // client closes it (a service that pauses for good).
    bool hold = false;
  };

  explicit PacedAnswerServer(Script script) : script_(std::move(script)) {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    server_.listen(QHostAddress::LocalHost, 0);
    clock_.start();
  }
  ~PacedAnswerServer() {
    server_.close();
    for (auto &open : open_) {
      open->socket->disconnect();
      open->socket->abort();
    }
  }

  bool listening() const { return server_.isListening(); }
  QString url(const QString &path = {}) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()) + path;
  }

  // The long answer's progress: characters written to the socket, the
  // milliseconds (this server's clock) of its first and last piece, and when
  // and how far the client had got when it closed the connection mid-answer.
  qint64 written() const { return written_; }
  bool answering() const { return answering_; }
  std::optional<qint64> firstPieceMs() const { return firstPieceMs_; }
  std::optional<qint64> lastPieceMs() const { return lastPieceMs_; }
  std::optional<qint64> clientClosedMs() const { return clientClosedMs_; }
  qint64 writtenAtClose() const { return writtenAtClose_; }
  bool answerEnded() const { return answerEnded_; }
  qint64 nowMs() const { return clock_.elapsed(); }
  // Bodies of the request that got the long answer (the first whose body
  // holds the marker; later ones get short answers), and of all requests.
  const QList<QByteArray> &answerRequests() const { return answerRequests_; }
  const QList<QByteArray> &bodies() const { return bodies_; }
  int requestCount() const { return int(bodies_.size()); }

  // The text of the answer's characters from..from+count: Markdown that
  // cycles through a heading, paragraphs, a list and a code block.
  static QString answerText(qint64 from, qint64 count) {
    static const QString cycle = QStringLiteral(
        "## 第一节：为什么慢\n\n"
        "先看循环里的**分配**：每一轮都新建一个缓冲区，用完就扔，"
        "分配器忙得团团转。换成在循环外面准备好，再在里面复用。\n\n"
        "- 先量一次，记下基准\n- 再改一处，只改一处\n- 每改一次都再量\n\n"
        "```cpp\nfor (auto &item : items) {\n  total += item.size();\n}\n```\n\n"
        "> 量过的才算数，猜的不算。\n\n"
        "第二段说的是查找：`std::map` 的查找每次都要沿着树走几层，"
        "换成排好序的数组加二分，缓存命中会好很多。\n\n");
    QString text;
    text.reserve(count);
    qint64 at = from % cycle.size();
    while (text.size() < count) {
      const qint64 take = std::min<qint64>(count - text.size(), cycle.size() - at);
      text += QStringView(cycle).mid(at, take);
      at = 0;
    }
    return text;
  }

 private:
  struct Open {
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    bool long_ = false;
    qint64 sent = 0;
    QTimer *pace = nullptr;
    bool done = false;
  };

  void accept() {
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
      auto open = std::make_shared<Open>();
      open->socket = socket;
      open_.push_back(open);
      Open *raw = open.get();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, raw] { read(raw); });
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, raw] {
        if (raw->long_ && script_.charsPerSecond == 0) pump(raw);
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, raw] {
        if (raw->long_ && !raw->done && !clientClosedMs_) {
          clientClosedMs_ = clock_.elapsed();
          writtenAtClose_ = written_;
        }
        if (raw->long_) answering_ = false;
        if (raw->pace) raw->pace->stop();
      });
    }
  }

  void read(Open *open) {
    open->buffer += open->socket->readAll();
    const qsizetype headEnd = open->buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    qsizetype length = 0;
    for (const QByteArray &line : open->buffer.left(headEnd).split('\n')) {
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    }
    if (open->buffer.size() < headEnd + 4 + length) return;
    const QByteArray body = open->buffer.mid(headEnd + 4, length);
    open->buffer.clear();
    bodies_.append(body);
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
    if (script_.marker.isEmpty() || !body.contains(script_.marker) || !answerRequests_.isEmpty()) {
      open->socket->write(head + "Connection: close\r\n\r\n" + event(QStringLiteral("好的。")) + finishEvent() + done());
      open->socket->disconnectFromHost();
      open->done = true;
      return;
    }
    answerRequests_.append(body);
    // Chunked, so a close before the last chunk reads as a broken answer.
    open->socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
    open->long_ = true;
    answering_ = true;
    written_ = 0;
    streamStartMs_ = clock_.elapsed();
    if (script_.charsPerSecond > 0) {
      open->pace = new QTimer(open->socket);
      open->pace->setTimerType(Qt::PreciseTimer);
      QObject::connect(open->pace, &QTimer::timeout, open->socket, [this, open] { pump(open); });
      open->pace->start(10);
    }
    pump(open);
  }

  void pump(Open *open) {
    if (open->done || open->socket->state() != QAbstractSocket::ConnectedState) return;
    qint64 due = script_.answerChars;
    if (script_.charsPerSecond > 0) {
      due = std::min(due, (clock_.elapsed() - streamStartMs_) * script_.charsPerSecond / 1000 + 1);
    } else if (open->socket->bytesToWrite() > 64 * 1024) {
      return;  // written ahead only as far as the client reads
    }
    QByteArray out;
    const qint64 limit = script_.charsPerSecond > 0 ? due : std::min(due, open->sent + 64 * script_.pieceChars);
    while (open->sent < limit) {
      const qint64 take = std::min<qint64>(script_.pieceChars, limit - open->sent);
      out += event(answerText(open->sent, take));
      open->sent += take;
    }
    if (!out.isEmpty()) {
      if (!firstPieceMs_) firstPieceMs_ = clock_.elapsed();
      lastPieceMs_ = clock_.elapsed();
      open->socket->write(chunk(out));
      written_ = open->sent;
    }
    if (open->sent < script_.answerChars) return;
    if (open->pace) open->pace->stop();
    answerEnded_ = true;
    if (script_.hold) return;  // the client's close is still noted
    open->done = true;
    if (script_.finish) {
      open->socket->write(chunk(finishEvent() + done()) + "0\r\n\r\n");
    }
    // Without the last chunk the client reads the close as a broken answer.
    open->socket->disconnectFromHost();
  }

  static QByteArray json(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")).replace(u'\n', QStringLiteral("\\n"));
    return text.toUtf8();
  }
  static QByteArray chunk(const QByteArray &bytes) { return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n"; }
  static QByteArray event(const QString &text) {
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + json(text) + "\"}}]}\n\n";
  }
  static QByteArray finishEvent() { return "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"; }
  static QByteArray done() { return "data: [DONE]\n\n"; }

  Script script_;
  QTcpServer server_;
  QElapsedTimer clock_;
  std::vector<std::shared_ptr<Open>> open_;
  qint64 streamStartMs_ = 0;
  qint64 written_ = 0;
  bool answering_ = false;
  bool answerEnded_ = false;
  std::optional<qint64> firstPieceMs_;
  std::optional<qint64> lastPieceMs_;
  std::optional<qint64> clientClosedMs_;
  qint64 writtenAtClose_ = 0;
  QList<QByteArray> answerRequests_;
  QList<QByteArray> bodies_;
};

}  // namespace q7::test
