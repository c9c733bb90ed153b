/*
 * Feeds lists of chunks to a byte collector with a cap and checks that the first bytes up to the
 * cap are kept and the rest are counted.
 */
#include "core/platform/output_collector.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

TEST(OutputCollector, KeepsTheHeadAndCountsTheRest) {
  struct Case {
    const char *name;
    // A negative cap means no limit, and zero keeps nothing. With cap 4, "abc" and "def" leave
    // "abcd" and 2 dropped.
    qsizetype cap;
    std::vector<QByteArray> chunks;
    QByteArray kept;
    qint64 dropped;
  };
  const Case cases[] = {
      {"fits", 6, {"abc", "def"}, "abcdef", 0},
      {"crossing chunk is cut", 4, {"abc", "def"}, "abcd", 2},
      {"after the cap all is dropped", 3, {"abc", "d", "efg"}, "abc", 4},
      {"no cap", -1, {"abc", "def"}, "abcdef", 0},
      {"zero cap", 0, {"ab"}, "", 2},
  };
  for (const Case &c : cases) {
    OutputCollector collector(c.cap);
    for (const QByteArray &chunk : c.chunks) collector.add(chunk);
    EXPECT_EQ(collector.bytes(), c.kept) << c.name;
    EXPECT_EQ(collector.droppedBytes(), c.dropped) << c.name;
    EXPECT_EQ(collector.truncated(), c.dropped > 0) << c.name;
  }
}

}  // namespace
}  // namespace q7
