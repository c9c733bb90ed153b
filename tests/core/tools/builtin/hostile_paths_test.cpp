// Paths and names a model (or a zip archive, or another program) can turn
// against the user's files, sent through the file tools as a session builds
// them, on real files.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "core/tools/builtin/file_tools.h"
#include "core/files/file_write.h"
#include "file_tool_fixture.h"
#include "services/fs/local_file_backup_store.h"
#include "core/platform/held_folder.h"
#include "core/platform/plain_files.h"
#include "core/util/file_names.h"
#include "support/outside_programs.h"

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
      if (const QString f = it.next(); f.contains(u".q7tmp-"_s)) found << f;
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

// The race itself, through the tools as a session calls them: a second
// thread makes a dangling link into the protected folder at the path while
// the call runs. Its delays step through two lengths of an undisturbed call
// (measured first), so over 200 runs the link lands before the check, in
// each step between check and rename, and after the write. Whatever the
// moment, nothing lands in the protected folder, and the answer says what
// happened: refused, or written where the path itself is.
TEST_F(HostilePaths, TheLinkRaceNeverWritesIntoTheProtectedFolder) {
  const QString shielded = mkdir(u"protected"_s);
  mkdir(u"race"_s);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(u"write_file"_s, {{"path", toStd(at(u"race/warm.txt"_s))}, {"content", "warm"}}).ok);
  const auto span = std::chrono::steady_clock::now() - started;

  QHash<QString, int> outcomes;
  for (int i = 0; i < 200; ++i) {
    const QString tool = i % 2 == 0 ? u"write_file"_s : u"write_document"_s;
    const QString path = at(u"race/new-"_s + QString::number(i) + u".txt"_s);
    const QString aim = shielded + u"/stolen-"_s + QString::number(i) + u".txt"_s;
    const auto delay = span * i / 100;
    std::atomic<bool> linked = false;
    std::thread racer([&] {
      std::this_thread::sleep_for(delay);
      linked = ::symlink(QFile::encodeName(aim).constData(), QFile::encodeName(path).constData()) == 0;
    });
    const ToolResult result = run(tool, {{"path", toStd(path)}, {"content", "racing"}});
    racer.join();
    SCOPED_TRACE(tool.toStdString() + " run " + std::to_string(i));
    ASSERT_FALSE(QFileInfo::exists(aim));
    if (result.ok) {
      // Written before the link came (it could not be made then), or the
      // link came after the last look and the rename replaced it.
      EXPECT_FALSE(QFileInfo(path).isSymbolicLink());
      EXPECT_EQ(contentOf(path), "racing");
      ++outcomes[linked ? u"written over a late link"_s : u"written"_s];
    } else {
      EXPECT_TRUE(linked);
      EXPECT_TRUE(QFileInfo(path).isSymbolicLink());
      const bool judged = result.content.contains(u"在系统目录"_s);
      EXPECT_TRUE(judged || result.content == pathChangedRefusal(path)) << result.content.toStdString();
      ++outcomes[judged ? u"refused by the policy"_s : u"refused as changed"_s];
    }
  }
  EXPECT_TRUE(QDir(shielded).isEmpty());
  for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
    std::printf("%s: %d\n", qPrintable(it.key()), it.value());
}

// A link that leads round in a loop leads nowhere: refused like any path
// that cannot be resolved, and left as it is.
TEST_F(HostilePaths, ALinkLoopIsRefused) {
  const QString self = link(at(u"self"_s), u"self"_s);
  const QString ping = at(u"ping"_s);
  link(at(u"pong"_s), u"ping"_s);
  link(ping, u"pong"_s);
  const QString inside = at(u"self/a.txt"_s);
  for (const QString &path : {self, ping, inside}) {
    for (const QString &tool : {u"write_file"_s, u"write_document"_s, u"edit_file"_s, u"read_file"_s}) {
      const ToolResult result = run(tool, {{"path", toStd(path)}, {"content", "x"}, {"old_string", "a"}, {"new_string", "b"}});
      EXPECT_EQ(result, ToolResult::failure(linkLoopRefusal(path))) << tool.toStdString() << " " << path.toStdString();
    }
  }
  EXPECT_TRUE(QFileInfo(self).isSymbolicLink());
  EXPECT_TRUE(QFileInfo(ping).isSymbolicLink());
  EXPECT_TRUE(backupsMade().isEmpty());
  EXPECT_TRUE(writeAtomically(self, "x").has_value());
  EXPECT_TRUE(QFileInfo(self).isSymbolicLink());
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

// Paths no file can be written at get a sentence, never a throw and never
// a write elsewhere: "keep.txt/" names a folder (the resolved path would
// drop the slash and land on keep.txt), a name over 255 bytes cannot exist,
// and a chain of more than the kernel's 40 links cannot be opened.
TEST_F(HostilePaths, PathsNoFileCanHaveAreAnswered) {
  const QString keep = write(u"keep.txt"_s, "keep\n");
  for (const QString &tail : {u"/"_s, u"//"_s, u"/."_s}) {
    const QString path = keep + tail;
    for (const QString &tool : {u"write_file"_s, u"write_document"_s, u"edit_file"_s}) {
      const ToolResult result =
          run(tool, {{"path", toStd(path)}, {"content", "lost"}, {"old_string", "keep"}, {"new_string", "lost"}});
      EXPECT_EQ(result, ToolResult::failure(u'`' + path +
                                            u"` 的末尾是斜杠（或者 . / ..），说的是一个目录，不是文件。要写文件，就把文件名写完整，别以斜杠结尾。"_s))
          << tool.toStdString();
    }
  }
  EXPECT_EQ(contentOf(keep), "keep\n");

  const QString overlong = at(QString(256, u'n'));
  const QString chinese = at(QString(86, u'文') + u"/a.txt"_s);
  for (const QString &path : {overlong, chinese}) {
    for (const QString &tool : {u"read_file"_s, u"write_file"_s, u"edit_file"_s, u"list_dir"_s}) {
      const ToolResult result =
          run(tool, {{"path", toStd(path)}, {"content", "x"}, {"old_string", "a"}, {"new_string", "b"}});
      EXPECT_FALSE(result.ok) << tool.toStdString();
      EXPECT_TRUE(result.content.contains(u"超过了文件系统允许的 255 字节"_s)) << result.content.toStdString();
    }
  }

  // 40 links is what the kernel follows; the 41st is too many.
  const QString end = write(u"chain/end.txt"_s, "end\n");
  QString previous = end;
  for (int i = 1; i <= 41; ++i) previous = link(previous, u"chain/hop"_s + QString::number(i));
  const QString fortieth = at(u"chain/hop40"_s);
  EXPECT_TRUE(run(u"read_file"_s, {{"path", toStd(fortieth)}}).ok);
  for (const QString &tool : {u"read_file"_s, u"write_file"_s, u"edit_file"_s}) {
    const ToolResult result =
        run(tool, {{"path", toStd(previous)}, {"content", "x"}, {"old_string", "end"}, {"new_string", "x"}});
    EXPECT_EQ(result, ToolResult::failure(unresolvableRefusal(previous, Unresolvable::tooManyLinks)))
        << tool.toStdString();
  }
  EXPECT_EQ(contentOf(end), "end\n");
  EXPECT_TRUE(backupsMade().isEmpty());
}

// A file mounted on itself cannot be replaced (the rename is EBUSY): the
// edit is written in place, and the answer says so and names the backup.
// The same file with a second name is refused, both names untouched.
TEST_F(HostilePaths, AFileThatCannotBeReplacedIsWrittenInPlaceAndSaysSo) {
  ASSERT_EQ(::geteuid(), 0u) << "mounting needs root: the suite runs as root";
  const QString file = write(u"mounted.conf"_s, "key = 1\n");
  const auto mount = [](const QString &path) {
    return QProcess::execute(test::outsideProgram(u"mount"_s), {u"--bind"_s, path, path});
  };
  const auto unmount = [](const QString &path) { QProcess::execute(test::outsideProgram(u"umount"_s), {path}); };
  ASSERT_EQ(mount(file), 0);
  const ToolResult edited = run(u"edit_file"_s, {{"path", toStd(file)}, {"old_string", "1"}, {"new_string", "2"}});
  const QByteArray after = contentOf(file);
  const QStringList made = backupsMade();
  unmount(file);
  ASSERT_TRUE(edited.ok) << edited.content.toStdString();
  ASSERT_EQ(made.size(), 1);
  EXPECT_EQ(edited.content, u"已改 `"_s + file + u"`：替换了 1 处，第一处在第 1 行。"_s +
                                inPlaceNote(at(u"backups/"_s) + made.first()));
  EXPECT_EQ(after, "key = 2\n");

  const QString twin = at(u"twin.conf"_s);
  ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(twin).constData()), 0);
  ASSERT_EQ(mount(file), 0);
  const ToolResult linked = run(u"write_file"_s, {{"path", toStd(file)}, {"content", "key = 3\n"}});
  const QByteArray kept = contentOf(file);
  unmount(file);
  EXPECT_EQ(linked, ToolResult::failure(hardLinkRefusal(file)));
  EXPECT_EQ(kept, "key = 2\n");
  EXPECT_EQ(contentOf(twin), "key = 2\n");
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
// is not "missing". Root reads every file, so under root (as CI runs) this
// case runs once more in a child of this very test binary, started as the
// user nobody by setpriv, on a file root made 0600.
TEST_F(HostilePaths, AnUnreadableFileIsNotMissing) {
  QString secret;
  QString shared;  // a folder anyone may list: one file readable, one not
  const auto makeShared = [this](mode_t locked) {
    write(u"shared/free.txt"_s, "x\n");
    const QString file = write(u"shared/locked.txt"_s, "x\n");
    EXPECT_EQ(::chmod(QFile::encodeName(file).constData(), locked), 0);
    EXPECT_EQ(::chmod(QFile::encodeName(at(u"shared"_s)).constData(), 0755), 0);
    return at(u"shared"_s);
  };
  if (const QString given = qEnvironmentVariable("Q7_UNREADABLE_FILE"); !given.isEmpty()) {
    ASSERT_NE(::geteuid(), 0u) << "the child must not run as root";
    secret = given;
    shared = qEnvironmentVariable("Q7_UNREADABLE_FOLDER");
  } else if (::geteuid() == 0) {
    secret = write(u"secret.txt"_s, "x\n");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    shared = makeShared(0600);
    // nobody may pass through the scratch folder, never list or read it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
    const QString home = mkdir(u"nobody-home"_s);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"Q7_UNREADABLE_FILE"_s, secret);
    environment.insert(u"Q7_UNREADABLE_FOLDER"_s, shared);
    for (const QString &name : {u"HOME"_s, u"TMPDIR"_s, u"XDG_CONFIG_HOME"_s, u"XDG_DATA_HOME"_s,
                                u"XDG_STATE_HOME"_s, u"XDG_CACHE_HOME"_s, u"XDG_RUNTIME_DIR"_s})
      environment.insert(name, home);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(test::outsideProgram(u"setpriv"_s),
                {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                 QFileInfo(u"/proc/self/exe"_s).canonicalFilePath(),
                 u"--gtest_filter=HostilePaths.AnUnreadableFileIsNotMissing"_s});
    ASSERT_TRUE(child.waitForFinished(240'000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
    return;
  } else {
    secret = write(u"secret.txt"_s, "x\n");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0000), 0);
    shared = makeShared(0000);
  }
  for (const auto &[tool, opening] : {std::pair{u"read_file"_s, u"读不了 `"_s}, std::pair{u"edit_file"_s, u"改不了 `"_s}}) {
    const ToolResult result =
        run(tool, {{"path", toStd(secret)}, {"old_string", "x"}, {"new_string", "y"}});
    EXPECT_TRUE(result.content.startsWith(opening)) << result.content.toStdString();
    EXPECT_TRUE(result.content.contains(u"没有权限（open: Permission denied）"_s)) << result.content.toStdString();
  }
  // grep names a file it could not read, alone or met in a walk, instead
  // of passing over it as if it held nothing.
  const QString denied = u"（没有权限（open: Permission denied））"_s;
  EXPECT_EQ(run(u"grep"_s, {{"path", toStd(secret)}, {"pattern", "x"}}),
            ToolResult::success(u"在 `"_s + secret + u"` 里没有找到匹配 `x` 的内容（1 个文件读不了，没搜：`"_s + secret +
                                u'`' + denied + u"）。"_s));
  const QString locked = shared + u"/locked.txt"_s;
  EXPECT_EQ(run(u"grep"_s, {{"path", toStd(shared)}, {"pattern", "x"}}).content,
            u"在 1 个文件里找到 1 处匹配（pattern: `x`）：\n\n"_s + shared + u"/free.txt:1: x\n（另有 1 个文件读不了，没搜：`"_s +
                locked + u'`' + denied + u"。）"_s);
}

// Folders made one inside the other from `base` by their descriptors (a
// path past PATH_MAX cannot be made by its text); the relative path down.
QByteArray makeDeep(const QString &base, char letter, int levels) {
  int at = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(at, 0);
  const QByteArray name(250, letter);
  QByteArray relative;
  for (int k = 0; k < levels; ++k) {
    EXPECT_EQ(::mkdirat(at, name.constData(), 0755), 0);
    const int below = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(below, 0);
    ::close(at);
    at = below;
    relative += (k ? "/" : "") + name;
  }
  ::close(at);
  return relative;
}

// A path short as written whose real path, through two links, passes
// PATH_MAX: it is read, and written, replaced and edited like any other,
// never refused as a swapped folder, and the answer names the path given.
TEST_F(HostilePaths, ARealPathLongerThanPathMaxIsWrittenLikeAnyOther) {
  const QString top = mkdir(u"long"_s);
  const QByteArray first = makeDeep(top, 'a', 10);
  ASSERT_EQ(::symlink(first.constData(), QFile::encodeName(top + u"/short"_s).constData()), 0);
  const QByteArray second = makeDeep(top + u"/short"_s, 'b', 10);
  ASSERT_EQ(::symlink(second.constData(), QFile::encodeName(top + u"/short/more"_s).constData()), 0);
  const QString path = top + u"/short/more/file.txt"_s;
  ASSERT_GT(QFile::encodeName(top).size() + first.size() + second.size(), 4096);
  const auto cleanUp = qScopeGuard([&top] { removeTree(top); });

  const ToolResult made = run(u"write_file"_s, {{"path", toStd(path)}, {"content", "one\n"}});
  ASSERT_TRUE(made.ok) << made.content.toStdString();
  EXPECT_EQ(made.data.value_or(Json::object()).value("path", ""), toStd(path));
  EXPECT_FALSE(made.content.contains(u"换掉了"_s)) << made.content.toStdString();
  EXPECT_TRUE(run(u"read_file"_s, {{"path", toStd(path)}}).content.contains(u"one"_s));
  const ToolResult replaced = run(u"write_file"_s, {{"path", toStd(path)}, {"content", "two\n"}});
  EXPECT_TRUE(replaced.ok) << replaced.content.toStdString();
  EXPECT_TRUE(replaced.content.contains(u"原来的那份备份在"_s)) << replaced.content.toStdString();
  const ToolResult edited = run(u"edit_file"_s, {{"path", toStd(path)}, {"old_string", "two"}, {"new_string", "three"}});
  EXPECT_TRUE(edited.ok) << edited.content.toStdString();
  EXPECT_TRUE(run(u"read_file"_s, {{"path", toStd(path)}}).content.contains(u"three"_s));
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
