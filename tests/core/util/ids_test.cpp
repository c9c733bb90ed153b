/*
 * Checks that an id is an optional prefix with an underscore, the current microseconds in base 36,
 * and six more characters.
 */
#include "core/util/ids.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "core/util/clock.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(Ids, ShapeWithAndWithoutPrefix) {
  ManualClock clock(1'765'000'000'123'456LL);
  // newId takes no clock argument; the scoped clock is what makes its stamp predictable.
  ScopedClock scoped(clock);
  const QString stamp = toBase36(1'765'000'000'123'456ULL);

  const QString bare = newId(QString());
  EXPECT_FALSE(bare.contains(u'_'));
  EXPECT_TRUE(bare.startsWith(stamp));
  EXPECT_EQ(bare.size(), stamp.size() + 6);

  const QString msg = newId(u"msg"_s);
  EXPECT_TRUE(msg.startsWith(u"msg_"_s + stamp));
  EXPECT_EQ(msg.size(), 4 + stamp.size() + 6);
  EXPECT_TRUE(QRegularExpression(u"^msg_[0-9a-z]+$"_s).match(msg).hasMatch());
}

TEST(Ids, SameMicrosecondStillDiffers) {
  ManualClock clock;
  ScopedClock scoped(clock);
  QSet<QString> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(newId(u"ui"_s));
  // With the clock standing still only the six-character tail can differ, so a few collisions
  // among 1000 ids are tolerated.
  EXPECT_GT(seen.size(), 990);
}

TEST(Ids, Base36) {
  EXPECT_EQ(toBase36(0), u"0"_s);
  EXPECT_EQ(toBase36(35), u"z"_s);
  EXPECT_EQ(toBase36(36), u"10"_s);
}

}  // namespace
}  // namespace q7
