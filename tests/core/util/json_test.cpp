#include "core/util/json.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(Json, KeepsKeyOrderAndWritesRealsWithAFraction) {
  Json value;
  value["z"] = 1;
  value["a"] = 12.0;
  value["m"] = 0.5;
  EXPECT_EQ(dumpJson(value), R"({"z":1,"a":12.0,"m":0.5})");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  Json value = std::string("a\xff" "b");
  std::string out;
  EXPECT_NO_THROW(out = dumpJson(value));
  EXPECT_EQ(fromStd(out), u"\"a\ufffdb\""_s);
}

TEST(Json, ChineseRoundTrip) {
  Json value;
  value["text"] = toStd(u"你好\U0001F600"_s);
  auto parsed = parseJson(jsonText(value));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(stringMember(*parsed, "text"), u"你好\U0001F600"_s);
}

TEST(Json, ParseFailureIsNothing) {
  EXPECT_FALSE(parseJson(u"{"_s));
  EXPECT_FALSE(parseJson(u""_s));
  EXPECT_TRUE(parseJson(u"[]"_s));
}

TEST(Json, VariantConversions) {
  const Json source = Json::parse(R"({"b":true,"i":-3,"d":1.5,"s":"x","l":[1,"y"],"o":{"k":null}})");
  const QVariant variant = jsonToVariant(source);
  const QVariantMap map = variant.toMap();
  EXPECT_EQ(map.value(u"i"_s).toLongLong(), -3);
  EXPECT_EQ(map.value(u"s"_s).toString(), u"x"_s);
  EXPECT_EQ(map.value(u"l"_s).toList().size(), 2);
  const Json back = variantToJson(variant);
  EXPECT_EQ(back["d"], 1.5);
  EXPECT_EQ(back["l"][1], "y");
  EXPECT_TRUE(back["o"]["k"].is_null());
}

}  // namespace
}  // namespace q7
