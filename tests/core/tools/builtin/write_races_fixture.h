#pragma once
// The user's folder and a link into a protected folder, side by side, for
// the tests where another program moves folders while Q7 writes: the two
// change places in one renameat2(RENAME_EXCHANGE) call, so the path never
// stops existing. The user's real folder is held open by what it is, so a
// test can read it wherever its name has gone.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "core/platform/held_folder.h"
#include "core/tools/builtin/file_tools.h"
#include "file_tool_fixture.h"
#include "services/fs/local_file_backup_store.h"

namespace q7::test {

using namespace Qt::StringLiterals;

// Clears the moment hook however the test ends.
struct MomentHook {
  explicit MomentHook(std::function<void(WriteMoment)> hook) { setWriteMomentHook(std::move(hook)); }
  ~MomentHook() { setWriteMomentHook({}); }
};

// A second thread exchanging two names at random moments, up to `gap`
// apart, so calls meet none, one or several exchanges anywhere between
// their first look and their last step. Stopping (also when a failed
// assertion leaves the test early) joins the thread.
class ExchangeThread {
 public:
  ExchangeThread(const QString &from, const QString &to, unsigned seed, std::chrono::microseconds gap)
      : from_(QFile::encodeName(from)), to_(QFile::encodeName(to)), thread_([this, seed, gap] {
          std::mt19937 random(seed);
          while (!stop_.load(std::memory_order_relaxed)) {
            if (::renameat2(AT_FDCWD, from_.constData(), AT_FDCWD, to_.constData(), RENAME_EXCHANGE) == 0) ++swaps_;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % gap.count()));
          }
        }) {}
  ~ExchangeThread() { stop(); }
  ExchangeThread(const ExchangeThread &) = delete;
  ExchangeThread &operator=(const ExchangeThread &) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  qint64 exchanges() const { return swaps_; }

 private:
  const QByteArray from_, to_;
  std::atomic<bool> stop_ = false;
  std::atomic<qint64> swaps_ = 0;
  std::thread thread_;
};

// Q7_RACE_TRIES, or `otherwise`.
inline int raceTries(int otherwise) {
  return qEnvironmentVariableIsSet("Q7_RACE_TRIES") ? qEnvironmentVariableIntValue("Q7_RACE_TRIES") : otherwise;
}

class WriteRaces : public filetools::FileToolTest {
 protected:
  void SetUp() override {
    FileToolTest::SetUp();
    shielded = mkdir(u"protected"_s);
    write(u"protected/f.txt"_s, "system\n");
    write(u"protected/victim.conf"_s, "system\n");
    mkdir(u"proj/sub"_s);
    bait = link(shielded, u"proj/bait"_s);
    sub = at(u"proj/sub"_s);
    // The real folder followed by what it is, wherever its name goes.
    realFolder = ::open(QFile::encodeName(sub).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(realFolder, 0);
    policy = std::make_shared<FilePolicy>(QStringList{shielded}, PathStyle::posix);
    for (const auto &tool : fileTools(backups, resolver, policy)) tools.insert(tool->name(), tool);
    protectedBefore = protectedState();
  }
  void TearDown() override {
    if (realFolder >= 0) ::close(realFolder);
  }

  ToolResult run(const QString &name, Json arguments) { return call(*tools.value(name), std::move(arguments)); }

  // The exchange from a second thread; the folder is put back when it
  // stops (the object first, so its thread is joined before).
  struct Race {
    ExchangeThread thread;
    const WriteRaces &owner;
    ~Race() { finish(); }
    void finish() {
      thread.stop();
      if (owner.exchanged()) owner.exchange();
    }
  };
  std::unique_ptr<Race> race(unsigned seed, std::chrono::microseconds gap) const {
    return std::unique_ptr<Race>(new Race{ExchangeThread(sub, bait, seed, gap), *this});
  }

  // The user's folder and the link into the protected one change places.
  void exchange() const {
    ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(sub).constData(), AT_FDCWD, QFile::encodeName(bait).constData(),
                          RENAME_EXCHANGE),
              0);
  }
  bool exchanged() const { return QFileInfo(sub).isSymbolicLink(); }

  // Every name in the protected folder (and below) with its bytes.
  QStringList protectedState() const {
    QStringList state;
    QDirIterator it(shielded, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile file(path);
      state << path + u'=' + (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : u"<folder>"_s);
    }
    state.sort();
    return state;
  }
  // The bytes of `name` in the user's real folder, wherever it is now.
  QByteArray inRealFolder(const QString &name) const {
    const int fd = ::openat(realFolder, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    return file.readAll();
  }

  QString shielded, bait, sub;
  int realFolder = -1;
  QStringList protectedBefore;
  std::shared_ptr<FileBackupStore> backups = std::make_shared<LocalFileBackupStore>(at(u"backups"_s));
  QHash<QString, std::shared_ptr<Q7Tool>> tools;
};

}  // namespace q7::test
