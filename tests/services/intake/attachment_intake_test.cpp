// Attachments from files on disk, their encodings made by iconv (a tool we
// did not write), and from scripted picked files.

#include "services/intake/attachment_intake.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/outside_programs.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// A picked file whose length and stream are scripted; counts the pieces
// taken from it.
class ScriptedFile final : public PickedFile {
 public:
  // The name is fixed, since the tests on this class look at counts, sizes and refusals that don't
  // quote it.
  QString name() const override { return u"脚本.txt"_s; }
  QCoro::Task<qint64> length() override {
    // Thrown inside a coroutine, so the error reaches whoever awaits the task.
    if (lengthFails) throw PickedFileError(u"gone"_s);
    co_return qint64(pieces) * piece.size();
  }
  // The failure comes before the count and the yield: with failAt at 2, pieces 0 and 1 are
  // delivered and the third request throws. Pieces are made on demand, so a reader that stops
  // early leaves the count at what it really took.
  QCoro::AsyncGenerator<QByteArray> chunks() override {
    for (int i = 0; i < pieces; ++i) {
      if (i == failAt) throw PickedFileError(u"broken"_s);
      ++*taken;
      co_yield piece;
    }
  }
  // Holds nothing, so content can reach the intake only through chunks().
  QCoro::Task<QByteArray> readAll() override { co_return QByteArray(); }

  // With the default piece this announces 100 × 100 000 = 10 000 000 bytes.
  int pieces = 100;
  // -1 equals no index, so the stream runs to its end unless a test sets this.
  int failAt = -1;
  bool lengthFails = false;
  QByteArray piece = QByteArray(100'000, 'a');
  std::shared_ptr<int> taken = std::make_shared<int>(0);
};

class AttachmentIntakeTest : public ::testing::Test {
 protected:
  // The file closes as the function returns, so the bytes are on disk before the caller uses the
  // path. EXPECT is used because gtest's ASSERT cannot stand in a function that returns a value.
  QString write(const QString &name, const QByteArray &bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  }
  // The text through iconv into the encoding.
  QByteArray iconv(const QString &text, const QString &encoding) {
    QProcess process;
    process.start(test::outsideProgram(u"/usr/bin/iconv"_s), {u"-f"_s, u"UTF-8"_s, u"-t"_s, encoding});
    process.write(text.toUtf8());
    // iconv reads until its input ends; with the channel left open it would keep waiting and run
    // into the ten-second limit.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(10'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
  }
  Attachment prepare(const QString &path, const QString &name = {}) {
    return test::await(intake.prepare(std::make_shared<DiskPickedFile>(path, name)));
  }
  // Turns the outcome into one string to compare. An accepted file gives a marker that equals no
  // refusal message, and an exception of another type is not caught here, so it fails the test.
  QString refusal(std::shared_ptr<PickedFile> file) {
    try {
      test::await(intake.prepare(std::move(file)));
    } catch (const AttachmentIntakeException &error) {
      // Must stay within the handler: current_exception() is null once the handler is left.
      return describeException(std::current_exception());
    }
    return u"<accepted>"_s;
  }
  QString refusal(const QString &path, const QString &name = {}) {
    return refusal(std::make_shared<DiskPickedFile>(path, name));
  }

  AttachmentIntake intake;
  QTemporaryDir dir;
};

TEST_F(AttachmentIntakeTest, EncodingsMadeByIconv) {
  const QString chinese = u"第一行：中文\n第二行 😀\n"_s;
  const QString notUtf8 =
      u"AttachmentIntakeException: 这个文件不是 UTF-8 文本（可能是 GBK 编码的老文件，或者干脆是二进制）。用记事本另存为 UTF-8 再试一次。"_s;
  EXPECT_EQ(refusal(write(u"gbk.txt"_s, iconv(u"第一行：中文\n国标编码的老文件\n"_s, u"GBK"_s))), notUtf8);

  // glibc's UTF-16 writes a mark in little-endian order.
  const QByteArray le = iconv(chinese, u"UTF-16"_s);
  // The rows below build on this mark, so a different byte order stops the test here and not in a
  // puzzling text mismatch.
  ASSERT_TRUE(le.startsWith("\xFF\xFE"));
  // Naming the byte order makes iconv write no mark, so it is put in front by hand.
  const QByteArray be = QByteArray("\xFE\xFF") + iconv(chinese, u"UTF-16BE"_s);
  // The literal operator takes the literal's full length, so this holds six characters, two of
  // them zeros. The copies below pass the size along, as a bare pointer would end at the first
  // zero.
  const QString zeros = u"有\0零\0字符"_s;
  const QByteArray withZeros = iconv(QString(zeros.constData(), zeros.size()), u"UTF-16"_s);
  // The odd row ends in half a UTF-16 unit, which is dropped without a refusal. Only one leading
  // mark is removed, so the second of two stays in the text as U+FEFF. A file that is just a mark
  // is accepted with empty text, unlike a file of no bytes.
  struct Case {
    QString name;
    QByteArray bytes;
    QString text;
  } cases[] = {
      {u"le.txt"_s, le, chinese},
      {u"be.txt"_s, be, chinese},
      {u"zeros.txt"_s, withZeros, QString(zeros.constData(), zeros.size())},
      {u"odd.txt"_s, le + "\x41", chinese},
      {u"utf8-bom.txt"_s, "\xEF\xBB\xBF" + chinese.toUtf8(), chinese},
      {u"two-marks.txt"_s, "\xEF\xBB\xBF\xEF\xBB\xBFx", u"\uFEFFx"_s},
      {u"bom-only.txt"_s, "\xEF\xBB\xBF", QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const Attachment attachment = prepare(write(c.name, c.bytes));
    EXPECT_EQ(attachment.text, c.text);
    EXPECT_EQ(attachment.name, c.name);
    // The size is that of the file on disk, marks and the stray odd byte included.
    EXPECT_EQ(attachment.sizeBytes, c.bytes.size());
    EXPECT_FALSE(attachment.truncated);
  }
}

TEST_F(AttachmentIntakeTest, CapsOnBytesAndCharacters) {
  // 524288 = 3 × 174762 + 2: the cap splits a character of this file.
  const QString chinese = QString(200'000, u'中');
  // The split character at the byte cap must not make the file count as invalid UTF-8. About 174
  // 762 characters survive that cap, and the character cap then leaves 40 000.
  const Attachment big = prepare(write(u"big.txt"_s, chinese.toUtf8()));
  EXPECT_EQ(big.text, QString(40'000, u'中'));
  EXPECT_TRUE(big.truncated);
  EXPECT_EQ(big.sizeBytes, 600'000);

  const Attachment exact = prepare(write(u"exact.txt"_s, QByteArray(524'288, 'x')));
  EXPECT_TRUE(exact.truncated);  // the cap was reached, nothing was cut
  // One byte under the cap is no truncation, once the characters fit.
  AttachmentIntake roomy;
  // Above the byte cap, so only that one could mark this file as truncated.
  roomy.charCap = 600'000;
  const Attachment under =
      test::await(roomy.prepare(std::make_shared<DiskPickedFile>(write(u"under.txt"_s, QByteArray(524'287, 'x')))));
  EXPECT_EQ(under.text.size(), 524'287);
  EXPECT_FALSE(under.truncated);
  EXPECT_TRUE(prepare(write(u"under.txt"_s, QByteArray(524'287, 'x'))).truncated);  // the character cap cut it
  EXPECT_FALSE(prepare(write(u"few.txt"_s, QByteArray(100, 'z'))).truncated);

  // A character cap that falls inside a surrogate pair keeps the pair out.
  AttachmentIntake small;
  // The emoji takes UTF-16 units 3 and 4, so a plain cut at 3 would leave half of it; the text
  // ends after two units instead.
  small.charCap = 3;
  const Attachment emoji = test::await(small.prepare(std::make_shared<DiskPickedFile>(write(u"e.txt"_s, u"ab😀c"_s.toUtf8()))));
  EXPECT_EQ(emoji.text, u"ab"_s);
  EXPECT_TRUE(emoji.truncated);

  // Reading stops once the cap is reached: 6 pieces of 100 000 bytes.
  auto endless = std::make_shared<ScriptedFile>();
  const Attachment capped = test::await(intake.prepare(endless));
  // Five pieces make 500 000 bytes, still under 524 288; the sixth passes it. The size below is
  // the announced length, not what was read.
  EXPECT_EQ(*endless->taken, 6);
  EXPECT_EQ(capped.sizeBytes, 10'000'000);
  EXPECT_TRUE(capped.truncated);
}

TEST_F(AttachmentIntakeTest, BinaryEmptyAndUnreadableFilesAreRefused) {
  // A zero at offset 10 is refused while one at 5000 passes: zeros count only near the start of
  // the file.
  QByteArray zeroEarly = QByteArray(100, 'a');
  zeroEarly[10] = '\0';
  QByteArray zeroLate = QByteArray(6000, 'a');
  zeroLate[5000] = '\0';
  // Spreads n control bytes ten apart over 100 bytes, so n may be at most 10. Two are tolerated
  // and three are not; tabs and carriage returns don't count, even when they are the whole file.
  const auto controls = [](int n) {
    QByteArray bytes(100, 'a');
    for (int i = 0; i < n; ++i) bytes[i * 10] = '\x01';
    return bytes;
  };
  struct Case {
    QString name;
    QByteArray bytes;
    QString outcome;  // the refusal, or the text's length
  } cases[] = {
      {u"zero-early.bin"_s, zeroEarly,
       u"AttachmentIntakeException: 「zero-early.bin」看起来是二进制文件（PDF、Word、压缩包这类），我目前只能读文本文件。"_s},
      {u"zero-late.txt"_s, zeroLate, u"6000"_s},
      {u"two-controls.txt"_s, controls(2), u"100"_s},
      {u"three-controls.txt"_s, controls(3),
       u"AttachmentIntakeException: 「three-controls.txt」看起来是二进制文件（PDF、Word、压缩包这类），我目前只能读文本文件。"_s},
      {u"tabs.txt"_s, QByteArray(50, '\t') + QByteArray(50, '\r'), u"100"_s},
      {u"empty.txt"_s, QByteArray(), u"AttachmentIntakeException: 「empty.txt」是空文件。"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString path = write(c.name, c.bytes);
    // Refusals begin with the exception's name and lengths are digits, so the prefix tells which
    // kind of outcome the row holds.
    if (c.outcome.startsWith(u"Attachment"_s)) {
      EXPECT_EQ(refusal(path), c.outcome);
    } else {
      EXPECT_EQ(QString::number(prepare(path).text.size()), c.outcome);
    }
  }

  // The refusal of an empty file quotes the display name, which shows how the given name is
  // cleaned: the part after the last slash or backslash, then trimmed. A blank result becomes the
  // placeholder, not the name on disk.
  const QString empty = write(u"e.txt"_s, QByteArray());
  EXPECT_EQ(refusal(empty, u"   "_s), u"AttachmentIntakeException: 「（未命名文件）」是空文件。"_s);
  EXPECT_EQ(refusal(empty, u" C:\\文档\\ 报告.md "_s), u"AttachmentIntakeException: 「报告.md」是空文件。"_s);
  EXPECT_EQ(refusal(empty, u"/home/u/x/"_s), u"AttachmentIntakeException: 「（未命名文件）」是空文件。"_s);
  EXPECT_EQ(refusal(dir.filePath(u"missing.txt"_s)), u"AttachmentIntakeException: 读不到这个文件的信息，换一个试试。"_s);
  auto lengthless = std::make_shared<ScriptedFile>();
  lengthless->lengthFails = true;
  EXPECT_EQ(refusal(lengthless), u"AttachmentIntakeException: 读不到这个文件的信息，换一个试试。"_s);
  auto broken = std::make_shared<ScriptedFile>();
  // The length is known and two pieces arrive before the error, yet the file is refused whole,
  // with the message for content and not the one for file information.
  broken->failAt = 2;
  EXPECT_EQ(refusal(broken), u"AttachmentIntakeException: 读不到这个文件，换一个试试。"_s);
}

}  // namespace
}  // namespace q7
