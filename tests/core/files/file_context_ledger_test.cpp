/*
 * Checks the per-path record of reads and writes, the stub text made from it, and the size and
 * fingerprint formats. The ledger tests that note files drive a ManualClock by hand, so times and
 * ties are exact. A later note for a path updates its entry, which recordFor, touched and stubFor
 * then reflect.
 */
#include "core/files/file_context_ledger.h"

#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "core/util/fnv.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Built from local time because the stub prints local time, so the expected text holds in any time
// zone.
qint64 localMicros(int y, int mo, int d, int h, int mi) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
}

TEST(FileContextLedger, WriteAfterReadKeepsTheReadTime) {
  ManualClock clock(localMicros(2026, 12, 13, 9, 5));
  FileContextLedger ledger(&clock);
  ledger.noteRead(u"/p/a.txt"_s, 10, u"10-0000abcd"_s);
  const QDateTime readAt = clock.nowLocal();
  // The constructor takes microseconds but advance takes milliseconds: 60'000 moves 09:05 to
  // 09:06.
  clock.advance(60'000);
  ledger.noteWrite(u"/p/a.txt"_s, 12, u"12-1234abcd"_s);
  auto entry = ledger.recordFor(u"/p/a.txt"_s);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->op, FileLedgerOp::write);
  EXPECT_EQ(entry->lastRead, readAt);
  EXPECT_EQ(ledger.stubFor(u"/p/a.txt"_s),
            u"（文件 /p/a.txt 的内容已省略：上次写于 2026-12-13 09:06，指纹 1234abcd，12 B。需要时用 read_file 重新读；内容可能已变。）"_s);

  // A negative size is stored as 0, and an empty fingerprint reads as unknown in the stub.
  ledger.noteWrite(u"/p/new.txt"_s, -5, u""_s);
  EXPECT_FALSE(ledger.recordFor(u"/p/new.txt"_s)->lastRead);
  EXPECT_EQ(ledger.recordFor(u"/p/new.txt"_s)->bytes, 0);
  EXPECT_TRUE(ledger.stubFor(u"/p/new.txt"_s)->contains(u"指纹 未知，0 B"_s));
}

TEST(FileContextLedger, TouchedNewestFirstAndTiesBySequence) {
  ManualClock clock;
  FileContextLedger ledger(&clock);
  ledger.noteRead(u"a"_s, 1, u"x"_s);
  ledger.noteRead(u"b"_s, 1, u"x"_s);  // same tick
  clock.advance(1);
  ledger.noteRead(u"c"_s, 1, u"x"_s);
  ledger.noteRead(u""_s, 1, u"x"_s);  // ignored, no sequence used
  // Shares c's tick, so sequence decides: a has 3, c has 2. The repeat moves a up without listing
  // it twice.
  ledger.noteRead(u"a"_s, 1, u"x"_s);
  EXPECT_EQ(ledger.touched(), (QStringList{u"a"_s, u"c"_s, u"b"_s}));
  EXPECT_EQ(ledger.recordFor(u"a"_s)->seq, 3);
  EXPECT_FALSE(ledger.stubFor(u"zzz"_s));
}

TEST(FileContextLedger, Sizes) {
  struct Case {
    qint64 bytes;
    QString text;
  } cases[] = {{0, u"0 B"_s},       {1023, u"1023 B"_s},        {1024, u"1.0 KB"_s},
               {1536, u"1.5 KB"_s}, {1'048'576, u"1.0 MB"_s}, {5'347'737, u"5.1 MB"_s}};
  // 5'347'737 / 1'048'576 is just under 5.1, so the decimal is rounded, not cut.
  for (const auto &c : cases) EXPECT_EQ(FileContextLedger::formatBytes(c.bytes), c.text);
}

TEST(FileFingerprint, Fnv1aOverTheFirst64KiB) {
  // Published FNV-1a 32-bit vectors.
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
  EXPECT_EQ(fileFingerprint("a", 1), u"1-e40c292c"_s);
  QByteArray big(70'000, 'x');
  QByteArray head = big.left(65'536);
  // Equal although head lacks the last 4'464 bytes: the hash stops at 65'536, and the prefix comes
  // from the size argument.
  EXPECT_EQ(fileFingerprint(big, big.size()), fileFingerprint(head, big.size()));
  EXPECT_TRUE(fileFingerprint(big, big.size()).startsWith(u"70000-"_s));
}

}  // namespace
}  // namespace q7
