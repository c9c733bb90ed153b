#include "services/app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QLocalServer>

#include <QCoro/QCoroLocalSocket>
#include <QCoro/QCoroTimer>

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

// What a later start heard from the start listening at the socket.
enum class Heard {
  shown,        // it answered: its window comes
  unreachable,  // no socket at the path, or nobody listening on it
  silent,       // connected, and nothing came before the deadline
  closed,       // connected, and it hung up unanswered (its window is stuck)
};

// Asks the start listening on path to show its window, within the
// deadline.
QCoro::Task<Heard> askToShow(QString path, QDeadlineTimer deadline) {
  if (path.isEmpty()) co_return Heard::unreachable;
  QLocalSocket socket;
  // A local socket mostly connects at once, before any signal could be
  // awaited; only a full backlog leaves it connecting.
  socket.connectToServer(path, QIODevice::ReadWrite);
  if (socket.state() == QLocalSocket::ConnectingState) {
    auto connecting = qCoro(socket).waitForConnected(leftOf(deadline));
    co_await connecting;
  }
  if (socket.state() != QLocalSocket::ConnectedState) {
    if (socket.error() != QLocalSocket::SocketTimeoutError) co_return Heard::unreachable;  // told once given up
    debugLine(u"[app]", u"叫不到正在运行的 Q7："_s + socket.errorString());
    co_return Heard::silent;
  }
  socket.write(kShow.data(), kShow.size());
  socket.flush();
  QByteArray reply;
  // A read that ends empty on a connection still open ran out of time: the
  // deadline itself may still hold a fraction of a millisecond then.
  bool hungUp = false;
  while (!reply.contains('\n') && reply.size() < kLongestRequest && !deadline.hasExpired()) {
    auto reading = qCoro(socket).readAll(leftOf(deadline));
    const QByteArray got = co_await reading;
    if (got.isEmpty()) {
      hungUp = socket.state() != QLocalSocket::ConnectedState;
      break;
    }
    reply += got;
  }
  if (reply == kShown) co_return Heard::shown;
  if (reply.isEmpty() && !hungUp) {
    debugLine(u"[app]", u"正在运行的 Q7 %1 秒内没有回话"_s.arg(std::chrono::seconds(kAnswerBound).count()));
    co_return Heard::silent;
  }
  debugLine(u"[app]", withSystemText(u"正在运行的 Q7 没有回话"_s, socket.errorString()));
  co_return Heard::closed;
}

// How long a later start waits before it tries a socket that was not
// there (or not listening) again: the start holding the lock may still be
// setting it up.
constexpr auto kRetryAfter = 50ms;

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

namespace {

qint64 steadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Lives on the holder's socket thread; everything here runs there.
class InstanceHolder::Listener : public QObject {
  Q_OBJECT

 public:
  Listener(std::shared_ptr<std::atomic<qint64>> lastTurn, std::chrono::milliseconds stuckAfter)
      : lastTurn_(std::move(lastTurn)), stuckAfter_(stuckAfter) {}

  bool listen(bool lockHeld, const QString &socketPath) {
    bool listening = false;
    if (lockHeld) {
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
      return false;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket *socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        answer(socket);
      }
    });
    return true;
  }

  void close() {
    server_.close();
    // Connections still open end with the thread; their sockets go with it.
    for (QLocalSocket *socket : server_.findChildren<QLocalSocket *>()) socket->abort();
  }

 Q_SIGNALS:
  void requested();

 private:
  void answer(QLocalSocket *socket) {
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > kLongestRequest) socket->abort();
      return;
    }
    const QByteArray line = socket->readLine(kLongestRequest + 1);
    // One request per connection: whatever follows it is not read.
    socket->disconnect(this);
    const qint64 quiet = steadyNowMs() - lastTurn_->load(std::memory_order_relaxed);
    if (line == kShow && quiet <= stuckAfter_.count()) {
      // The answer leaves before the window is brought back: raising and
      // drawing it may take longer than the later start waits.
      socket->write(kShown.data(), kShown.size());
      socket->flush();
      socket->disconnectFromServer();
      Q_EMIT requested();
      return;
    }
    if (line == kShow)
      debugLine(u"[app]", u"另一个启动要窗口，可窗口这边 %1 秒没动了，没有答应"_s.arg(quiet / 1000));
    socket->disconnectFromServer();
  }

  std::shared_ptr<std::atomic<qint64>> lastTurn_;
  std::chrono::milliseconds stuckAfter_;
  QLocalServer server_{this};
};

InstanceHolder::InstanceHolder(std::unique_ptr<FolderLock> lock, const QString &socketPath,
                               std::chrono::milliseconds stuckAfter)
    : lock_(std::move(lock)), lastTurn_(std::make_shared<std::atomic<qint64>>(steadyNowMs())) {
  if (socketPath.isEmpty()) return;
  // A few beats within the limit, so that a loop turning at all is never
  // taken for a stuck one; each costs one wake-up.
  heartbeat_.setInterval(std::max<std::chrono::milliseconds>(stuckAfter / 4, std::chrono::milliseconds(1)));
  heartbeat_.setTimerType(Qt::CoarseTimer);
  connect(&heartbeat_, &QTimer::timeout, this,
          [turn = lastTurn_] { turn->store(steadyNowMs(), std::memory_order_relaxed); });
  heartbeat_.start();

  listener_ = new Listener(lastTurn_, stuckAfter);
  thread_.setObjectName(u"q7:instance"_s);
  listener_->moveToThread(&thread_);
  connect(listener_, &Listener::requested, this, [this] {
    lastTurn_->store(steadyNowMs(), std::memory_order_relaxed);
    Q_EMIT showRequested();
  });
  thread_.start();
  const bool held = lock_ && lock_->held();
  QMetaObject::invokeMethod(
      listener_, [this, held, socketPath] { listening_ = listener_->listen(held, socketPath); },
      Qt::BlockingQueuedConnection);
}

InstanceHolder::~InstanceHolder() {
  if (!listener_) return;
  QMetaObject::invokeMethod(listener_, [listener = listener_] { listener->close(); }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
  delete listener_;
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
  std::unique_ptr<FolderLock> lock = tryLock(dataFolder, error);
  if (!error.isEmpty()) {
    debugLine(u"[app]", u"数据文件夹锁不上，照样启动："_s + error);
    // No lock tells whether another start runs: one that answers does.
    auto asking = askToShow(socketPath, QDeadlineTimer(kAnswerBound));
    if (co_await asking == Heard::shown) {
      claim.outcome = InstanceClaim::Outcome::handedOver;
      co_return claim;
    }
    claim.holder = std::make_unique<InstanceHolder>(std::move(lock), socketPath);
    co_return claim;
  }
  // While another start holds the lock, its socket is asked until it
  // answers, within the bound: a start that just took the lock (after one
  // that was killed, whose socket file is still there) may not listen yet.
  const QDeadlineTimer deadline(kAnswerBound);
  for (;;) {
    if (lock->held()) {
      claim.holder = std::make_unique<InstanceHolder>(std::move(lock), socketPath);
      co_return claim;
    }
    auto asking = askToShow(socketPath, deadline);
    const Heard heard = co_await asking;
    if (heard == Heard::shown) {
      claim.outcome = InstanceClaim::Outcome::handedOver;
      co_return claim;
    }
    if (heard == Heard::silent || heard == Heard::closed || deadline.hasExpired()) {
      if (heard == Heard::unreachable)
        debugLine(u"[app]", u"叫不到正在运行的 Q7：%1 秒里一直没有人在它的连接上听"_s.arg(
                                std::chrono::seconds(kAnswerBound).count()));
      claim.outcome = InstanceClaim::Outcome::notAnswering;
      claim.seen = heard == Heard::silent   ? InstanceClaim::Seen::silent
                   : heard == Heard::closed ? InstanceClaim::Seen::windowStuck
                                            : InstanceClaim::Seen::socketGone;
      co_return claim;
    }
    auto pausing = QCoro::sleepFor(std::min<std::chrono::milliseconds>(kRetryAfter, leftOf(deadline)));
    co_await pausing;
    // The holder may have ended meanwhile.
    lock = tryLock(dataFolder, error);
    if (!error.isEmpty()) {
      claim.holder = std::make_unique<InstanceHolder>(std::move(lock), socketPath);
      co_return claim;
    }
  }
}

QString notAnsweringTitle() { return u"tolvane 已经在运行了"_s; }

QString notAnsweringText(InstanceClaim::Seen seen) {
  const qint64 bound = std::chrono::seconds(kAnswerBound).count();
  QString what;
  switch (seen) {
    case InstanceClaim::Seen::silent:
      what = u"正在运行的那个 %1 秒内没有回应，窗口没能叫出来：它可能卡住了，或者正忙着。"_s.arg(bound);
      break;
    case InstanceClaim::Seen::socketGone:
      what = u"正在运行的那个 %1 秒内一直联系不上（它用来接收呼叫的连接文件不见了或者没人在听），窗口没能叫出来。"_s.arg(bound);
      break;
    case InstanceClaim::Seen::windowStuck:
      what = u"正在运行的那个回了话，可它的窗口已经很久没动了，像是卡死了，窗口没能叫出来。"_s;
      break;
  }
  return u"同一个数据文件夹只能开一个 tolvane。"_s + what +
         u"请先切到那个窗口看看；要是它一直没反应，就关掉它（必要时结束它的进程），再打开 tolvane。"_s;
}

}  // namespace q7

#include "single_instance.moc"
