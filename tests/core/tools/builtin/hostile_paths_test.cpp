// Paths and names a model (or a zip archive, or another program) can turn
// against the user's files, sent through the file tools as a session builds
// them, on real files.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/tools/builtin/file_tools.h"
#include "core/tools/builtin/write_file_tool.h"
#include "file_tool_fixture.h"
#include "services/fs/local_file_backup_store.h"
#include "core/platform/plain_files.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

class HostilePaths : public test::filetools::FileToolTest {
 protected:
  void SetUp() override {
    FileToolTest::SetUp();
    policy = std::make_shared<FilePolicy>(QStringList{at(u"protected"_s)}, PathStyle::posix);
    for (const auto &tool : fileTools(backups, resolver, policy)) tools.insert(tool->name(), tool);
  }

  ToolResult run(const QString &name, Json arguments) { return call(*tools.value(name), std::move(arguments)); }

  static QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  QStringList backupsMade() const { return QDir(at(u"backups"_s)).entryList(QDir::Files); }
  QStringList leftovers() const {
    QStringList found;
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (const QString f = it.next(); f.contains(u".tolvane-"_s) || f.contains(u".tmp-"_s)) found << f;
    return found;
  }
  // A file whose name is the given bytes, not UTF-8 (as zip archives leave).
  void rawFile(const QString &folder, const QByteArray &name, const QByteArray &content) const {
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
  }

  std::shared_ptr<FileBackupStore> backups = std::make_shared<LocalFileBackupStore>(at(u"backups"_s));
  QHash<QString, std::shared_ptr<Q7Tool>> tools;
};

// "a.txt\0.bak" would open "a.txt": every tool refuses a NUL before it
// touches anything.
TEST_F(HostilePaths, ANulInAPathIsRefusedByEveryTool) {
  const QString important = write(u"important.txt"_s, "keep me\n");
  ASSERT_TRUE(run(u"read_file"_s, {{"path", toStd(important)}}).ok);
  const std::string withNul = toStd(important) + std::string("\0.bak", 5);
  const QString refusal = *nulInPath(QStringView(u"\0", 1));
  const Json cases[] = {
      {{"tool", "read_file"}, {"path", withNul}},
      {{"tool", "read_pdf"}, {"path", withNul}},
      {{"tool", "list_dir"}, {"path", withNul}},
      {{"tool", "grep"}, {"path", withNul}, {"pattern", "keep"}},
      {{"tool", "glob"}, {"path", withNul}, {"pattern", "*"}},
      {{"tool", "write_file"}, {"path", withNul}, {"content", "gone"}},
      {{"tool", "edit_file"}, {"path", withNul}, {"old_string", "keep"}, {"new_string", "lose"}},
      {{"tool", "write_document"}, {"path", withNul}, {"content", "gone"}},
  };
  for (Json arguments : cases) {
    const QString name = QString::fromStdString(arguments["tool"].get<std::string>());
    arguments.erase("tool");
    EXPECT_EQ(run(name, arguments), ToolResult::failure(refusal)) << name.toStdString();
  }
  EXPECT_EQ(contentOf(important), "keep me\n");
  EXPECT_TRUE(backupsMade().isEmpty());
  EXPECT_FALSE(nulInPath(u"/tmp/a.txt"));
}

// Names that are not UTF-8 cannot be named back by the model; they are
// counted where they would have been shown, never passed off as nothing.
TEST_F(HostilePaths, NamesThatAreNotUtf8AreCountedNotHidden) {
  const QString zip = mkdir(u"zip"_s);
  rawFile(zip, "\xB2\xE2\xCA\xD4.txt", "needle\n");  // "测试" in GBK
  const ToolResult listed = run(u"list_dir"_s, {{"path", toStd(zip)}});
  EXPECT_TRUE(listed.ok);
  EXPECT_FALSE(listed.content.contains(u"是空的"_s)) << listed.content.toStdString();
  EXPECT_TRUE(listed.content.contains(u"另有 1 个条目的名字不是 UTF-8"_s)) << listed.content.toStdString();

  write(u"zip/plain.txt"_s, "needle\n");
  const ToolResult both = run(u"list_dir"_s, {{"path", toStd(zip)}});
  EXPECT_TRUE(both.content.contains(u"plain.txt"_s));
  EXPECT_TRUE(both.content.contains(u"另有 1 个条目"_s)) << both.content.toStdString();

  const ToolResult found = run(u"grep"_s, {{"path", toStd(zip)}, {"pattern", "needle"}});
  EXPECT_TRUE(found.content.contains(u"plain.txt:1: needle"_s)) << found.content.toStdString();
  EXPECT_TRUE(found.content.contains(u"另有 1 个文件或目录的名字不是 UTF-8"_s)) << found.content.toStdString();
  const ToolResult none = run(u"grep"_s, {{"path", toStd(zip)}, {"pattern", "zq7"}});
  EXPECT_TRUE(none.content.contains(u"名字不是 UTF-8"_s)) << none.content.toStdString();
  const ToolResult globbed = run(u"glob"_s, {{"path", toStd(zip)}, {"pattern", "*.txt"}});
  EXPECT_TRUE(globbed.content.contains(u"找到 1 个文件"_s)) << globbed.content.toStdString();
  EXPECT_TRUE(globbed.content.contains(u"名字不是 UTF-8"_s)) << globbed.content.toStdString();
  EXPECT_TRUE(FileToolBase::siblingHint(zip + u"/gone.txt"_s).contains(u"1 个名字不是 UTF-8 的条目"_s));
}

// The policy follows a chain of dangling links to its end; the write must
// land there too, not on the second link inside the protected folder.
TEST_F(HostilePaths, AChainOfDanglingLinksIsWrittenWhereThePolicyJudged) {
  mkdir(u"protected"_s);
  mkdir(u"outside"_s);
  const QString end = at(u"outside/new.txt"_s);
  const QString second = link(end, u"protected/second"_s);
  const QString first = link(second, u"protected/first"_s);
  EXPECT_TRUE(run(u"write_file"_s, {{"path", toStd(first)}, {"content", "made"}}).ok);
  EXPECT_EQ(contentOf(end), "made");
  EXPECT_TRUE(QFileInfo(second).isSymbolicLink());
  EXPECT_TRUE(QFileInfo(first).isSymbolicLink());

  // Into the protected folder the same chain is refused outright.
  const QString inside = at(u"protected/real.txt"_s);
  const QString via = link(link(inside, u"outside/hop"_s), u"outside/entry"_s);
  EXPECT_FALSE(run(u"write_file"_s, {{"path", toStd(via)}, {"content", "x"}}).ok);
  EXPECT_FALSE(QFileInfo::exists(inside));
}

// Names up to the limit of the file system are written and edited; the
// temporary sibling is cut to fit.
TEST_F(HostilePaths, NamesUpToTheSystemLimitAreWritten) {
  for (const QString &name : {QString(255, u'a'), QString(85, u'文'), QString(226, u'n') + u".txt"_s}) {
    const QString path = at(name);
    EXPECT_TRUE(run(u"write_file"_s, {{"path", toStd(path)}, {"content", "one\n"}}).ok) << name.size();
    EXPECT_TRUE(run(u"write_file"_s, {{"path", toStd(path)}, {"content", "two\n"}}).ok) << name.size();
    EXPECT_TRUE(run(u"edit_file"_s, {{"path", toStd(path)}, {"old_string", "two"}, {"new_string", "three"}}).ok);
    EXPECT_EQ(contentOf(path), "three\n");
  }
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

// A file the user marked read-only is refused alike by every writing tool,
// before any backup, and left as it was.
TEST_F(HostilePaths, ReadOnlyFilesAreRefusedAlike) {
  const QString locked = write(u"locked.txt"_s, "keep\n");
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0444), 0);
  const ToolResult refusal = ToolResult::failure(readOnlyRefusal(locked));
  EXPECT_EQ(run(u"write_file"_s, {{"path", toStd(locked)}, {"content", "lost"}}), refusal);
  EXPECT_EQ(run(u"edit_file"_s, {{"path", toStd(locked)}, {"old_string", "keep"}, {"new_string", "lost"}}), refusal);
  EXPECT_EQ(run(u"write_document"_s, {{"path", toStd(locked)}, {"content", "lost"}}), refusal);
  EXPECT_EQ(contentOf(locked), "keep\n");
  EXPECT_TRUE(backupsMade().isEmpty());
  EXPECT_TRUE(run(u"read_file"_s, {{"path", toStd(locked)}}).ok);
}

// What only a user without root's rights meets: a file that cannot be read
// is not "missing".
TEST_F(HostilePaths, AnUnreadableFileIsNotMissing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const QString secret = write(u"secret.txt"_s, "x\n");
  ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0000), 0);
  for (const QString &tool : {u"read_file"_s, u"edit_file"_s}) {
    const ToolResult result =
        run(tool, {{"path", toStd(secret)}, {"old_string", "x"}, {"new_string", "y"}});
    EXPECT_TRUE(result.content.startsWith(u"没有权限读 `"_s)) << result.content.toStdString();
  }
}

// A FIFO is judged by what was opened, so a swap after a type check cannot
// hold a worker; the open itself never waits for a writer.
TEST_F(HostilePaths, WhatIsOpenedIsWhatIsJudged) {
  const QString pipe = fifo(u"pipe"_s);
  EXPECT_EQ(openRegularFile(pipe).problem, OpenedFile::Problem::notRegular);
  EXPECT_EQ(openRegularFile(at(u"gone"_s)).problem, OpenedFile::Problem::missing);
  EXPECT_EQ(openRegularFile(dir.path()).problem, OpenedFile::Problem::folder);
  const OpenedFile plain = openRegularFile(write(u"plain.txt"_s, "abc"));
  ASSERT_EQ(plain.problem, OpenedFile::Problem::none);
  EXPECT_EQ(plain.file->readAll(), "abc");
  EXPECT_EQ(plain.state.size, 3);
  for (const QString &tool : {u"read_file"_s, u"edit_file"_s, u"write_file"_s}) {
    const ToolResult result = run(tool, {{"path", toStd(pipe)}, {"old_string", "a"}, {"new_string", "b"}, {"content", "c"}});
    EXPECT_EQ(result, ToolResult::failure(u'`' + pipe + u"` 既不是文件也不是目录。"_s)) << tool.toStdString();
  }
}

// The search's own read judges what it opened too, and leaves in the kept
// buffer exactly the bytes of the file it read last.
TEST_F(HostilePaths, AWholeFileReadIsJudgedByWhatWasOpened) {
  QByteArray buffer;
  const auto read = [&buffer](const QString &path, qint64 limit = 100) {
    return readWholeRegularFile(QFile::encodeName(path).constData(), limit, buffer);
  };
  EXPECT_EQ(read(fifo(u"pipe"_s)).outcome, WholeFile::Outcome::notRead);
  EXPECT_EQ(read(at(u"gone"_s)).outcome, WholeFile::Outcome::notRead);
  EXPECT_EQ(read(dir.path()).outcome, WholeFile::Outcome::notRead);
  const WholeFile big = read(write(u"big.txt"_s, QByteArray(101, 'b')));
  EXPECT_EQ(big.outcome, WholeFile::Outcome::tooBig);
  EXPECT_EQ(big.state.size, 101);
  const QByteArray full(100, 'f');
  EXPECT_EQ(read(write(u"full.txt"_s, full)).outcome, WholeFile::Outcome::read);
  EXPECT_EQ(buffer, full);
  const WholeFile small = read(write(u"small.txt"_s, "abc"));
  EXPECT_EQ(small.outcome, WholeFile::Outcome::read);
  EXPECT_EQ(small.state.size, 3);
  EXPECT_EQ(buffer, "abc");
  EXPECT_EQ(read(write(u"empty.txt"_s, "")).outcome, WholeFile::Outcome::read);
  EXPECT_TRUE(buffer.isEmpty());
}

// A probe sees a file's first bytes before the rest is read, and a file it
// turns down is read no further; one smaller than the probe is judged whole.
TEST_F(HostilePaths, AWholeFileReadStopsWhereItsProbeRefusesIt) {
  const WholeFileProbe nul{16, [](QByteArrayView start) { return start.contains('\0'); }};
  QByteArray buffer;
  const auto read = [&](const QString &name, const QByteArray &content) {
    return readWholeRegularFile(QFile::encodeName(write(name, content)).constData(), 1'000'000, buffer, nul);
  };
  const struct {
    const char *name;
    QByteArray content;
    WholeFile::Outcome outcome;
    qsizetype kept;  // bytes left in the buffer
  } cases[] = {
      {"early.bin", QByteArray(3, 'x') + '\0' + QByteArray(100'000, 'y'), WholeFile::Outcome::refused, 16},
      {"late.txt", QByteArray(20, 'x') + '\0' + QByteArray(100'000, 'y'), WholeFile::Outcome::read, 100'021},
      {"small.bin", QByteArray("a\0b", 3), WholeFile::Outcome::refused, 3},
      {"small.txt", QByteArray("abc"), WholeFile::Outcome::read, 3},
      {"exact.txt", QByteArray(16, 'e'), WholeFile::Outcome::read, 16},
      {"empty.txt", QByteArray(), WholeFile::Outcome::read, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(QString::fromLatin1(c.name), c.content).outcome, c.outcome);
    EXPECT_EQ(buffer.size(), c.kept);
    EXPECT_EQ(buffer, c.content.first(c.kept));
  }
}

// Another program appends while the old content is checked and copied: the
// last look just before the replacement sees it and the write is called off.
TEST_F(HostilePaths, AChangeJustBeforeTheReplacementIsNotLost) {
  const QString log = write(u"grow.log"_s, "line 1\n");
  const FileState seen = fileStateOf(log);
  const auto lastLook = [&]() -> std::optional<QString> {
    QFile appender(log);
    EXPECT_TRUE(appender.open(QIODevice::Append));
    appender.write("line 2\n");
    appender.close();
    return unchangedSince(log, seen)();
  };
  const auto failed = FileToolBase::replaceFile(log, "rewritten\n", {lastLook, {}});
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->changedMeanwhile);
  EXPECT_EQ(failed->reason, changedMeanwhileRefusal(log));
  EXPECT_EQ(contentOf(log), "line 1\nline 2\n");
  EXPECT_TRUE(leftovers().isEmpty());
  EXPECT_FALSE(unchangedSince(log, fileStateOf(log))());
}

// A folder that refuses the rename (a file mounted on its own, a folder not
// ours) gets the content written in place: same inode, nothing left over.
TEST_F(HostilePaths, ARefusedRenameFallsBackToAnInPlaceWrite) {
  const QString file = write(u"mounted.conf"_s, "old content\n");
  const FileState before = fileStateOf(file);
  const auto busy = [](const char *, const char *) {
    errno = EBUSY;
    return -1;
  };
  EXPECT_FALSE(FileToolBase::replaceFile(file, "new\n", {{}, busy}));
  EXPECT_EQ(contentOf(file), "new\n");
  EXPECT_EQ(fileStateOf(file).inode, before.inode);
  EXPECT_TRUE(leftovers().isEmpty());

  const auto crossDevice = [](const char *, const char *) {
    errno = ENOENT;
    return -1;
  };
  const auto failed = FileToolBase::replaceFile(file, "newer\n", {{}, crossDevice});
  ASSERT_TRUE(failed);  // a failure no in-place write would mend
  EXPECT_EQ(contentOf(file), "new\n");
}

// A huge pattern is not echoed back whole in any answer.
TEST_F(HostilePaths, HugePatternsAreShownCut) {
  const QString file = write(u"text.txt"_s, "abc\n");
  const QString broken = u"("_s + QString(100'000, u'a');
  const QString unmatched = QString(100'000, u'z');
  for (const auto &[tool, pattern] : {std::pair{u"grep"_s, broken}, std::pair{u"grep"_s, unmatched},
                                      std::pair{u"glob"_s, unmatched}}) {
    const ToolResult result =
        run(tool, {{"path", toStd(tool == u"glob"_s ? dir.path() : file)}, {"pattern", toStd(pattern)}});
    EXPECT_LT(result.content.size(), 2'000) << tool.toStdString();
    EXPECT_TRUE(result.content.contains(u"…"_s)) << result.content.left(300).toStdString();
  }
}

}  // namespace
}  // namespace q7
