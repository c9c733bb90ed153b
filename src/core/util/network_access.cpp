#include "core/util/network_access.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <vector>

#include "core/util/async.h"
#include "core/util/debug_log.h"
#include "core/util/errno_clause.h"
#include "core/util/held_threads.h"
#include "core/util/network_reply.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// A lookup can take a resolver's whole time-out; a few run side by side.
constexpr int kLookupThreads = 4;
// A client holds at most six connections to one host and queues what
// comes beyond: four give a run's streams, its sub-agents' and the
// background summaries room to go out side by side.
constexpr int kClients = 4;
// The first request only has to reach the client's thread.
constexpr qint64 kFirstRequestMs = 5'000;

// Never destroyed: a lookup still waiting on the resolver may outlive the
// application object.
QThreadPool &lookupThreads() {
  static QThreadPool *const pool = [] {
    auto *made = new QThreadPool;
    made->setObjectName(u"name lookups"_s);
    made->setMaxThreadCount(kLookupThreads);
    return made;
  }();
  return *pool;
}

// A client that knows how many of its replies are open.
class CountedClient final : public QNetworkAccessManager {
 public:
  int open() const { return open_; }

 protected:
  QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override {
    QNetworkReply *reply = QNetworkAccessManager::createRequest(operation, request, data);
    ++open_;
    connect(reply, &QObject::destroyed, this, [this] { --open_; });
    return reply;
  }

 private:
  int open_ = 0;
};

// Never destroyed: their threads must outlive every session, and nothing
// may clear them.
const std::vector<CountedClient *> &clients() {
  static const std::vector<CountedClient *> *const made = [] {
    auto *all = new std::vector<CountedClient *>;
    for (int i = 0; i < kClients; ++i) all->push_back(new CountedClient);
    return all;
  }();
  return *made;
}

// One request of each client to a local listener that closes every
// connection: each client makes its thread for it, and the reply ends
// either way.
QCoro::Task<bool> sendFirstRequests() {
  QTcpServer listener;
  if (!listener.listen(QHostAddress::LocalHost)) co_return false;
  QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&listener] {
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
      socket->abort();
      socket->deleteLater();
    }
  });
  const QUrl url(u"http://127.0.0.1:%1/"_s.arg(listener.serverPort()));
  bool all = true;
  for (CountedClient *client : clients()) {
    ReplyReader reader(client->get(QNetworkRequest(url)), {}, {.totalMs = kFirstRequestMs});
    co_await reader.readAll();
    all = all && !reader.timedOut();
  }
  co_return all;
}

QByteArray hostHeader(const QUrl &url) {
  QByteArray host = QUrl::toAce(url.host());
  if (url.port() != -1) host += ':' + QByteArray::number(url.port());
  return host;
}

}  // namespace

QNetworkAccessManager &networkAccess() {
  CountedClient *least = clients().front();
  for (CountedClient *client : clients())
    if (client->open() < least->open()) least = client;
  return *least;
}

bool readyNetworkAccessNow() {
  const bool lookups = makePoolThreadsNow(lookupThreads());
  const bool threads = waitForTask(sendFirstRequests());
  if (!threads) debugLine(u"[network]", u"some HTTP client's thread was not made"_s);
  return lookups && threads;
}

QCoro::Task<AddressedRequest> addressedRequest(QNetworkRequest request) {
  // Every redirect is the caller's to follow, addressed anew.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  const QUrl url = request.url();
  const QString host = url.host();
  if (host.isEmpty() || !QHostAddress(host).isNull()) co_return AddressedRequest{request, {}};
  const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
  if (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy) co_return AddressedRequest{request, {}};

  QFuture<QHostInfo> looking = QtConcurrent::run(&lookupThreads(), [host] { return QHostInfo::fromName(host); });
  const QHostInfo found = co_await looking;
  const QList<QHostAddress> addresses = found.addresses();
  if (found.error() != QHostInfo::NoError || addresses.isEmpty()) {
    const QString why = found.error() == QHostInfo::NoError ? u"没有地址"_s : found.errorString();
    co_return AddressedRequest{request, withSystemText(u"找不到「"_s + host + u"」这个网站的地址"_s, why)};
  }
  QHostAddress address = addresses.first();
  for (const QHostAddress &each : addresses) {
    if (each.protocol() == QAbstractSocket::IPv4Protocol) {
      address = each;
      break;
    }
  }
  QUrl direct = url;
  direct.setHost(address.toString());
  request.setUrl(direct);
  request.setRawHeader("Host", hostHeader(url));
  request.setPeerVerifyName(host);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  co_return AddressedRequest{request, {}};
}

}  // namespace q7
