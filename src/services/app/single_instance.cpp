#include "services/app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <QCoro/QCoroLocalSocket>

#include <algorithm>
#include <chrono>

#include "core/util/errno_clause.h"
#include "core/platform/folder_lock.h"
#include "core/util/debug_log.h"
#include "services/platform/fresh_local_socket.h"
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

// How long a later start waits for the running one, from the connection to
// its answer: a window that answers nothing in this time is stopped or hung,
// and the user is told so rather than left looking at nothing.
constexpr auto kAnswerBound = 3s;

std::unique_ptr<FolderLock> tryLock(const QString &folder, QString &error) {
  auto lock = std::make_unique<FolderLock>(folder, FolderLock::Wait::no);
  error = lock->error();
  return lock;
}

std::chrono::milliseconds leftOf(const QDeadlineTimer &deadline) {
  return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
}

// Asks the start listening on path to show its window, within kAnswerBound
// in all; whether it said so.
QCoro::Task<bool> askToShow(QString path) {
  if (path.isEmpty()) co_return false;
  const QDeadlineTimer deadline(kAnswerBound);
  QLocalSocket socket;
  // A local socket mostly connects at once, before any signal could be
  // awaited; only a full backlog leaves it connecting.
  socket.connectToServer(path, QIODevice::ReadWrite);
  if (socket.state() == QLocalSocket::ConnectingState) {
    auto connecting = qCoro(socket).waitForConnected(leftOf(deadline));
    co_await connecting;
  }
  if (socket.state() != QLocalSocket::ConnectedState) {
    debugLine(u"[app]", u"叫不到正在运行的 Q7："_s + socket.errorString());
    co_return false;
  }
  socket.write(kShow.data(), kShow.size());
  socket.flush();
  QByteArray reply;
  // A read that ends empty on a connection still open ran out of time: the
  // deadline itself may still hold a fraction of a millisecond then.
  bool timedOut = false;
  while (!reply.contains('\n') && reply.size() < kLongestRequest && !deadline.hasExpired()) {
    auto reading = qCoro(socket).readAll(leftOf(deadline));
    const QByteArray got = co_await reading;
    if (got.isEmpty()) {
      timedOut = socket.state() == QLocalSocket::ConnectedState;
      break;
    }
    reply += got;
  }
  if (reply != kShown)
    debugLine(u"[app]", reply.isEmpty() && (timedOut || deadline.hasExpired())
                            ? u"正在运行的 Q7 %1 秒内没有回话"_s.arg(std::chrono::seconds(kAnswerBound).count())
                            : withSystemText(u"正在运行的 Q7 没有回话"_s, socket.errorString()));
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
  bool listening = false;
  if (lock_ && lock_->held()) {
    // The lock is ours, so a socket left at this path belongs to a holder
    // that died.
    QLocalServer::removeServer(socketPath);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    listening = server_.listen(socketPath);
  } else {
    // Without it nothing tells a leftover from a live start's socket: a
    // file at the path stays, and this start goes on unreachable.
    listening = listenAtFreshPath(server_, socketPath);
  }
  if (!listening) {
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
    // The answer leaves before the window is brought back: raising and
    // drawing it may take longer than the later start waits.
    socket->write(kShown.data(), kShown.size());
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT showRequested();
    return;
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
    if (!error.isEmpty()) {
      debugLine(u"[app]", u"数据文件夹锁不上，照样启动："_s + error);
      // No lock tells whether another start runs: one that answers does.
      auto asking = askToShow(socketPath);
      if (co_await asking) {
        claim.outcome = InstanceClaim::Outcome::handedOver;
        co_return claim;
      }
    }
    if (lock->held() || !error.isEmpty()) {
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
  claim.outcome = InstanceClaim::Outcome::notAnswering;
  co_return claim;
}

QString notAnsweringTitle() { return u"tolvane 已经在运行了"_s; }

QString notAnsweringText() {
  return u"同一个数据文件夹只能开一个 tolvane。正在运行的那个 %1 秒内没有回应，窗口没能叫出来：它可能卡住了，或者正忙着。"
         u"请先切到那个窗口看看；要是它一直没反应，就关掉它（必要时结束它的进程），再打开 tolvane。"_s
      .arg(std::chrono::seconds(kAnswerBound).count());
}

}  // namespace q7
