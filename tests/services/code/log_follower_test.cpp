/*
 * Checks how an exit marker is found in log bytes, first on plain byte strings, then how a growing
 * log file is read piece by piece. In the file tests readNew takes appended bytes into pending,
 * release moves what is certain into tail, and flush moves the rest as well. Offsets count bytes,
 * while the text taken from tail is counted in characters.
 */
#include "services/code/log_follower.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(ExitMarker, TheLastCompleteMarkerCounts) {
  // at is the byte where the marker starts: 25 in the fourth case, after the 25 bytes of its first
  // line. lastLine turns false once other output follows the marker's line.
  struct Case {
    QByteArray bytes;
    std::optional<qsizetype> at;
    std::optional<int> code;
    bool lastLine = false;
  };
  const Case cases[] = {
      {"hi\n__TOLVANE_EXIT__=[3]\n", 3, 3, true},
      {"__TOLVANE_EXIT__=[-1]\r\n", 0, -1, true},
      {"__TOLVANE_EXIT__=[0]", 0, 0, true},
      {"a __TOLVANE_EXIT__=[7] b\n__TOLVANE_EXIT__=[2]\n", 25, 2, true},
      {"__TOLVANE_EXIT__=[2]\nmore output\n", 0, 2, false},
      // The last occurrence is still being written: wait for it.
      {"__TOLVANE_EXIT__=[2]\n__TOLVANE_EXIT__=[1", std::nullopt, std::nullopt},
      {"__TOLVANE_EXIT__=[]\n", std::nullopt, std::nullopt},
      {"__TOLVANE_EXIT__=3\n", std::nullopt, std::nullopt},
      {"nothing here\n", std::nullopt, std::nullopt},
      // A number beyond an int gives no exit code, but it is a marker.
      {"__TOLVANE_EXIT__=[99999999999]\n", 0, std::nullopt, true},
  };
  for (const Case &c : cases) {
    const auto marker = findLastExitMarker(c.bytes);
    // Has to be fatal: past it, a marker found means that c.at holds a value too, so *c.at is
    // valid.
    ASSERT_EQ(marker.has_value(), c.at.has_value()) << c.bytes.toStdString();
    if (!marker) continue;
    EXPECT_EQ(marker->at, *c.at) << c.bytes.toStdString();
    EXPECT_EQ(marker->exitCode, c.code) << c.bytes.toStdString();
    EXPECT_EQ(marker->lastLine, c.lastLine) << c.bytes.toStdString();
  }
}

TEST(ExitMarker, HoldbackKeepsOnlyWhatMayBecomeAMarker) {
  struct Case {
    QByteArray pending;
    qsizetype held;
  };
  const Case cases[] = {
      {"Listening on :8080\n", 0},
      {"line\n_", 1},
      {"line\n__TOLV", 6},
      {"line\n__TOLVANE_EXIT__=", 17},
      {"line\n__TOLVANE_EXIT__=[12", 20},
      {"x__TOLVANE_EXIT__=[1]\n", 0},  // complete lines are the search's business
      {QByteArray(100, 'y') + "__TOLVANE_EXIT__=[" + QByteArray(60, '1'), 0},  // longer than any marker line
  };
  for (const Case &c : cases) EXPECT_EQ(markerHoldback(c.pending), c.held) << c.pending.toStdString();
}

class LogFollowerTest : public ::testing::Test {
 protected:
  void append(const QByteArray &bytes) {
    // The local QFile is closed when append returns, so the bytes are in the log before the next
    // readNew.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
  }
  QString path() const { return dir.filePath(u"bg-1-1.log"_s); }
  QTemporaryDir dir;
};

TEST_F(LogFollowerTest, ReadsOnlyWhatWasAppendedAndNeverSplitsACharacter) {
  LogFollower log(path());
  EXPECT_EQ(log.readNew(), std::nullopt);  // no log yet: nothing to read
  const QByteArray han = u"汉字"_s.toUtf8();
  // Each of the two characters takes three bytes, so left(4) is the first one plus a single byte
  // of the second. That byte has to wait in pending until the rest arrives.
  append("ok " + han.left(4));
  ASSERT_EQ(log.readNew(), std::nullopt);
  log.release();
  EXPECT_EQ(log.tail().slice(0), u"ok 汉"_s);
  EXPECT_EQ(log.pending(), han.mid(3, 1));
  append(han.mid(4) + "\n__TOLV");
  ASSERT_EQ(log.readNew(), std::nullopt);
  // 3 + 6 + 7 = 16: the offset counts bytes read, including those still held back.
  EXPECT_EQ(log.offset(), 3 + han.size() + 7);
  log.release();
  EXPECT_EQ(log.tail().slice(0), u"ok 汉字\n"_s);
  EXPECT_EQ(log.pending(), "__TOLV");
  log.flush();
  EXPECT_EQ(log.tail().slice(0), u"ok 汉字\n__TOLV"_s);
}

TEST_F(LogFollowerTest, ABurstIsReadOnlyFromItsNewestPart) {
  LogFollower log(path());
  append("first\n");
  ASSERT_EQ(log.readNew(), std::nullopt);
  log.release();
  QByteArray burst;
  for (int i = 0; i < 400'000; ++i) burst += u"中"_s.toUtf8();  // 1.2 MB in one go
  append(burst + "end\n");
  ASSERT_EQ(log.readNew(), std::nullopt);
  EXPECT_LE(log.pending().size(), TailBuffer::capacity + LogFollower::holdbackLimit);
  log.release();
  // Positions still count every byte of the log.
  EXPECT_EQ(log.tail().end() + log.pending().size(), 6 + burst.size() + 4);
  EXPECT_EQ(log.offset(), 6 + burst.size() + 4);
  const QString kept = log.tail().slice(0);
  EXPECT_FALSE(kept.contains(QChar(0xFFFD)));
  EXPECT_TRUE(kept.endsWith(u"中中end\n"_s));
  // A window of 65,536 bytes holds about 21,845 characters of three bytes, so this bound leaves
  // room for what is cut or held back.
  EXPECT_GE(kept.size(), 21'000);
}

TEST_F(LogFollowerTest, PreloadStartsFromTheEndOfALongLog) {
  QByteArray bytes;
  for (int i = 0; i < 40'000; ++i) bytes += u"中"_s.toUtf8();  // 120,000 bytes
  append(bytes);
  LogFollower log(path());
  ASSERT_EQ(log.preload(TailBuffer::capacity), std::nullopt);
  EXPECT_EQ(log.offset(), bytes.size());
  log.flush();
  // 65,536 is no multiple of 3: the window starts at the next character.
  EXPECT_EQ(log.tail().dropped(), 120'000 - 65'535);
  EXPECT_EQ(log.tail().slice(0), QString(65'535 / 3, u'中'));
  append("next\n");
  ASSERT_EQ(log.readNew(), std::nullopt);
  log.release();
  EXPECT_TRUE(log.tail().slice(0).endsWith(u"中next\n"_s));
}

}  // namespace
}  // namespace q7
