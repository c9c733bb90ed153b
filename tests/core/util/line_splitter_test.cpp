#include "core/util/line_splitter.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

TEST(LineSplitter, EndsLinesAtLfCrAndCrlfWhereverTheInputIsCut) {
  const QByteArray input = "a\nb\r\nc\rd\r\n\ne";
  const QList<QByteArray> expected = {"a", "b", "c", "d", "", "e"};
  // Every way of cutting the input in two, and one byte at a time.
  for (qsizetype cut = 0; cut <= input.size(); ++cut) {
    SCOPED_TRACE(cut);
    LineSplitter splitter;
    QList<QByteArray> lines = splitter.feed(input.left(cut));
    lines += splitter.feed(input.mid(cut));
    if (auto rest = splitter.finish()) lines.append(*rest);
    EXPECT_EQ(lines, expected);
  }
  LineSplitter bytewise;
  QList<QByteArray> lines;
  for (char c : input) lines += bytewise.feed(QByteArray(1, c));
  lines.append(bytewise.finish().value_or("<none>"));
  EXPECT_EQ(lines, expected);
}

TEST(LineSplitter, KeepsNoRestAfterATerminatedLine) {
  LineSplitter splitter;
  EXPECT_EQ(splitter.feed("x\r"), QList<QByteArray>{"x"});
  EXPECT_FALSE(splitter.finish().has_value());
}

// A peer that never ends a line: the cap holds whatever the pieces.
TEST(LineSplitter, ACappedSplitterFailsOnALongLineAfterGivingTheLinesBefore) {
  struct Case {
    QList<QByteArray> pieces;
    QList<QByteArray> lines;
    bool overflowed;
  } cases[] = {
      {{"abcd\nefgh\n"}, {"abcd", "efgh"}, false},  // exactly at the cap
      {{"ab\nabcde\nxy\n"}, {"ab"}, true},         // a whole long line in one piece
      {{"ab\nabc", "de", "\nxy\n"}, {"ab"}, true},  // growing across pieces
      {{"abcd\r", "\nxy\n"}, {"abcd", "xy"}, false},
  };
  for (const auto &c : cases) {
    LineSplitter splitter(4);
    QList<QByteArray> lines;
    for (const QByteArray &piece : c.pieces) lines += splitter.feed(piece);
    EXPECT_EQ(lines, c.lines) << c.pieces.join('|').toStdString();
    EXPECT_EQ(splitter.overflowed(), c.overflowed) << c.pieces.join('|').toStdString();
  }
  LineSplitter endless(1024);
  for (int i = 0; i < 1000 && !endless.overflowed(); ++i) endless.feed(QByteArray(100, 'x'));
  EXPECT_TRUE(endless.overflowed());
  EXPECT_TRUE(endless.feed("\nlater\n").isEmpty());
  EXPECT_FALSE(endless.finish().has_value());
}

TEST(LineSplitter, KeepingTheEndStartsAtAWholeCharacter) {
  LineSplitter splitter(5, LineSplitter::LongLine::keepEnd);
  EXPECT_EQ(splitter.feed("0123456789\n"), QList<QByteArray>{"56789"});
  // "ab中文" is 8 bytes: the last 5 begin inside 中, which is dropped.
  EXPECT_EQ(splitter.feed("ab中"), QList<QByteArray>{});
  EXPECT_EQ(splitter.feed("文\n"), QList<QByteArray>{"文"});
  for (int i = 0; i < 100; ++i) splitter.feed("xyz");
  EXPECT_EQ(splitter.finish(), QByteArray("yzxyz"));
  EXPECT_FALSE(splitter.overflowed());
}

}  // namespace
}  // namespace q7
