#include "services/code/tail_buffer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(TailBuffer, KeepsTheNewestBytesWithHysteresis) {
  TailBuffer tail;
  tail.add(QByteArray(TailBuffer::trimAt, 'a'));
  EXPECT_EQ(tail.dropped(), 0);  // at the trimming mark, nothing goes yet
  tail.add("bc");
  EXPECT_EQ(tail.bytes().size(), TailBuffer::capacity);
  EXPECT_EQ(tail.dropped(), TailBuffer::trimAt + 2 - TailBuffer::capacity);
  EXPECT_EQ(tail.end(), TailBuffer::trimAt + 2);
  EXPECT_TRUE(tail.bytes().endsWith("abc"));

  // Positions count the whole output: before the head reads from the head,
  // at or past the end reads nothing.
  EXPECT_EQ(tail.slice(0).size(), TailBuffer::capacity);
  EXPECT_EQ(tail.slice(tail.end() - 3), u"abc"_s);
  EXPECT_EQ(tail.slice(tail.end()), QString());
  EXPECT_EQ(tail.slice(tail.end() + 10), QString());
}

TEST(TailBuffer, DropsTheHeadAtACharacterStart) {
  // Three-byte characters throughout: a cut at length - capacity would
  // land inside one unless moved to the next start.
  const QByteArray han = u"中"_s.toUtf8();
  TailBuffer tail;
  QByteArray all;
  for (int i = 0; i < 30'000; ++i) all += han;
  tail.add(all);
  EXPECT_GT(tail.dropped(), 0);
  EXPECT_EQ(tail.dropped() % 3, 0);
  EXPECT_LE(tail.bytes().size(), TailBuffer::capacity);
  const QString text = tail.slice(0);
  EXPECT_FALSE(text.contains(QChar(0xFFFD)));
  EXPECT_EQ(text, QString(text.size(), u'中'));
}

}  // namespace
}  // namespace q7
