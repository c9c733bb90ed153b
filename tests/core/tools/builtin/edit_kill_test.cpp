// edit_file killed with SIGKILL while it works on a large file, at ten
// moments told by what the disk shows (before the edit, while the backup
// is copied, while the new file is written, after the rename): the file is
// always the old content or the new, never a file cut short. The file is
// 16 MiB; Q7_EDIT_KILL_MIB sets another size (60 for the full run).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include "services/fs/leftover_temporaries.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

QByteArray contentOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

quint64 inodeOf(const QString &path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// The largest file in `folder` whose name holds `part`, -1 when none.
qint64 largest(const QString &folder, const QString &part) {
  qint64 size = -1;
  for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
    if (entry.fileName().contains(part)) size = std::max(size, entry.size());
  return size;
}

TEST(EditKill, AKilledEditLeavesTheOldContentOrTheNew) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(u"work"_s);
  const QString backups = dir.filePath(u"backups"_s);
  const QString list = dir.filePath(u"temporary-folders"_s);
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + u"/big.log"_s;
  const QByteArray line = "an ordinary line of a large log, 日志\n";
  const qint64 mib = qEnvironmentVariableIsSet("Q7_EDIT_KILL_MIB") ? qEnvironmentVariableIntValue("Q7_EDIT_KILL_MIB") : 16;
  QByteArray original;
  original.reserve((mib + 1) << 20);
  while (original.size() < (mib << 20) / 2) original += line;
  original += "the one marked line\n";
  while (original.size() < (mib << 20)) original += line;
  const QByteArray edited = QByteArray(original).replace("the one marked line", "the one changed line");
  const qint64 size = original.size();

  struct Moment {
    const char *name;
    std::function<bool(quint64 inode)> reached;
  };
  const auto temporary = [&folder](qint64 atLeast) { return largest(folder, u".q7tmp-"_s) >= atLeast; };
  const Moment moments[] = {
      {"before the call", [](quint64) { return true; }},
      {"backup begun", [&](quint64) { return largest(backups, u".bak"_s) >= 0; }},
      {"backup half copied", [&](quint64) { return largest(backups, u".bak"_s) >= size / 2; }},
      {"new file made", [&](quint64) { return temporary(0); }},
      {"new file a fifth written", [&](quint64) { return temporary(size / 5); }},
      {"new file two fifths written", [&](quint64) { return temporary(size * 2 / 5); }},
      {"new file three fifths written", [&](quint64) { return temporary(size * 3 / 5); }},
      {"new file four fifths written", [&](quint64) { return temporary(size * 4 / 5); }},
      {"new file whole", [&](quint64) { return temporary(size + 1); }},
      {"renamed", [&](quint64 inode) { return inodeOf(path) != 0 && inodeOf(path) != inode; }},
  };
  int caught = 0;  // moments met while the edit still ran, not after it
  for (const Moment &moment : moments) {
    SCOPED_TRACE(moment.name);
    QDir(backups).removeRecursively();
    for (const QFileInfo &left : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
      if (left.fileName() != u"big.log"_s) QFile::remove(left.filePath());
    {
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(out.write(original), size);
    }
    const quint64 inode = inodeOf(path);

    QProcess editor;
    editor.start(test::helperProgram(u"edit_file_host"_s), {path, backups, list});
    ASSERT_TRUE(editor.waitForStarted(30'000));
    while (!editor.canReadLine()) ASSERT_TRUE(editor.waitForReadyRead(120'000)) << "the editor never got ready";
    ASSERT_EQ(editor.readLine(), "ready\n");
    // Watched as closely as the machine allows: the moment is told by the
    // disk, and the editor's answer marks the end of the edit.
    bool answered = false;
    while (!moment.reached(inode)) {
      if (editor.bytesAvailable() > 0 || editor.waitForReadyRead(0)) {
        answered = true;
        break;
      }
      ASSERT_EQ(editor.state(), QProcess::Running) << editor.readAllStandardError().toStdString();
      std::this_thread::yield();
    }
    editor.kill();
    ASSERT_TRUE(editor.waitForFinished(30'000));
    if (!answered) ++caught;
    const QByteArray left = contentOf(path);
    EXPECT_TRUE(left == original || left == edited) << "left " << left.size() << " bytes of " << size;
    std::printf("%s: %s, the file %s\n", moment.name, answered ? "after the answer" : "caught",
                left == original ? "old" : left == edited ? "new" : "cut short");

    // A start some minutes later removes what the kill left, in the folder
    // of the file and in the backups alike, and nothing else.
    QStringList kept;
    for (const QString &where : {folder, backups}) {
      for (const QFileInfo &entry : QDir(where).entryInfoList(QDir::Files | QDir::Hidden)) {
        const timespec then{::time(nullptr) - 600, 0};
        const timespec times[2] = {then, then};
        ::utimensat(AT_FDCWD, QFile::encodeName(entry.filePath()).constData(), times, 0);
        if (!entry.fileName().contains(u".q7tmp-"_s)) kept << entry.filePath();
      }
    }
    std::make_shared<TemporaryFolderList>(list, std::make_shared<const FilePolicy>(FilePolicy::standard({})))->sweep();
    QStringList after;
    for (const QString &where : {folder, backups})
      for (const QFileInfo &entry : QDir(where).entryInfoList(QDir::Files | QDir::Hidden)) after << entry.filePath();
    kept.sort();
    after.sort();
    EXPECT_EQ(after, kept);
    EXPECT_EQ(contentOf(path), left);
  }
  // Most moments lie inside the edit; a busy machine may let a few pass.
  EXPECT_GE(caught, 6);
}

}  // namespace
}  // namespace q7
