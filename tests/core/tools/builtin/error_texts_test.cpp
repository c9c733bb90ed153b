// What the file tools say when the disk says no, as the model and the user
// read it: the product's Chinese first, the system's own words only in
// brackets behind it.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/tools/builtin/file_tools.h"
#include "core/tools/tool_registry.h"
#include "file_tool_fixture.h"
#include "services/fs/local_file_backup_store.h"
#include "support/outside_programs.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The text with `quoted` names and bracketed asides taken out: what is left
// is the sentence the product says itself.
QString ownWords(const QString &text) {
  QString out;
  int depth = 0;
  bool quoted = false;
  for (const QChar c : text) {
    if (c == u'`' && depth == 0) {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == u'（') ++depth;
    if (depth == 0) out += c;
    if (c == u'）' && depth > 0) --depth;
  }
  return out;
}

bool isHan(QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }

// What is not in the product's voice: an opening without Chinese, or two
// English words in a row outside the brackets; tool and argument names
// (read_file, create_parents) may stand. Empty when the text is ours.
QString foreignPart(const QString &text) {
  const QString own = ownWords(text);
  const auto first = std::find_if(own.begin(), own.end(), [](QChar c) { return c.isLetterOrNumber(); });
  if (first == own.end() || !isHan(*first)) return u"opens without Chinese"_s;
  static const QRegularExpression identifiers(u"[A-Za-z0-9]*_[A-Za-z0-9_]*"_s);
  static const QRegularExpression sentence(u"\\b[A-Za-z]+[ ,:]+[A-Za-z]+\\b"_s);
  return sentence.match(QString(own).remove(identifiers)).captured();
}

void expectChineseVoice(const QString &text) {
  EXPECT_EQ(foreignPart(text), QString()) << text.toStdString();
}

// Sets or clears the immutable flag: even root may then neither change the
// file or folder nor add to it (EPERM), which a permission bit cannot do.
bool setImmutable(const QString &path, bool on) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

class ErrorTexts : public test::filetools::FileToolTest {
 protected:
  void SetUp() override {
    FileToolTest::SetUp();
    for (const auto &tool : fileTools(std::make_shared<LocalFileBackupStore>(at(u"backups"_s)), resolver, policy))
      registry.registerTool(tool);
  }
  void TearDown() override {
    for (const QString &path : std::as_const(immutable_)) setImmutable(path, false);
    for (const QString &mount : std::as_const(mounts_))
      QProcess::execute(test::outsideProgram(u"umount"_s), {mount});
  }

  QString immutable(const QString &path) {
    EXPECT_TRUE(setImmutable(path, true)) << "the scratch folder's file system takes no immutable flag: "
                                          << path.toStdString();
    immutable_ << path;
    return path;
  }
  // A small tmpfs of its own (the tests run as root).
  QString mounted(const QString &relative, const QString &options) {
    const QString folder = mkdir(relative);
    const int status = QProcess::execute(test::outsideProgram(u"mount"_s),
                                         {u"-t"_s, u"tmpfs"_s, u"-o"_s, options, u"tmpfs"_s, folder});
    EXPECT_EQ(status, 0) << "mounting a tmpfs needs root";
    if (status == 0) mounts_ << folder;
    return folder;
  }

  ToolResult run(const char *tool, Json arguments) {
    const ToolInvocation done =
        test::await(registry.invoke(ToolCall{u"c"_s, QString::fromLatin1(tool), std::move(arguments)}, context),
                    240'000);
    return done.result;
  }

  ToolRegistry registry;

 private:
  QStringList immutable_;
  QStringList mounts_;
};

TEST(ErrorTextCheck, KnowsEnglishFromTheProductsOwnWords) {
  for (const QString &own : {u"读不了 `/a b/No such`：没有权限（open: Permission denied）。"_s,
                             u"`/x` 是个目录，不是文件。要看里面有什么用 list_dir。"_s,
                             u"目录不存在时要带 create_parents: true 再来"_s})
    EXPECT_EQ(foreignPart(own), QString()) << own.toStdString();
  for (const QString &foreign :
       {u"open: No such file or directory"_s, u"读不了：Permission denied"_s, u"FileSystemException: 坏了"_s})
    EXPECT_NE(foreignPart(foreign), QString()) << foreign.toStdString();
}

TEST_F(ErrorTexts, EveryRefusalOfTheDiskIsSaidInChinese) {
  const QString text = write(u"plain.txt"_s, "one\n");
  const QString folder = mkdir(u"folder"_s);
  const QString missing = at(u"nowhere/missing.txt"_s);
  const QString locked = immutable(write(u"locked.txt"_s, "keep\n"));
  const QString sealed = immutable(mkdir(u"sealed"_s));
  const QString full = mounted(u"full"_s, u"size=64k"_s);
  const QString readOnly = mounted(u"read-only"_s, u"ro,size=64k"_s);
  const std::string big(256 * 1024, 'x');
  const auto pathOf = [](const QString &path) { return toStd(path); };

  struct Case {
    const char *what;
    const char *tool;
    Json arguments;
    const char16_t *says;  // the clause the text must hold, or null
  };
  const Case cases[] = {
      {"a missing file read", "read_file", {{"path", pathOf(missing)}}, nullptr},
      {"a missing PDF", "read_pdf", {{"path", pathOf(at(u"missing.pdf"_s))}}, nullptr},
      {"a missing folder listed", "list_dir", {{"path", pathOf(at(u"nowhere"_s))}}, nullptr},
      {"a missing folder searched", "grep", {{"path", pathOf(at(u"nowhere"_s))}, {"pattern", "x"}}, nullptr},
      {"a missing folder globbed", "glob", {{"path", pathOf(at(u"nowhere"_s))}, {"pattern", "*"}}, nullptr},
      {"a missing file edited", "edit_file",
       {{"path", pathOf(missing)}, {"old_string", "a"}, {"new_string", "b"}}, nullptr},
      {"a write into a missing folder", "write_file", {{"path", pathOf(missing)}, {"content", "x"}}, nullptr},
      {"a folder read", "read_file", {{"path", pathOf(folder)}}, nullptr},
      {"a folder read as PDF", "read_pdf", {{"path", pathOf(folder)}}, nullptr},
      {"a file listed", "list_dir", {{"path", pathOf(text)}}, nullptr},
      {"a folder edited", "edit_file", {{"path", pathOf(folder)}, {"old_string", "a"}, {"new_string", "b"}},
       nullptr},
      {"a folder written", "write_file", {{"path", pathOf(folder)}, {"content", "x"}}, nullptr},
      {"a document written over a folder", "write_document",
       {{"path", pathOf(at(u"folder.md"_s))}, {"content", "x"}}, nullptr},
      {"a file under a file", "write_file", {{"path", pathOf(text + u"/inner.txt"_s)}, {"content", "x"}}, nullptr},
      {"a locked file written", "write_file", {{"path", pathOf(locked)}, {"content", "x"}}, u"只读"},
      {"a locked file edited", "edit_file", {{"path", pathOf(locked)}, {"old_string", "keep"}, {"new_string", "y"}},
       u"只读"},
      {"a write into a locked folder", "write_file", {{"path", pathOf(sealed + u"/new.txt"_s)}, {"content", "x"}},
       u"没有权限"},
      {"a folder made in a locked folder", "write_file",
       {{"path", pathOf(sealed + u"/sub/new.txt"_s)}, {"content", "x"}, {"create_parents", true}}, u"没有权限"},
      {"a write on a full disk", "write_file", {{"path", pathOf(full + u"/big.txt"_s)}, {"content", big}},
       u"磁盘满了"},
      {"a document on a full disk", "write_document", {{"path", pathOf(full + u"/big.md"_s)}, {"content", big}},
       u"磁盘满了"},
      {"a write on a read-only disk", "write_file", {{"path", pathOf(readOnly + u"/a.txt"_s)}, {"content", "x"}},
       u"只读"},
  };
  // write_document is told a folder's name through its extension's file:
  // make "folder.md" a folder.
  mkdir(u"folder.md"_s);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ToolResult result = run(c.tool, c.arguments);
    EXPECT_FALSE(result.ok) << result.content.toStdString();
    expectChineseVoice(result.content);
    if (c.says) EXPECT_TRUE(result.content.contains(QString::fromUtf16(c.says))) << result.content.toStdString();
  }
  EXPECT_EQ(QDir(full).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

}  // namespace
}  // namespace q7
