#include "services/app/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <QCoro/QCoroLocalSocket>

#include <chrono>

#include "core/platform/folder_lock.h"
#include "core/util/debug_log.h"
#include "services/platform/private_folder.h"
#include "services/storage/private_data.h"

namespace q7 {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr QByteArrayView kShow = "show\n";
constexpr QByteArrayView kShown = "shown\n";
// A request is one short line; anything longer is not a start of ours.
constexpr qint64 kLongestRequest = 64;

// How long a later start waits for the running one: it may be busy booting.
constexpr auto kConnectWait = 3s;
constexpr auto kAnswerWait = 20s;

std::unique_ptr<FolderLock> tryLock(const QString &folder, QString &error) {
  auto lock = std::make_unique<FolderLock>(folder, FolderLock::Wait::no);
  error = lock->error();
  return lock;
}

// Asks the start listening on path to show its window; whether it said so.
QCoro::Task<bool> askToShow(QString path) {
  if (path.isEmpty()) co_return false;
  QLocalSocket socket;
  // A local socket mostly connects at once, before any signal could be
  // awaited; only a full backlog leaves it connecting.
  socket.connectToServer(path, QIODevice::ReadWrite);
  if (socket.state() == QLocalSocket::ConnectingState) {
    auto connecting = qCoro(socket).waitForConnected(kConnectWait);
    co_await connecting;
  }
  if (socket.state() != QLocalSocket::ConnectedState) {
    debugLine(u"[app]", u"叫不到正在运行的 Q7："_s + socket.errorString());
    co_return false;
  }
  socket.write(kShow.data(), kShow.size());
  socket.flush();
  QByteArray reply;
  while (!reply.contains('\n') && reply.size() < kLongestRequest) {
    auto reading = qCoro(socket).readAll(kAnswerWait);
    const QByteArray got = co_await reading;
    if (got.isEmpty()) break;
    reply += got;
  }
  if (reply != kShown) debugLine(u"[app]", u"正在运行的 Q7 没有回话："_s + socket.errorString());
  co_return reply == kShown;
}

}  // namespace

QString instanceSocketPath(const QString &dataFolder) {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return {};
  const QString folder = QDir(runtime).filePath(u"q7"_s);
  if (const std::optional<QString> unfit = ensurePrivateFolder(folder)) {
    debugLine(u"[app]", *unfit);
    return {};
  }
  const QString canonical = QFileInfo(dataFolder).canonicalFilePath();
  const QByteArray key = (canonical.isEmpty() ? QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath()) : canonical)
                             .toUtf8();
  // A socket's path is short (108 bytes): a digest of the folder, not the folder.
  const QByteArray name = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
  return QDir(folder).filePath(QString::fromLatin1(name) + u".socket"_s);
}

InstanceHolder::InstanceHolder(std::unique_ptr<FolderLock> lock, const QString &socketPath) : lock_(std::move(lock)) {
  if (socketPath.isEmpty()) return;
  // The lock is ours, so a socket left at this path belongs to a holder that
  // died.
  QLocalServer::removeServer(socketPath);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(socketPath)) {
    debugLine(u"[app]", u"别的启动叫不到这个窗口："_s + server_.errorString());
    return;
  }
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
      answer(socket);
    }
  });
}

InstanceHolder::~InstanceHolder() { server_.close(); }

void InstanceHolder::answer(QLocalSocket *socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kLongestRequest) socket->abort();
    return;
  }
  const QByteArray line = socket->readLine(kLongestRequest + 1);
  // One request per connection: whatever follows it is not read.
  socket->disconnect(this);
  if (line == kShow) {
    Q_EMIT showRequested();
    socket->write(kShown.data(), kShown.size());
  }
  socket->disconnectFromServer();
}

QCoro::Task<InstanceClaim> claimDataFolder(QString dataFolder) {
  InstanceClaim claim;
  if (!QFileInfo::exists(dataFolder) && !makePrivateFolder(dataFolder)) {
    // The boot says why the folder cannot be made.
    claim.holder = std::make_unique<InstanceHolder>(nullptr, QString());
    co_return claim;
  }
  const QString socketPath = instanceSocketPath(dataFolder);
  QString error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<FolderLock> lock = tryLock(dataFolder, error);
    if (lock->held() || !error.isEmpty()) {
      if (!error.isEmpty()) debugLine(u"[app]", u"数据文件夹锁不上，照样启动："_s + error);
      claim.holder = std::make_unique<InstanceHolder>(std::move(lock), socketPath);
      co_return claim;
    }
    if (attempt > 0) break;
    auto asking = askToShow(socketPath);
    if (co_await asking) {
      claim.outcome = InstanceClaim::Outcome::handedOver;
      co_return claim;
    }
    // The holder may have ended while it was asked: one more try at the lock.
  }
  claim.outcome = InstanceClaim::Outcome::heldElsewhere;
  co_return claim;
}

QString alreadyRunningText() {
  return u"tolvane 已经在运行了：同一个数据文件夹只能开一个 tolvane，这次没能把它的窗口叫出来。请切到那个窗口，或者先关掉它再打开。"_s;
}

}  // namespace q7
