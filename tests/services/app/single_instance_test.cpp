#include "services/app/single_instance.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    EXPECT_EQ(shown, start);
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

TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerIsSaidToBeRunningElsewhere) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  FolderLock silent(folder(), FolderLock::Wait::no);
  ASSERT_TRUE(silent.held());
  InstanceClaim claim = await(claimDataFolder(folder()));
  EXPECT_EQ(claim.outcome, Outcome::heldElsewhere);
  EXPECT_FALSE(claim.holder);
  EXPECT_FALSE(alreadyRunningText().isEmpty());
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
  EXPECT_EQ(shown, 1);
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
