#include "services/app/single_instance.h"

#include <QDir>
#include <QDirIterator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QThread>

#include <QCoro/QCoroTask>

#include <QElapsedTimer>
#include <QLocalServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <latch>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/platform/folder_lock.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;
using Outcome = InstanceClaim::Outcome;

// Every entry under the folder with its size and change time: what a start
// that must not touch the folder is held to.
QStringList folderState(const QString &folder) {
  QStringList state;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    state.append(u"%1 %2 %3"_s.arg(info.filePath()).arg(info.size()).arg(
        info.lastModified().toMSecsSinceEpoch()));
  }
  state.sort();
  return state;
}

ino_t inodeOf(const QString &path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Binds a socket at path and closes it: the file stays with no listener.
bool leaveSocketFile(const QString &path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  std::memcpy(address.sun_path, name.constData(), std::min<size_t>(name.size(), sizeof address.sun_path - 1));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString folder() const { return dir.filePath(u"data"_s); }

  QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, TheFirstStartHoldsTheFolderAndALaterOneHandsOver) {
  InstanceClaim first = await(claimDataFolder(folder()));
  ASSERT_EQ(first.outcome, Outcome::ours);
  ASSERT_TRUE(first.holder);
  EXPECT_TRUE(first.holder->listening());
  EXPECT_TRUE(QFileInfo(folder()).isDir());
  int shown = 0;
  QObject::connect(first.holder.get(), &InstanceHolder::showRequested, [&shown] { ++shown; });
  const QStringList before = folderState(folder());

  for (int start = 1; start <= 2; ++start) {
    InstanceClaim later = await(claimDataFolder(folder()));
    EXPECT_EQ(later.outcome, Outcome::handedOver);
    EXPECT_FALSE(later.holder);
    // The request reaches the window's thread after the answer has left.
    EXPECT_TRUE(pumpUntil([&] { return shown == start; }));
  }
  EXPECT_EQ(folderState(folder()), before);

  // Once the first lets go, the next start holds the folder, over the
  // socket the first left behind.
  first.holder.reset();
  InstanceClaim next = await(claimDataFolder(folder()));
  EXPECT_EQ(next.outcome, Outcome::ours);
  ASSERT_TRUE(next.holder);
  EXPECT_TRUE(next.holder->listening());
}

// A start that holds the folder ends before it listens (killed: the system
// drops its lock, its socket file stays) while a later start asks for it:
// the later start takes the lock once it is free and holds the folder,
// rather than waiting out its bound and saying nobody answers.
TEST_F(SingleInstanceTest, ALaterStartTakesTheFolderOnceTheHolderThatNeverListenedEnds) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  auto dying = std::make_unique<FolderLock>(folder(), FolderLock::Wait::no);
  ASSERT_TRUE(dying->held());
  ASSERT_TRUE(leaveSocketFile(instanceSocketPath(folder())));
  // Runs once the later start has found the lock taken and waits.
  QTimer::singleShot(0, [&dying] { dying.reset(); });
  InstanceClaim claim = await(claimDataFolder(folder()));
  EXPECT_EQ(claim.outcome, Outcome::ours);
  ASSERT_TRUE(claim.holder);
  EXPECT_TRUE(claim.holder->listening());
}

// The folder held by a start with no socket, and by one that takes the
// connection and never answers (a stopped or hung window): either way the
// later start says the running one does not answer, names what it saw, and
// says it well before a patient wait (20 s) would have ended.
TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerIsSaidToBeRunningButNotAnswering) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  FolderLock silent(folder(), FolderLock::Wait::no);
  ASSERT_TRUE(silent.held());
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "accepts and says nothing" : "no socket");
    const InstanceClaim::Seen seen = listening ? InstanceClaim::Seen::silent : InstanceClaim::Seen::socketGone;
    QLocalServer mute;
    QList<QLocalSocket *> taken;
    if (listening) {
      ASSERT_TRUE(mute.listen(instanceSocketPath(folder()))) << mute.errorString().toStdString();
      QObject::connect(&mute, &QLocalServer::newConnection, [&] {
        while (QLocalSocket *socket = mute.nextPendingConnection()) taken.append(socket);
      });
    }
    QElapsedTimer took;
    took.start();
    // The limit is what is checked here: the later start gives up on its
    // own bound (3 s of the wall clock, whatever the load), not on a
    // patient wait.
    InstanceClaim claim = await(claimDataFolder(folder()), 12'000);
    std::cout << "answered after " << took.elapsed() << " ms\n";
    EXPECT_EQ(claim.outcome, Outcome::notAnswering);
    EXPECT_EQ(claim.seen, seen);
    EXPECT_FALSE(claim.holder);
    if (listening) EXPECT_EQ(taken.size(), 1) << "the later start never reached the holder";
  }
  struct Said {
    InstanceClaim::Seen seen;
    QString words;
  };
  for (const Said &said : {Said{InstanceClaim::Seen::silent, u"3 秒内没有回应"_s},
                           Said{InstanceClaim::Seen::socketGone, u"连接文件不见了"_s},
                           Said{InstanceClaim::Seen::windowStuck, u"窗口已经很久没动了"_s}}) {
    EXPECT_TRUE(notAnsweringText(said.seen).contains(said.words)) << notAnsweringText(said.seen).toStdString();
  }
}

// After a kill -9 the dead start's socket file is still there: ten starts
// at once meet it, one takes the folder, and the other nine keep asking
// until it listens, each handing over to it. Exactly one window, every
// round.
TEST_F(SingleInstanceTest, TenStartsAtOnceAfterAKilledOneGiveOneWindow) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  const QString socketPath = instanceSocketPath(folder());
  constexpr int kStarts = 10;
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    QFile::remove(socketPath);
    ASSERT_TRUE(leaveSocketFile(socketPath));
    std::atomic<int> ours{0};
    std::atomic<int> handedOver{0};
    std::atomic<int> refused{0};
    // Each start keeps what it got until every start has its answer, as
    // the processes would.
    std::latch answered(kStarts);
    std::latch release(1);
    std::vector<std::unique_ptr<QThread>> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back(QThread::create([&] {
        InstanceClaim claim = QCoro::waitFor(claimDataFolder(folder()));
        if (claim.holder) {
          ++ours;
        } else if (claim.outcome == Outcome::handedOver) {
          ++handedOver;
        } else {
          ++refused;
        }
        answered.count_down();
        // The holder's thread turns its loop, so the requests reach it.
        while (!release.try_wait()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      }));
      starts.back()->start();
    }
    answered.wait();
    EXPECT_EQ(ours.load(), 1);
    EXPECT_EQ(handedOver.load(), kStarts - 1);
    EXPECT_EQ(refused.load(), 0);
    release.count_down();
    for (auto &start : starts) ASSERT_TRUE(start->wait(30'000));
  }
}

// Every path to the folder, a link to it included, reaches the start that
// holds it.
TEST_F(SingleInstanceTest, AStartThroughALinkToTheFolderHandsOver) {
  InstanceClaim first = await(claimDataFolder(folder()));
  ASSERT_EQ(first.outcome, Outcome::ours);
  int shown = 0;
  QObject::connect(first.holder.get(), &InstanceHolder::showRequested, [&shown] { ++shown; });
  const QString link = dir.filePath(u"link"_s);
  ASSERT_TRUE(QFile::link(folder(), link));
  for (const QString &path : {link, link + u"/"_s, dir.filePath(u"link/../data"_s)}) {
    SCOPED_TRACE(path.toStdString());
    InstanceClaim later = await(claimDataFolder(path));
    EXPECT_EQ(later.outcome, Outcome::handedOver);
  }
  EXPECT_TRUE(pumpUntil([&] { return shown == 3; }));
}

// A data folder the lock cannot be taken on (here a file in its place; a
// file system without flock answers the same way): the start goes on, but
// hands over to a start already answering there, and never removes a socket
// it did not make, live or left over.
TEST_F(SingleInstanceTest, WithoutALockAStartLeavesOtherSocketsAlone) {
  const QString unlockable = dir.filePath(u"plain-file"_s);
  {
    QFile file(unlockable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_FALSE(FolderLock(unlockable, FolderLock::Wait::no).error().isEmpty());
  const QString socketPath = instanceSocketPath(unlockable);
  ASSERT_FALSE(socketPath.isEmpty());

  InstanceClaim first = await(claimDataFolder(unlockable));
  ASSERT_EQ(first.outcome, Outcome::ours);
  ASSERT_TRUE(first.holder && first.holder->listening());
  const ino_t live = inodeOf(socketPath);
  InstanceClaim second = await(claimDataFolder(unlockable));
  EXPECT_EQ(second.outcome, Outcome::handedOver);
  EXPECT_EQ(inodeOf(socketPath), live);
  first.holder.reset();

  // A socket nobody listens on any more, as a killed start leaves it.
  ASSERT_TRUE(leaveSocketFile(socketPath));
  const ino_t leftover = inodeOf(socketPath);
  ASSERT_NE(leftover, ino_t(0));
  InstanceClaim third = await(claimDataFolder(unlockable));
  EXPECT_EQ(third.outcome, Outcome::ours);
  ASSERT_TRUE(third.holder);
  EXPECT_FALSE(third.holder->listening());
  third.holder.reset();
  EXPECT_EQ(inodeOf(socketPath), leftover);
}

// The window's thread stalls (as it does while a software renderer compiles
// its shaders) longer than a later start waits: the start is still answered
// at once and the window comes back once the thread is free. A thread that
// has not turned for longer than the holder's limit is taken for hung: the
// later start hears no answer and says so.
TEST_F(SingleInstanceTest, AStalledWindowIsAnsweredAndAStuckOneIsNot) {
  using namespace std::chrono_literals;
  struct Case {
    const char *name;
    std::chrono::milliseconds stuckAfter;
    std::chrono::milliseconds askAfter;
    Outcome expected;
  };
  for (const Case &c : {Case{"stalled past the later start's wait", 20s, 200ms, Outcome::handedOver},
                        Case{"stuck past the holder's limit", 1s, 2500ms, Outcome::notAnswering}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir().mkpath(folder()));
    InstanceHolder holder(std::make_unique<FolderLock>(folder(), FolderLock::Wait::no), instanceSocketPath(folder()),
                          c.stuckAfter);
    ASSERT_TRUE(holder.listening());
    int shown = 0;
    QObject::connect(&holder, &InstanceHolder::showRequested, [&shown] { ++shown; });

    std::atomic<int> outcome{-1};
    std::atomic<int> seen{-1};
    std::unique_ptr<QThread> later(QThread::create([&] {
      std::this_thread::sleep_for(c.askAfter);
      const InstanceClaim claim = QCoro::waitFor(claimDataFolder(folder()));
      seen = static_cast<int>(claim.seen);
      outcome = static_cast<int>(claim.outcome);
    }));
    later->start();
    // This thread turns no event loop meanwhile, as a stalled window's.
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(later->wait(30'000));
    EXPECT_EQ(outcome.load(), static_cast<int>(c.expected));
    if (c.expected == Outcome::handedOver) {
      EXPECT_TRUE(pumpUntil([&] { return shown == 1; }));
    } else {
      EXPECT_EQ(seen.load(), static_cast<int>(InstanceClaim::Seen::windowStuck));
      QCoreApplication::processEvents();
      EXPECT_EQ(shown, 0);
    }
  }
}

// Whatever a stranger sends on the socket, no window is asked for, and the
// holder still answers a start of ours afterwards.
TEST_F(SingleInstanceTest, OnlyTheOneRequestShowsTheWindow) {
  InstanceClaim first = await(claimDataFolder(folder()));
  ASSERT_TRUE(first.holder && first.holder->listening());
  int shown = 0;
  QObject::connect(first.holder.get(), &InstanceHolder::showRequested, [&shown] { ++shown; });
  for (const QByteArray &sent : {QByteArray("quit\n"), QByteArray(4096, 's'), QByteArray("show"),
                                 QByteArray("show\nshow\n") + QByteArray(100, 'x')}) {
    SCOPED_TRACE(sent.left(16).toStdString());
    QLocalSocket stranger;
    stranger.connectToServer(instanceSocketPath(folder()));
    ASSERT_TRUE(stranger.waitForConnected(10'000));
    stranger.write(sent);
    stranger.flush();
    if (sent.startsWith("show\n")) {
      EXPECT_TRUE(pumpUntil([&] { return shown == 1; }));
      shown = 0;
      continue;
    }
    // An unfinished line waits; the holder lets the others go.
    if (!sent.endsWith('\n') && sent.size() < 64) continue;
    EXPECT_TRUE(pumpUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(shown, 0);
  }
  InstanceClaim later = await(claimDataFolder(folder()));
  EXPECT_EQ(later.outcome, Outcome::handedOver);
  EXPECT_TRUE(pumpUntil([&] { return shown == 1; }));
}

TEST_F(SingleInstanceTest, TheSocketLiesInAPrivateFolderNamedAfterTheDataFolder) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  const QString path = instanceSocketPath(folder());
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(instanceSocketPath(folder() + u"/"_s), path);
  EXPECT_NE(instanceSocketPath(dir.filePath(u"other"_s)), path);
  EXPECT_LT(QFile::encodeName(path).size(), 108);
  const QFileInfo place(QFileInfo(path).absolutePath());
  EXPECT_EQ(place.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                   QFile::WriteOther | QFile::ExeOther),
            QFile::Permissions{});
}

}  // namespace
}  // namespace q7
