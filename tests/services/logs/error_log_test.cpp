/*
 * Checks the error log by the bytes it leaves on disk: the header and text of entries, the cut
 * that keeps the file within its cap, and the hooks that feed it from Qt messages, detached tasks
 * and std::terminate. The fixture gives each test its own folder and a clock that stands still
 * unless advanced, so time stamps can be compared as text. Tests that install the hooks in this
 * process uninstall them before they read the file.
 */
#include "services/logs/error_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "core/util/clock.h"
#include "core/util/detached.h"
#include "core/util/text.h"
#include "services/logs/log_test_support.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Built from local time because the log prints local time, so the expected stamps do not depend on
// the machine's time zone.
qint64 localMicros(int y, int mo, int d, int h, int mi, int s) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
}

class ErrorLogTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock{localMicros(2025, 3, 7, 9, 5, 2)};
  ScopedClock scoped{clock};
  QString path() const { return dir.filePath(u"errors.log"_s); }
  QString text() const { return QString::fromUtf8(test::readBytes(path())); }
};

TEST_F(ErrorLogTest, FirstStartWritesAnEmptyLineAndTheStartLine) {
  auto log = installErrorLogging(dir.path());
  uninstallErrorLogging();
  EXPECT_EQ(text(), u"\n===== 2025-03-07 09:05:02 [启动] tolvane v38 · linux\n"_s);
}

TEST_F(ErrorLogTest, EntriesWithAndWithoutStackAndAMissingFolder) {
  ErrorLog log(dir.filePath(u"a/b/errors.log"_s));
  test::await(log.record(u"框架异常"_s, u"boom\nsecond line"_s, u"#0 main"_s));
  // 61,000 ms take the stamp from 09:05:02 to 09:06:03.
  clock.advance(61'000);
  test::await(log.record(u"未捕获的异步异常"_s, u"oops"_s));
  EXPECT_EQ(QString::fromUtf8(test::readBytes(log.path())),
            u"===== 2025-03-07 09:05:02 [框架异常]\nboom\nsecond line\n#0 main\n"
            u"===== 2025-03-07 09:06:03 [未捕获的异步异常]\noops\n"_s);
}

TEST_F(ErrorLogTest, TrimsBeforeAnAppendThatWouldPassTheCap) {
  // Each line is numbered and 24 bytes long, so a 40-byte slice holds a full number and occurs
  // only once. That lets the checks below place the cut within 40 bytes of the middle.
  QByteArray old;
  for (int i = 0; old.size() < 65000; ++i) old += "line " + QByteArray::number(i).rightJustified(6, '0') + " of old text\n";
  old.truncate(65000);
  test::writeBytes(path(), old);
  ErrorLog log(path());
  // The header takes 30 bytes, the text 568 and its newline 1: 65,000 + 599 = 65,599, just past
  // the cap of 65,536.
  test::await(log.record(u"x"_s, QString(600 - 32, u'e')));

  const QString after = text();
  const QString notice = u"（日志超过 64 KB，前面的内容已截掉）\n"_s;
  EXPECT_TRUE(after.startsWith(notice));
  EXPECT_TRUE(after.endsWith(QString(600 - 32, u'e') + u'\n'));
  EXPECT_TRUE(after.contains(QString::fromLatin1(old.mid(old.size() / 2))));
  EXPECT_FALSE(after.contains(QString::fromLatin1(old.mid(old.size() / 2 - 40, 40))));

  // Right at the cap nothing is cut.
  const QByteArray exact(65536 - 10, 'a');
  test::writeBytes(path(), exact);
  log.append(u"0123456789"_s);
  EXPECT_EQ(test::readBytes(path()), exact + "0123456789");
}

// One malformed byte must not stop the log for good, and the cut must not
// split a character made of a surrogate pair.
TEST_F(ErrorLogTest, TrimsALogHoldingAMalformedByteAndCutsAtCodePoints) {
  QByteArray old = QByteArray(1000, 'a') + "\xff\xfe" + QByteArray(64000, 'b');
  test::writeBytes(path(), old);
  ErrorLog log(path());
  test::await(log.record(u"x"_s, QString(800, u'z')));
  QByteArray after = test::readBytes(path());
  EXPECT_TRUE(isValidUtf8(after));
  EXPECT_LT(after.size(), 40000);
  EXPECT_TRUE(QString::fromUtf8(after).endsWith(QString(800, u'z') + u'\n'));

  // Emoji are two UTF-16 units; the midpoint of an odd count falls inside one.
  QString emoji;
  for (int i = 0; i < 17000; ++i) emoji += u"😀"_s;
  // One unit for the x and 34,000 for the emoji make 34,001. Half of that is 17,000, the second
  // unit of a pair, since the pairs start at odd offsets.
  test::writeBytes(path(), u"x"_s.toUtf8() + emoji.toUtf8());
  log.append(QString(100, u'y'));
  after = test::readBytes(path());
  EXPECT_TRUE(isValidUtf8(after));
  EXPECT_FALSE(QString::fromUtf8(after).contains(QChar(0xFFFD)));
}

TEST_F(ErrorLogTest, AnUnwritableLogLosesTheEntryQuietly) {
  // A plain file where a folder is needed makes it impossible to create the log's folder.
  test::writeBytes(dir.filePath(u"file"_s), "not a folder");
  ErrorLog log(dir.filePath(u"file/errors.log"_s));
  EXPECT_NO_THROW(test::await(log.record(u"x"_s, u"lost"_s)));
  EXPECT_NO_THROW(test::await(log.recordLaunch()));
}

TEST_F(ErrorLogTest, HooksRecordQtCriticalMessagesAndDetachedFailures) {
  auto log = installErrorLogging(dir.path());
  qCritical("painter broke");
  qDebug("only for the console");
  // The unreachable co_return makes the lambda a coroutine, so the exception ends up in the task
  // given to runDetached instead of leaving the call.
  runDetached([]() -> QCoro::Task<> {
    throw std::runtime_error("digest failed");
    co_return;
  }());
  uninstallErrorLogging();
  const QString after = text();
  EXPECT_TRUE(after.contains(u"===== 2025-03-07 09:05:02 [框架异常]\npainter broke\n"_s)) << after.toStdString();
  EXPECT_TRUE(after.contains(u"===== 2025-03-07 09:05:02 [未捕获的异步异常]\nException: digest failed\n"_s));
  EXPECT_FALSE(after.contains(u"only for the console"_s));
}

TEST_F(ErrorLogTest, TerminateRecordsTheEscapingException) {
  const QString folder = dir.path();
  // The block runs in a child process, so its terminate handler and its death leave this one
  // alone; the check below reads the file it left behind. The empty pattern accepts any error
  // output.
  EXPECT_DEATH(
      {
        installErrorLogging(folder);
        try {
          throw std::runtime_error("nobody caught this");
        } catch (...) {
          std::terminate();
        }
      },
      "");
  EXPECT_TRUE(text().contains(u"[未捕获的异常]\nException: nobody caught this\n"_s)) << text().toStdString();
}

// Our own errors carry the stack of their throw site into the entry.
TEST_F(ErrorLogTest, AnUncaughtErrorOfOursComesWithItsStack) {
  auto log = installErrorLogging(dir.path());
  runDetached([]() -> QCoro::Task<> {
    throw StateError(u"状态不对"_s);
    co_return;
  }());
  uninstallErrorLogging();
  const QString after = text();
  const qsizetype at = after.indexOf(u"[未捕获的异步异常]\nStateError: 状态不对\n  at "_s);
  ASSERT_GE(at, 0) << after.toStdString();
  // Drops the label and the message, so the list starts at the first stack frame.
  const QStringList lines = after.mid(at).split(u'\n').mid(2);
  qsizetype frames = 0;
  while (frames < lines.size() && lines[frames].startsWith(u"  at "_s)) ++frames;
  EXPECT_GE(frames, 3) << after.toStdString();
}

}  // namespace
}  // namespace q7
