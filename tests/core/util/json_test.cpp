/*
 * Pins the JSON layer: how values are written, what the parser refuses and why, and how values
 * pass to and from QVariant. Depth gets the most attention, because two readers treat it
 * differently. parseJson refuses a text nested past kMaxJsonDepth, while parseJsonPruned keeps the
 * upper levels and puts null where the limit is passed.
 */
#include "core/util/json.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Keys come out in insertion order, not sorted, and 12.0 keeps its fraction so that it reads back
// as a real.
TEST(Json, KeepsKeyOrderAndWritesRealsWithAFraction) {
  Json value;
  value["z"] = 1;
  value["a"] = 12.0;
  value["m"] = 0.5;
  EXPECT_EQ(dumpJson(value), R"({"z":1,"a":12.0,"m":0.5})");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because "\xffb" would be read as one longer hex escape.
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

// `depth` levels of the given kind around a scalar: "[[1]]", {"k":{"k":1}}.
QByteArray nested(int depth, char kind) {
  const QByteArray open = kind == '[' ? "[" : "{\"k\":";
  const QByteArray close = kind == '[' ? "]" : "}";
  return open.repeated(depth) + "1" + close.repeated(depth);
}

TEST(Json, NestingPastTheLimitIsRefusedAndSaysSo) {
  struct Case {
    QByteArray text;
    bool taken;
  };
  // The cases sit on both sides of the limit: kMaxJsonDepth levels pass and one more fails. The
  // object around a full-depth array adds the level that tips it over.
  const QList<Case> cases{
      {nested(kMaxJsonDepth, '['), true},
      {nested(kMaxJsonDepth, '{'), true},
      {nested(kMaxJsonDepth + 1, '['), false},
      {nested(kMaxJsonDepth + 1, '{'), false},
      {nested(100'000, '['), false},
      {nested(100'000, '{'), false},
      // Mixed levels count alike; brackets inside text are no levels.
      {"{\"path\":" + nested(kMaxJsonDepth, '[') + "}", false},
      {"[\"" + QByteArray("[").repeated(100'000) + "\"]", true},
  };
  for (const Case &c : cases) {
    JsonRefusal refusal;
    const std::optional<Json> parsed = parseJson(QByteArrayView(c.text), &refusal);
    // Only the first 40 bytes are printed, since some cases run to hundreds of thousands.
    EXPECT_EQ(parsed.has_value(), c.taken) << c.text.left(40).toStdString();
    if (c.taken) {
      // What was taken is used as every reader uses it: copied, compared,
      // written back.
      const Json copy = *parsed;
      EXPECT_EQ(copy, *parsed);
      EXPECT_EQ(QByteArray::fromStdString(dumpJson(copy)), c.text);
      EXPECT_FALSE(jsonToVariant(copy).isNull());
    } else {
      EXPECT_TRUE(refusal.tooDeep);
      EXPECT_EQ(refusal.reason, u"嵌套超过 256 层"_s);
    }
  }
}

TEST(Json, TextThatIsNoJsonKeepsTheReadersReason) {
  JsonRefusal refusal;
  EXPECT_FALSE(parseJson(QByteArrayView("{\"a\":"), &refusal));
  EXPECT_FALSE(refusal.tooDeep);
  EXPECT_FALSE(refusal.reason.isEmpty());
  // A second value after the first is refused, while trailing white space is accepted.
  EXPECT_FALSE(parseJson(QByteArrayView("[1] 2"), &refusal));
  EXPECT_TRUE(parseJson(QByteArrayView("{} "), &refusal));
}

TEST(Json, PrunedReadingKeepsTheTopAndNullsWhatIsTooDeep) {
  const QByteArray deepMember = "{\"result\":" + nested(100'000, '[') + ",\"id\":7}";
  bool pruned = false;
  std::optional<Json> message = parseJsonPruned(QByteArrayView(deepMember), &pruned);
  ASSERT_TRUE(message);
  EXPECT_TRUE(pruned);
  EXPECT_EQ((*message)["id"], 7);
  // The containers down to the limit stay, the one past it reads as null.
  const Json *level = &(*message)["result"];
  // The outer object is level 1 and the array under "result" level 2. Each step goes one level
  // deeper, so after the loop the pointer stands one past the limit, where the null is.
  for (int depth = 2; depth <= kMaxJsonDepth; ++depth) {
    ASSERT_TRUE(level->is_array() && level->size() == 1) << depth;
    level = &level->front();
  }
  EXPECT_TRUE(level->is_null());

  // In a list the pruned element keeps its place.
  const QByteArray deepElement = "[" + nested(kMaxJsonDepth, '{') + ",2]";
  message = parseJsonPruned(QByteArrayView(deepElement), &pruned);
  ASSERT_TRUE(message);
  EXPECT_TRUE(pruned);
  ASSERT_EQ(message->size(), 2u);
  EXPECT_EQ((*message)[1], 2);

  message = parseJsonPruned(QByteArrayView(nested(kMaxJsonDepth, '[')), &pruned);
  ASSERT_TRUE(message);
  // The flag was left true by the call before, so this also shows that it is written on each
  // successful read.
  EXPECT_FALSE(pruned);
  // Pruning forgives depth only; an unclosed bracket still gives nothing.
  EXPECT_FALSE(parseJsonPruned(QByteArrayView("[[1]"), &pruned));
}

// Goes to QVariant and back, checking that nested lists, reals and a null inside an object survive
// the trip.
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
