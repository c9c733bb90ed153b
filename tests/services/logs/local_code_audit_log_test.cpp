/*
 * Checks that the audit log adds one line per record and, once an append would take the file past
 * its cap, keeps only the newer half of the lines. The trimming tests prepare a file of known
 * size, record one entry and examine the bytes left on disk. Expected lines come from the entry's
 * own toLine, so the layout of a line is not tested here.
 */
#include "services/logs/local_code_audit_log.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/util/text.h"
#include "services/logs/log_test_support.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

CodeAuditEntry entry(const QString &detail) {
  return {.time = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::LocalTime),
          .tool = u"run_command"_s,
          .decision = CodeDecision::ran,
          .detail = detail};
}

// Each line is padded to exactly width bytes, newline included, so the block measures count *
// width bytes.
QByteArray lines(int count, int width) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out += QByteArray::number(i).rightJustified(width - 1, '.') + '\n';
  return out;
}

TEST(LocalCodeAuditLog, AppendsLinesAndCreatesTheFolder) {
  QTemporaryDir dir;
  LocalCodeAuditLog log(dir.filePath(u"data/code-audit.log"_s));
  test::await(log.record(entry(u"ls"_s)));
  test::await(log.record(entry(u"pwd"_s)));
  EXPECT_EQ(QString::fromUtf8(test::readBytes(log.path())),
            entry(u"ls"_s).toLine() + u'\n' + entry(u"pwd"_s).toLine() + u'\n');
}

// The cap is on the size after the append: exactly at it stays, one byte
// more halves the lines, and the new line always survives.
TEST(LocalCodeAuditLog, TrimsToTheNewerHalfOfTheLinesOnlyPastTheCap) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"code-audit.log"_s);
  const QByteArray newLine = (entry(u"x"_s).toLine() + u'\n').toUtf8();
  const int width = 64;
  const qint64 cap = LocalCodeAuditLog::kDefaultCap;
  const int oldLines = int((cap - newLine.size()) / width);
  // Fills the 0 to 63 bytes that whole lines leave over.
  const QByteArray pad(int(cap - newLine.size() - qint64(oldLines) * width), '#');
  // Dropping one padding dot makes room for the newline after the pad, so the total still meets
  // the cap exactly once the new line is added.
  const QByteArray old = pad + '\n' + lines(oldLines, width).mid(1);  // same size, one extra short line first
  ASSERT_EQ(old.size() + newLine.size(), cap);

  test::writeBytes(path, old);
  LocalCodeAuditLog log(path);
  test::await(log.record(entry(u"x"_s)));
  EXPECT_EQ(test::readBytes(path), old + newLine);

  test::writeBytes(path, old + "!");
  test::await(log.record(entry(u"x"_s)));
  const QByteArray after = test::readBytes(path);
  const QList<QByteArray> kept = after.split('\n');
  // The "!" ends no line, so the new entry lands right behind it and adds one line, not two. An
  // odd count keeps the larger part: of 7 lines, 7 - 3 = 4 would stay.
  const qsizetype n = old.count('\n') + 1;
  EXPECT_EQ(kept.size() - 1, n - n / 2);
  EXPECT_TRUE(after.endsWith(newLine));
  EXPECT_LT(after.size(), cap / 2 + width + newLine.size());
}

TEST(LocalCodeAuditLog, AMalformedByteDoesNotStopTrimming) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"code-audit.log"_s);
  // The ten lines alone fill the cap of 1000 bytes. With the broken line and the new entry there
  // are 12; the oldest 6 go, the broken one among them.
  test::writeBytes(path, "broken \xc3 byte\n" + lines(10, 100));
  LocalCodeAuditLog log(path, 1000);
  test::await(log.record(entry(u"x"_s)));
  const QByteArray after = test::readBytes(path);
  EXPECT_TRUE(isValidUtf8(after));
  EXPECT_EQ(after.count('\n'), 12 - 6);
  EXPECT_TRUE(after.endsWith((entry(u"x"_s).toLine() + u'\n').toUtf8()));
  EXPECT_FALSE(after.contains("broken"));
}

TEST(LocalCodeAuditLog, AnUnwritableFileLosesTheLineQuietly) {
  QTemporaryDir dir;
  test::writeBytes(dir.filePath(u"file"_s), "x");
  LocalCodeAuditLog log(dir.filePath(u"file/code-audit.log"_s));
  EXPECT_NO_THROW(test::await(log.record(entry(u"x"_s))));
}

}  // namespace
}  // namespace q7
