#include "core/util/fnv.h"

#include <gtest/gtest.h>

#include <QString>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(Fnv, KnownVectorsOverBytesAndUnits) {
  EXPECT_EQ(fnv1a32(QByteArrayView("")), 0x811C9DC5u);
  EXPECT_EQ(fnv1a32(QByteArrayView("a")), 0xE40C292Cu);
  EXPECT_EQ(fnv1a32(QByteArrayView("abc")), 0x1A47E90Bu);
  EXPECT_EQ(fnv1a32(QByteArrayView("foobar")), 0xBF9CF968u);
  EXPECT_EQ(fnv1a32(u"abc"_s), 0x1A47E90Bu);
  EXPECT_EQ(fnv1a32(u"foobar"_s), 0xBF9CF968u);
  // A unit above 0xFF is combined whole, not as its UTF-8 bytes.
  const QString cjk = u"文"_s;
  EXPECT_EQ(fnv1a32(cjk), (0x811C9DC5u ^ 0x6587u) * 0x01000193u);
  EXPECT_NE(fnv1a32(cjk), fnv1a32(QByteArrayView(cjk.toUtf8())));
}

}  // namespace
}  // namespace q7
