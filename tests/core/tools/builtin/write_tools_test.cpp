#include "core/agent/conversation_files.h"
#include "core/tools/builtin/edit_file_tool.h"
#include "core/tools/builtin/read_file_tool.h"
#include "core/tools/builtin/write_file_tool.h"
#include "core/files/file_write.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QThread>

#include <csignal>
#include <functional>
#include <cstdio>
#include <sys/resource.h>

#include "file_tool_fixture.h"
#include "services/fs/local_file_backup_store.h"
#include "support/peak_memory.h"
#include "support/test_backups.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

using test::TestBackups;

// Writes of more than `bytes` fail with EFBIG for as long as it lives, as
// on a full quota; the signal that would end the process is ignored.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

class WriteTools : public test::filetools::FileToolTest {
 protected:
  void SetUp() override {
    FileToolTest::SetUp();
    context = std::make_shared<ToolContext>(ToolContext::Services{
        .files = ledger, .logSink = [this](QString line) { logged << line; }});
  }

  ToolResult writeFile(const QString &path, Json extra) {
    extra["path"] = toStd(path);
    return call(writer, extra);
  }
  ToolResult edit(const QString &path, const QString &oldString, const QString &newString, Json extra = Json::object()) {
    extra["path"] = toStd(path);
    extra["old_string"] = toStd(oldString);
    extra["new_string"] = toStd(newString);
    return call(editor, extra);
  }
  ToolResult read(const QString &path) { return call(reader, Json{{"path", toStd(path)}}); }

  static QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  QStringList temporaryFiles() const {
    QStringList found;
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (const QString f = it.next(); f.contains(u".q7tmp-"_s)) found << f;
    return found;
  }
  QString modeOf(const QString &path) {
    return QString::fromUtf8(test::filetools::runProgram(u"stat"_s, {u"-c"_s, u"%a"_s, path})).trimmed();
  }

  QStringList logged;
  std::shared_ptr<TestBackups> backups = std::make_shared<TestBackups>(at(u"backups"_s));
  WriteFileTool writer{backups, resolver, policy};
  EditFileTool editor{backups, resolver, policy};
  ReadFileTool reader{resolver, policy};
};

TEST_F(WriteTools, WritesNewFilesAndTheirFolders) {
  const QString target = at(u"new/sub/a.txt"_s);
  EXPECT_EQ(writeFile(target, {{"content", "x"}}),
            ToolResult::failure(u'`' + at(u"new/sub"_s) +
                                u"` 这个目录不存在。如果确实要建，重新调一次并带上 create_parents: true；如果是路径写错了，先改对再来。"_s));
  EXPECT_EQ(writeFile(target, {{"content", "x"}, {"create_parents", "true"}}).ok, false);  // only the boolean counts
  EXPECT_EQ(writeFile(target, {{"content", "一\r\n二\rthree\n"}, {"create_parents", true}}),
            ToolResult::success(u"已写入 `"_s + target + u"`（15 字节，3 行）"_s, Json{{"path", toStd(target)}}));
  EXPECT_EQ(contentOf(target), "一\r\n二\rthree\n");
  EXPECT_EQ(ledger->recordFor(target)->hash, FileToolBase::fileFingerprint(target));
  EXPECT_EQ(ledger->recordFor(target)->op, FileLedgerOp::write);

  const QString empty = at(u"empty.txt"_s);
  EXPECT_EQ(writeFile(empty, {{"content", ""}}).content, u"已写入 `"_s + empty + u"`（0 字节，0 行）"_s);
  EXPECT_TRUE(QFileInfo(empty).isFile());
  // A file where a folder of the path should be.
  EXPECT_EQ(writeFile(empty + u"/under/x.txt"_s, {{"content", "x"}}),
            ToolResult::failure(u'`' + empty + u"` 不是目录，里面放不了文件。"_s));

  for (const Json &bad : {Json::object(), Json{{"content", 5}}}) {
    try {
      writeFile(at(u"x.txt"_s), bad);
      ADD_FAILURE() << bad.dump();
    } catch (const ToolInputException &e) {
      EXPECT_EQ(e.message(), u"缺少必填参数 `content`（要字符串）"_s);
    }
  }
  EXPECT_EQ(writeFile(at(u"new"_s), {{"content", "x"}}),
            ToolResult::failure(u'`' + at(u"new"_s) + u"` 是个目录，写不了。"_s));
  const QString pipe = fifo(u"pipe"_s);
  EXPECT_EQ(writeFile(pipe, {{"content", "x"}}), ToolResult::failure(u'`' + pipe + u"` 既不是文件也不是目录。"_s));
  EXPECT_EQ(writeFile(u"/etc/q7-test"_s, {{"content", "x"}}).ok, false);
  EXPECT_TRUE(temporaryFiles().isEmpty());
  EXPECT_EQ(backups->prunes, 0);
}

// However the model spells the file, each answer names the file written,
// and the chat finds it there, in the answer as given and as read back
// from the store.
TEST_F(WriteTools, EveryAnswerNamesTheFileAsResolved) {
  const QString home = dir.path();
  mkdir(u"sub"_s);
  const struct {
    QString asWritten;
    QString resolved;
  } cases[] = {
      {u"~/周报.md"_s, home + u"/周报.md"_s},
      {u"%HOME%/sub/../a`b（1）.md"_s, home + u"/a`b（1）.md"_s},
      {home + u"//sub/./c.txt"_s, home + u"/sub/c.txt"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asWritten.toStdString());
    const QList<std::pair<QString, ToolResult>> answers{
        {u"write_file"_s, writeFile(c.asWritten, {{"content", "一"}})},
        {u"write_file"_s, writeFile(c.asWritten, {{"content", "二"}})},  // with a backup on its second line
        {u"edit_file"_s, edit(c.asWritten, u"二"_s, u"三"_s)},
    };
    EXPECT_EQ(contentOf(c.resolved), "三");
    for (const auto &[tool, answer] : answers) {
      ASSERT_TRUE(answer.ok) << answer.content.toStdString();
      for (const ToolResult &held : {answer, ToolResult::fromModelText(answer.toModelText())}) {
        ToolTrace trace(ToolCall{.id = u"call"_s, .name = tool, .arguments = Json{{"path", toStd(c.asWritten)}}});
        trace.result = held;
        EXPECT_EQ(resolvedFilePath(trace), c.resolved) << held.content.toStdString();
      }
    }
  }
}

TEST_F(WriteTools, OverwritesOnlyWhatTheSessionHasSeen) {
  const QString file = write(u"seen.txt"_s, "one\n");
  read(file);
  // Another program appends after the read.
  test::filetools::runProgram(u"sh"_s, {u"-c"_s, u"printf 'two\\n' >> \"$1\""_s, u"sh"_s, file});
  EXPECT_EQ(writeFile(file, {{"content", "mine\n"}}),
            ToolResult::failure(u'`' + file +
                                u"` 在你上次读/写之后变过（指纹对不上）。先用 read_file 重新读一遍再写，别把没看见的改动覆盖掉。"_s));
  EXPECT_EQ(edit(file, u"one"_s, u"1"_s),
            ToolResult::failure(u'`' + file +
                                u"` 在你上次读/写之后变过（指纹对不上）。先用 read_file 重新读一遍再改，别把没看见的改动覆盖掉。"_s));
  EXPECT_EQ(contentOf(file), "one\ntwo\n");

  read(file);
  const ToolResult written = writeFile(file, {{"content", "mine\n"}});
  ASSERT_TRUE(written.ok) << written.content.toStdString();
  const QString head = u"已覆盖 `"_s + file + u"`（5 字节，1 行）\n原来的那份备份在 `"_s;
  ASSERT_TRUE(written.content.startsWith(head)) << written.content.toStdString();
  const QString copy = written.content.mid(head.size()).chopped(1);
  EXPECT_EQ(contentOf(copy), "one\ntwo\n");
  EXPECT_EQ(contentOf(file), "mine\n");
  EXPECT_EQ(backups->prunes, 1);

  // A file never read in this session is overwritten without the check.
  const QString unseen = write(u"unseen.txt"_s, "old");
  EXPECT_TRUE(writeFile(unseen, {{"content", "new"}}).content.startsWith(u"已覆盖"_s));
}

TEST_F(WriteTools, BackupsGuardEveryChange) {
  const QString file = write(u"guarded.txt"_s, "keep me\n");
  backups->failBackup = true;
  EXPECT_EQ(writeFile(file, {{"content", "x"}}),
            ToolResult::failure(u"要覆盖 `"_s + file + u"`，但备份失败（磁盘满了），所以没动它。告诉用户这件事，让他自己决定。"_s));
  EXPECT_EQ(edit(file, u"keep"_s, u"lose"_s),
            ToolResult::failure(u"要改 `"_s + file + u"`，但备份失败（磁盘满了），所以没动它。"_s));
  EXPECT_EQ(contentOf(file), "keep me\n");
  EXPECT_FALSE(ledger->recordFor(file));

  // Pruning comes after the write: its failure is logged, the write stands.
  backups->failBackup = false;
  backups->failPrune = true;
  EXPECT_TRUE(writeFile(file, {{"content", "new\n"}}).ok);
  EXPECT_EQ(contentOf(file), "new\n");
  EXPECT_EQ(logged, QStringList{u"备份清理失败：删不掉"_s});

  // Old copies beyond those kept are trimmed and counted.
  auto few = std::make_shared<TestBackups>(at(u"few"_s), 1);
  WriteFileTool trimming(few, resolver, policy);
  call(trimming, {{"path", toStd(file)}, {"content", "a"}});
  QThread::msleep(5);  // copies are named by the millisecond
  const ToolResult second = call(trimming, {{"path", toStd(file)}, {"content", "b"}});
  EXPECT_TRUE(second.content.endsWith(u"（顺手清掉了 1 个更老的备份）"_s)) << second.content.toStdString();
  // Edits prune like every other write.
  const int prunes = few->prunes;
  EditFileTool editing(few, resolver, policy);
  QThread::msleep(5);
  const ToolResult edited = call(editing, {{"path", toStd(file)}, {"old_string", "b"}, {"new_string", "c"}});
  EXPECT_EQ(edited.content, u"已改 `"_s + file + u"`：替换了 1 处，第一处在第 1 行。\n（顺手清掉了 1 个更老的备份）"_s);
  EXPECT_EQ(few->prunes, prunes + 1);
  EXPECT_EQ(QDir(at(u"few"_s)).entryList(QDir::Files).size(), 1);
}

// A name is taken byte for byte: "trail.txt " is not "trail.txt". A new
// name no one could see for what it is (a blank at an end, a control
// character inside) is refused with a sentence; a file that has such a
// name already is worked on as named.
TEST_F(WriteTools, ANameIsTakenAsWritten) {
  const QString plain = write(u"trail.txt"_s, "keep\n");
  const QString spaced = write(u"both.txt "_s, "spaced\n");
  write(u"both.txt"_s, "plain\n");
  const auto refusal = [](const QString &path, const QString &name, bool control, const QString &visible) {
    QString text = u"`"_s + path + u"` 里要新建的名字 `"_s + name + u'`' +
                   (control ? u" 带换行、制表符之类的控制字符"_s : u" 开头或结尾有空白字符"_s) +
                   u"，这种名字在文件管理器里看不出来，我不新建。路径按原样使用，不会替你去掉空白"_s;
    if (!control) text += u"；要的是 `"_s + (visible.isEmpty() ? name.trimmed() : visible) + u"` 的话，把多余的空白删掉再来"_s;
    return text + u"。"_s;
  };
  const struct {
    QString path;
    QString refusedName;  // empty: written
    bool control = false;
    QString visible;  // what the refusal offers, when trimming white space would not find it
  } cases[] = {
      {plain + u'\u200B', u"trail.txt\u200B"_s, false, u"trail.txt"_s},
      {at(u"\uFEFFbom.txt"_s), u"\uFEFFbom.txt"_s, false, u"bom.txt"_s},
      {at(u"nbsp.txt\u00A0"_s), u"nbsp.txt\u00A0"_s},
      {at(u"\u200Fmark.txt"_s), u"\u200Fmark.txt"_s, false, u"mark.txt"_s},
      {plain + u' ', u"trail.txt "_s},
      {plain + u'\t', u"trail.txt\t"_s, true},
      {at(u" lead.txt"_s), u" lead.txt"_s},
      {at(u"two\nlines.txt"_s), u"two\nlines.txt"_s, true},
      {at(u"dir /f.txt"_s), u"dir "_s},
      {spaced, QString()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const ToolResult result = writeFile(c.path, {{"content", "written\n"}, {"create_parents", true}});
    if (c.refusedName.isEmpty()) {
      EXPECT_TRUE(result.ok) << result.content.toStdString();
      EXPECT_EQ(contentOf(c.path), "written\n");
    } else {
      EXPECT_EQ(result, ToolResult::failure(refusal(c.path, c.refusedName, c.control, c.visible)));
      EXPECT_FALSE(QFileInfo::exists(c.path));
    }
  }
  EXPECT_EQ(contentOf(plain), "keep\n");
  EXPECT_EQ(contentOf(at(u"both.txt"_s)), "plain\n");
  EXPECT_FALSE(QFileInfo::exists(at(u"dir "_s)));

  // Reading and editing take the name as written too.
  EXPECT_TRUE(read(plain + u' ').content.startsWith(u"找不到 `"_s + plain + u" `"_s)) << read(plain + u' ').content.toStdString();
  EXPECT_TRUE(read(spaced).content.contains(u"written"_s));
  EXPECT_TRUE(edit(spaced, u"written"_s, u"edited"_s).ok);
  EXPECT_EQ(contentOf(spaced), "edited\n");
  EXPECT_EQ(contentOf(at(u"both.txt"_s)), "plain\n");
}

TEST_F(WriteTools, ModesLinksAndHardLinks) {
  const QString secret = write(u".env"_s, "KEY=1\n");
  QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QString script = write(u"run.sh"_s, "#!/bin/sh\necho old\n");
  QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
  ASSERT_EQ(modeOf(secret), u"600"_s);
  ASSERT_EQ(modeOf(script), u"755"_s);
  EXPECT_TRUE(writeFile(secret, {{"content", "KEY=2\n"}}).ok);
  EXPECT_TRUE(writeFile(script, {{"content", "#!/bin/sh\necho new\n"}}).ok);
  EXPECT_EQ(modeOf(secret), u"600"_s);
  EXPECT_EQ(modeOf(script), u"755"_s);
  EXPECT_EQ(test::filetools::runProgram(script, {}), "new\n");

  // A dotfile linked into a repository: the link stays, the repository copy
  // gets the content.
  const QString real = write(u"repo/dotfile"_s, "old\n");
  const QString linked = link(real, u"dotfile"_s);
  EXPECT_TRUE(writeFile(linked, {{"content", "new\n"}}).ok);
  EXPECT_EQ(QString::fromUtf8(test::filetools::runProgram(u"readlink"_s, {linked})).trimmed(), real);
  EXPECT_EQ(contentOf(real), "new\n");

  // A hard link is a second name of the old inode, perhaps a file
  // elsewhere: an edit and a write replace the name written, never the
  // inode both names share, and a script edited stays runnable.
  const QString file = write(u"hard.txt"_s, "old\n");
  const QString twin = at(u"twin.txt"_s);
  test::filetools::runProgram(u"ln"_s, {file, twin});
  EXPECT_TRUE(edit(file, u"old"_s, u"edited"_s).ok);
  EXPECT_EQ(contentOf(twin), "old\n");
  EXPECT_EQ(contentOf(file), "edited\n");
  EXPECT_TRUE(writeFile(file, {{"content", "replaced\n"}}).ok);
  EXPECT_EQ(contentOf(twin), "old\n");
  EXPECT_EQ(contentOf(file), "replaced\n");
  EXPECT_TRUE(edit(script, u"echo new"_s, u"echo edited"_s).ok);
  EXPECT_EQ(modeOf(script), u"755"_s);
  EXPECT_EQ(test::filetools::runProgram(script, {}), "edited\n");
  EXPECT_TRUE(temporaryFiles().isEmpty());
}

TEST_F(WriteTools, AFailedWriteLeavesTheOldContent) {
  const QByteArray old = QByteArray(500, 'o') + "\nMARK\n";
  const QString file = write(u"limited.txt"_s, old);
  read(file);
  const std::optional<FileTouch> before = ledger->recordFor(file);
  ToolResult written;
  ToolResult edited;
  {
    FileSizeLimit limit(2'000);
    written = writeFile(file, {{"content", QString(5'000, u'n').toStdString()}});
    edited = edit(file, u"MARK"_s, QString(5'000, u'e'));
  }
  EXPECT_EQ(written, ToolResult::failure(u"写 `"_s + file + u"` 失败：文件超过了这个磁盘允许的大小（write: File too large）"_s));
  EXPECT_EQ(edited, ToolResult::failure(u"写 `"_s + file + u"` 失败：文件超过了这个磁盘允许的大小（write: File too large）"_s));
  EXPECT_EQ(contentOf(file), old);
  EXPECT_TRUE(temporaryFiles().isEmpty());
  EXPECT_EQ(ledger->recordFor(file)->hash, before->hash);
  EXPECT_EQ(ledger->recordFor(file)->op, FileLedgerOp::read);
}

TEST_F(WriteTools, EditsReplaceExactPassages) {
  const QString crlf = write(u"crlf.txt"_s, "first\r\nsecond\r\nthird\r\n");
  EXPECT_EQ(edit(crlf, u"second"_s, u"2nd\nline"_s),
            ToolResult::success(u"已改 `"_s + crlf + u"`：替换了 1 处，第一处在第 2 行（文件是 CRLF 换行，已按原样写回）。"_s,
                                Json{{"path", toStd(crlf)}, {"replacements", 1}}));
  EXPECT_EQ(contentOf(crlf), "first\r\n2nd\r\nline\r\nthird\r\n");
  EXPECT_EQ(ledger->recordFor(crlf)->hash, FileToolBase::fileFingerprint(crlf));
  EXPECT_EQ(edit(crlf, u"2nd\r\nline"_s, u"2nd\nline"_s),
            ToolResult::failure(u"改完之后内容没变——检查一下 `new_string`。"_s));

  const QString three = write(u"aaa.txt"_s, "aaa");
  EXPECT_EQ(edit(three, u"aa"_s, u"b"_s).content, u"已改 `"_s + three + u"`：替换了 1 处，第一处在第 1 行。"_s);
  EXPECT_EQ(contentOf(three), "ba");

  const QString bom = write(u"bom.txt"_s, "\xEF\xBB\xBFkey = 1\n");
  EXPECT_TRUE(edit(bom, u"1"_s, u"2"_s).ok);
  EXPECT_EQ(contentOf(bom), "\xEF\xBB\xBFkey = 2\n");

  const QString twice = write(u"twice.txt"_s, "a\nb\nx = 1\nc\nd\ne\nx = 1\n");
  EXPECT_EQ(edit(twice, u"x = 1"_s, u"x = 2"_s).content,
            u"`old_string` 在 `"_s + twice +
                u"` 里出现了 2 次，不确定你想改哪个，所以没动。\n两个办法：多带几行上下文让它变唯一；或者确认全都要改，带 replace_all: true。\n"
                u"第 3 行附近：\n  1\ta\n  2\tb\n  3\tx = 1\n  4\tc\n  5\td\n"
                u"第 7 行附近：\n  5\td\n  6\te\n  7\tx = 1\n"_s);
  EXPECT_EQ(contentOf(twice), "a\nb\nx = 1\nc\nd\ne\nx = 1\n");
  EXPECT_EQ(edit(twice, u"x = 1"_s, u"x = 2"_s, {{"replace_all", true}}).content,
            u"已改 `"_s + twice + u"`：替换了 2 处，第一处在第 3 行。"_s);

  const QString five = write(u"five.txt"_s, "z\nz\nz\nz\nz\n");
  const QString listed = edit(five, u"z"_s, u"y"_s).content;
  EXPECT_EQ(listed.count(u"行附近："_s), 3);
  EXPECT_TRUE(listed.endsWith(u"（还有 2 处没列。）\n"_s)) << listed.toStdString();
}

// A file with CRLF or lone CR breaks is searched with each break read as
// "\n"; only the replaced passages change, the new text taking the break of
// the line it lands in, and every other byte (a BOM, a bare LF among CRLFs)
// is copied from the file itself, so these rows pin where the cuts fall.
TEST_F(WriteTools, EditsOfCrlfFilesKeepEveryOtherByte) {
  const struct {
    QByteArray content;
    const char *oldString;
    const char *newString;
    bool all;
    QByteArray expected;
    int line;
  } cases[] = {
      {"a\r\nb\nc\r\n", "b", "B", false, "a\r\nB\nc\r\n", 2},              // a bare line feed stays bare
      {"a\r\nb\nc\r\n", "b", "B\nb2", false, "a\r\nB\nb2\nc\r\n", 2},      // new lines take their line's break
      {"a\r\nb\nc\r\n", "a", "A\nA2", false, "A\r\nA2\r\nb\nc\r\n", 1},    // and on a CRLF line its CRLF
      {"a\nb\r\nc", "c", "c\nd", false, "a\nb\r\nc\r\nd", 3},              // the last line: the break before it
      {"a\r\nb\r\nc", "a\nb", "x", false, "x\r\nc", 1},                     // across a CRLF
      {"a\r\nb\r\nc", "\nb\n", "-", false, "a-c", 1},                        // the breaks themselves
      {"a\r\r\nb\r\n", "b", "c", false, "a\r\r\nc\r\n", 3},                 // a lone CR before a CRLF is a break
      {"x\ry\r\n", "y", "\nz", false, "x\r\r\nz\r\n", 2},                    // as read_file counts it
      {"a\rb\rc\r", "b", "B\nb2", false, "a\rB\rb2\rc\r", 2},              // a file of CRs gets CRs
      {"a\rb\rc", "a\nb", "x", false, "x\rc", 1},                         // and matches across them
      {"a\rb\rc", "b\r\nc", "y\r\nz", false, "a\ry\rz", 2},                // whatever breaks the passage has
      {"p\rq\nr\r\ns", "p\nq\nr\ns", "1\n2", false, "1\r2", 1},          // three kinds in one passage
      {"k\r\nv\r\nk\r\nv", "k\nv", "kv", true, "kv\r\nkv", 1},              // every occurrence
      {"\xEF\xBB\xBF\xE6\x97\xA5\r\n\xE5\xBF\x97", "\xE5\xBF\x97", "\xE8\xAE\xB0", false,
       "\xEF\xBB\xBF\xE6\x97\xA5\r\n\xE8\xAE\xB0", 2},                                           // the BOM stays
  };
  int n = 0;
  for (const auto &c : cases) {
    const QString path = write(u"crlf-"_s + QString::number(n++) + u".txt"_s, c.content);
    SCOPED_TRACE(c.content.toStdString());
    const ToolResult result =
        edit(path, QString::fromUtf8(c.oldString), QString::fromUtf8(c.newString), {{"replace_all", c.all}});
    ASSERT_TRUE(result.ok) << result.content.toStdString();
    EXPECT_TRUE(result.content.contains(u"第 "_s + QString::number(c.line) + u" 行"_s)) << result.content.toStdString();
    EXPECT_EQ(contentOf(path), c.expected);
  }

  const QString classic = write(u"classic.txt"_s, "one\rtwo\r");
  EXPECT_EQ(edit(classic, u"two"_s, u"2"_s).content,
            u"已改 `"_s + classic + u"`：替换了 1 处，第一处在第 2 行（文件是只用 CR 的换行，已按原样写回）。"_s);

  // A thousand lines of both kinds: a one-word edit changes that word.
  QByteArray mixed = "\xEF\xBB\xBF";
  for (int i = 0; i < 1'002; ++i) mixed += "line " + QByteArray::number(i) + (i % 3 == 0 ? "\r\n" : "\n");
  const QString path = write(u"mixed.txt"_s, mixed);
  const ToolResult result = edit(path, u"line 500\n"_s, u"row 500\n"_s);
  EXPECT_EQ(result.content, u"已改 `"_s + path +
                                u"`：替换了 1 处，第一处在第 501 行（文件里 CRLF 和 LF 换行混着用，只换了那几处，别的行原样没动）。"_s);
  EXPECT_EQ(contentOf(path), QByteArray(mixed).replace("\nline 500\n", "\nrow 500\n"));
}

TEST_F(WriteTools, EditRefusals) {
  const QString code = write(u"code.py"_s, "def f():\n    return 1\n\ndef g():\n    return 2\n");
  const QString lead = u"` 里找不到这段原文。这不是\"文件不存在\"，是文字对不上——多半是缩进、空行或者换行符不一样。\n"_s;
  EXPECT_EQ(edit(code, u"      return 1\n"_s, u"x"_s).content,
            u'`' + code + lead +
                u"提示：去掉首尾空白之后能在文件里找到，说明差在缩进或者空行上。先用 read_file 看一眼那段的确切样子再改。\n"_s);
  EXPECT_EQ(edit(code, u"\n  return 9;\n"_s, u"x"_s).content,
            u'`' + code + lead + u"先 read_file 把那个文件看一遍，照着原文复制。"_s);
  EXPECT_EQ(edit(code, u"\n\treturn\n  x"_s, u"x"_s).content,
            u'`' + code + lead +
                u"文件里和 `return` 沾边的行：\n  第 2 行附近：\n    1\tdef f():\n    2\t    return 1\n    3\t\n"
                u"  第 5 行附近：\n    4\tdef g():\n    5\t    return 2\n"_s);

  EXPECT_EQ(edit(code, u""_s, u"x"_s).content,
            u"`old_string` 是空的——空串在文件里处处都匹配，没法知道你想改哪儿。把要替换掉的那段原文写进来。"_s);
  EXPECT_EQ(edit(code, u"f"_s, u"f"_s).content, u"`old_string` 和 `new_string` 一模一样，没什么可改的。"_s);
  EXPECT_EQ(edit(at(u"gone.py"_s), u"a"_s, u"b"_s).content,
            u"找不到 `"_s + at(u"gone.py"_s) + u"`，没得改。"_s + FileToolBase::siblingHint(at(u"gone.py"_s)));
  mkdir(u"folder"_s);
  EXPECT_EQ(edit(at(u"folder"_s), u"a"_s, u"b"_s).content, u'`' + at(u"folder"_s) + u"` 是个目录，不是文件。"_s);
  const QString pipe = fifo(u"pipe"_s);
  EXPECT_EQ(edit(pipe, u"a"_s, u"b"_s).content, u'`' + pipe + u"` 既不是文件也不是目录。"_s);
  const QString gbk = write(u"gbk.txt"_s, "\xD6\xD0\xCE\xC4 a\n");
  EXPECT_EQ(edit(gbk, u"a"_s, u"b"_s).content, u'`' + gbk + u"` 不是 UTF-8 文本，改不了。别硬来，告诉用户。"_s);
  const QString huge = write(u"huge.log"_s, "a");
  ASSERT_TRUE(QFile::resize(huge, EditFileTool::kSizeLimit + 1));  // sparse: no disk used
  EXPECT_EQ(edit(huge, u"a"_s, u"b"_s).content,
            u'`' + huge + u"` 有 67108865 字节，超过 64 MiB，太大了，edit_file 不改这么大的文件。告诉用户。"_s);
  for (const char *key : {"old_string", "new_string"}) {
    Json arguments = {{"path", toStd(code)}, {"old_string", "a"}, {"new_string", "b"}};
    arguments.erase(key);
    EXPECT_THROW(call(editor, arguments), ToolInputException) << key;
  }
  EXPECT_EQ(backups->prunes, 0);
}

using test::peakKiB;

// An edit of a file at the size limit holds the file about twice, in and
// out (a CRLF file's copy with bare line feeds is gone before the new
// content is built), never a decoded copy: the peak grows by less than 3
// times the file, the sanitizers' shadow memory included.
TEST_F(WriteTools, AnEditAtTheSizeLimitKeepsToAFewCopies) {
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CRLF" : "LF");
    const QString path = at(crlf ? u"big-crlf.log"_s : u"big-lf.log"_s);
    {
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      const QByteArray line = QByteArray("an ordinary line of a large log, 日志") + (crlf ? "\r\n" : "\n");
      QByteArray chunk;
      while (chunk.size() + line.size() <= 1024 * 1024) chunk += line;
      qint64 written = 0;
      while (written + chunk.size() <= EditFileTool::kSizeLimit / 2) written += out.write(chunk);
      written += out.write(QByteArray("the one marked line") + (crlf ? "\r\n" : "\n"));
      while (written + chunk.size() <= EditFileTool::kSizeLimit) written += out.write(chunk);
      ASSERT_EQ(out.write(QByteArray(EditFileTool::kSizeLimit - written, 'x')), EditFileTool::kSizeLimit - written);
    }
    test::resetPeak();
    const qint64 before = peakKiB();
    const ToolResult result = edit(path, u"the one marked line"_s, u"the one changed line"_s);
    const qint64 grown = peakKiB() - before;
    ASSERT_TRUE(result.ok) << result.content.toStdString();
    EXPECT_EQ(QFileInfo(path).size(), EditFileTool::kSizeLimit + 1);
    std::printf("edit of a %lld MiB %s file: peak grew by %lld MiB\n", EditFileTool::kSizeLimit >> 20,
                crlf ? "CRLF" : "LF", grown >> 10);
    EXPECT_LT(grown * 1024, EditFileTool::kSizeLimit * 3) << grown << " KiB";
    QFile::remove(path);
  }
}

}  // namespace
}  // namespace q7
