#include "core/util/network_reply.h"

#include <QNetworkAccessManager>
#include <QTimer>

#include <optional>

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

StopCallback abortOnStop(QNetworkReply *reply, const StopToken &stop) {
  return stop.onStop([guard = QPointer<QNetworkReply>(reply)] {
    if (guard && !guard->isFinished()) guard->abort();
  });
}

struct ReplyReader::State {
  QPointer<QNetworkReply> reply;
  // The context of the reader's own connections to the reply, so letting
  // the reply go takes back only those: the reply's other connections carry
  // its abort to the client's thread and tell the client it ended.
  QObject hooks;
  StopCallback stopHook;
  bool stopped = false;
  bool timedOut = false;
  qint64 bytesReceived = 0;
  int requestsSent = 0;
  std::optional<OneShot<bool>> wake;
  QTimer idle;
  QTimer total;

  void wakeUp() {
    if (wake) {
      wake->set(true);
      wake.reset();
    }
  }
  void timeOut() {
    if (!reply || reply->isFinished()) return;
    timedOut = true;
    reply->abort();
    wakeUp();
  }
};

namespace {
// Qt ends a reply without an error when the server's close is read together
// with the last bytes, whatever the declared length; only the count shows
// the body was cut. Qt drops the Content-Length header of a body it
// decompresses, so a header that is left counts the bytes we receive.
std::optional<qint64> missingBodyBytes(QNetworkReply *reply, qint64 received) {
  if (!reply->isFinished() || reply->error() != QNetworkReply::NoError) return std::nullopt;
  if (reply->operation() == QNetworkAccessManager::HeadOperation) return std::nullopt;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 200 || status == 204 || status == 304) return std::nullopt;
  bool known = false;
  const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
  if (!known || received >= declared) return std::nullopt;
  return declared - received;
}

bool isStatusError(QNetworkReply::NetworkError error) {
  // Qt files an HTTP status it got under these codes; they are answers, not
  // broken transports.
  return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError) ||
         error == QNetworkReply::ProtocolInvalidOperationError;
}
}  // namespace

ReplyReader::ReplyReader(QNetworkReply *reply, StopToken stop, ReplyLimits limits) : state_(std::make_shared<State>()) {
  state_->reply = reply;
  std::weak_ptr<State> weak = state_;
  const auto arm = [weak](QTimer &timer, qint64 ms) {
    if (ms <= 0) return;
    timer.setSingleShot(true);
    timer.setInterval(static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
    QObject::connect(&timer, &QTimer::timeout, [weak] {
      if (auto state = weak.lock()) state->timeOut();
    });
    timer.start();
  };
  arm(state_->idle, limits.idleMs);
  arm(state_->total, limits.totalMs);
  const auto activity = [weak] {
    auto state = weak.lock();
    if (!state) return;
    if (state->idle.isActive()) state->idle.start();
    state->wakeUp();
  };
  QObject::connect(reply, &QNetworkReply::readyRead, &state_->hooks, activity);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &state_->hooks, activity);
  if (limits.readAheadBytes > 0) {
    // Qt's HTTP thread takes the bound only once its reply exists there:
    // one set before is forgotten. The head's arrival shows it exists (one
    // set as the request goes out, before the head, has left Qt 6.4's reply
    // waiting for good on a connection closed with the body unfinished).
    const auto bound = [reply, bytes = limits.readAheadBytes] { reply->setReadBufferSize(bytes); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &state_->hooks, bound);
  }
  QObject::connect(reply, &QNetworkReply::downloadProgress, &state_->hooks, [weak](qint64 received, qint64) {
    if (auto state = weak.lock()) state->bytesReceived = received;
  });
  QObject::connect(reply, &QNetworkReply::requestSent, &state_->hooks, [weak] {
    if (auto state = weak.lock()) ++state->requestsSent;
  });
  QObject::connect(reply, &QNetworkReply::finished, &state_->hooks, [weak] {
    auto state = weak.lock();
    if (!state) return;
    state->idle.stop();
    state->total.stop();
    state->wakeUp();
  });
  state_->stopHook = stop.onStop([weak] {
    auto state = weak.lock();
    if (!state || !state->reply || state->reply->isFinished()) return;
    state->stopped = true;
    state->reply->abort();
    state->wakeUp();
  });
}

ReplyReader::~ReplyReader() {
  state_->stopHook.reset();
  state_->idle.stop();
  state_->total.stop();
  if (QNetworkReply *reply = state_->reply) {
    QObject::disconnect(reply, nullptr, &state_->hooks, nullptr);
    if (!reply->isFinished()) reply->abort();
    reply->deleteLater();
  }
  state_->wakeUp();
}

QNetworkReply *ReplyReader::reply() const { return state_->reply; }

QCoro::Task<> ReplyReader::waitForHead() {
  auto state = state_;
  for (;;) {
    QNetworkReply *reply = state->reply;
    if (!reply || reply->isFinished() || reply->bytesAvailable() > 0) co_return;
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (code.isValid() && !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) co_return;
    OneShot<bool> wake;
    state->wake = wake;
    co_await wake.wait();
  }
}

QCoro::Task<QByteArray> ReplyReader::next() {
  auto state = state_;
  for (;;) {
    QNetworkReply *reply = state->reply;
    if (!reply) co_return QByteArray();
    if (reply->bytesAvailable() > 0) co_return reply->readAll();
    if (reply->isFinished()) co_return QByteArray();
    OneShot<bool> wake;
    state->wake = wake;
    co_await wake.wait();
  }
}

QCoro::Task<QByteArray> ReplyReader::readAll() {
  QByteArray all;
  for (;;) {
    QByteArray piece = co_await next();
    if (piece.isEmpty()) co_return all;
    all += piece;
  }
}

QCoro::Task<QByteArray> ReplyReader::readStart(qsizetype cap) {
  QByteArray start;
  while (start.size() < cap) {
    QByteArray piece = co_await next();
    if (piece.isEmpty()) co_return start;
    start += piece;
  }
  start.truncate(completeUtf8Prefix(QByteArrayView(start).first(cap)));
  co_return start;
}

bool ReplyReader::finished() const { return !state_->reply || state_->reply->isFinished(); }
bool ReplyReader::stopped() const { return state_->stopped; }
bool ReplyReader::timedOut() const { return state_->timedOut; }
int ReplyReader::requestsSent() const { return state_->requestsSent; }

int ReplyReader::status() const {
  if (!state_->reply) return 0;
  return state_->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QNetworkReply::NetworkError ReplyReader::transportError() const {
  if (state_->stopped) return QNetworkReply::OperationCanceledError;
  if (state_->timedOut) return QNetworkReply::TimeoutError;
  if (!state_->reply) return QNetworkReply::UnknownNetworkError;
  const QNetworkReply::NetworkError error = state_->reply->error();
  if (status() != 0 && isStatusError(error)) return QNetworkReply::NoError;
  if (missingBodyBytes(state_->reply, state_->bytesReceived)) return QNetworkReply::RemoteHostClosedError;
  return error;
}

namespace {

// The failure as a Chinese clause for the user ("对方拒绝了连接"): it ends
// up in banners and tool results as it stands.
QString networkErrorText(QNetworkReply::NetworkError error) {
  using E = QNetworkReply::NetworkError;
  switch (error) {
    case E::NoError: return u"连接断了"_s;
    case E::ConnectionRefusedError: return u"对方拒绝了连接"_s;
    case E::RemoteHostClosedError: return u"对方中途关掉了连接"_s;
    case E::HostNotFoundError: return u"找不到这个服务器地址"_s;
    case E::TimeoutError: return u"连接超时了"_s;
    case E::OperationCanceledError: return u"连接被中止了"_s;
    case E::SslHandshakeFailedError: return u"安全连接（TLS）没能建立"_s;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError: return u"网络暂时不通"_s;
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError: return u"跳转太多或跳到了不安全的地址"_s;
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError: return u"代理服务器连不上"_s;
    case E::ProxyAuthenticationRequiredError: return u"代理服务器要求登录"_s;
    default: break;
  }
  return u"网络出错了（错误码 %1）"_s.arg(int(error));
}

}  // namespace

QString ReplyReader::errorText() const {
  if (!state_->reply) return QString();
  if (const auto missing = missingBodyBytes(state_->reply, state_->bytesReceived)) {
    return u"内容还差 %1 字节没收完，连接就断了"_s.arg(*missing);
  }
  return networkErrorText(state_->reply->error());
}

}  // namespace q7
