/*
 * Pins how a tool's outcome becomes text for the model and is read back, how long content is cut,
 * and when an exit code can be taken from the data. It then covers how arguments are read out of a
 * JSON object. The argument readers differ in how they refuse: the requiring ones throw
 * ToolInputException, the optional ones give back the caller's default or nothing.
 */
#include "core/tools/tool_result.h"

#include <gtest/gtest.h>

#include "core/tools/q7_tool.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The full-width colon is part of the failure mark. Text with the same words but no colon is read
// back as a success and keeps them whole.
TEST(ToolResult, ModelTextRoundTrip) {
  EXPECT_EQ(ToolResult::failure(u""_s).toModelText(), u"工具执行失败："_s);
  EXPECT_EQ(ToolResult::success(u"好"_s).toModelText(), u"好"_s);
  auto failed = ToolResult::fromModelText(u"工具执行失败：磁盘满了"_s);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.content, u"磁盘满了"_s);
  auto plain = ToolResult::fromModelText(u"工具执行失败"_s);
  EXPECT_TRUE(plain.ok);
  EXPECT_EQ(plain.content, u"工具执行失败"_s);
}

TEST(ToolResult, LimitedToKeepsPairsWhole) {
  const QString note = u"\n\n（这条结果一共 %1 字，按当前的工作强度只回喂了前 %2 字。要拿全就缩小范围再查一次——读文件指定行范围、命令加过滤、别原样重试同一个调用。）"_s;
  ToolResult exact = ToolResult::success(QString(3000, u'a'), Json{{"k", 1}});
  EXPECT_EQ(exact.limitedTo(3000), exact);

  ToolResult over = ToolResult::failure(QString(3001, u'a'), Json{{"k", 1}});
  ToolResult cut = over.limitedTo(3000);
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.data, over.data);
  // The note comes on top of the limit, so the cut content is longer than 3000 units.
  EXPECT_EQ(cut.content, QString(3000, u'a') + note.arg(3001).arg(3000));

  // 2999 letters, a two-unit emoji and "b" make 3002 units. Cutting at 3000 would leave half the
  // emoji, so 2999 units stay and the note gives that number.
  ToolResult pair = ToolResult::success(QString(2999, u'a') + u"\U0001F600b"_s);  // unit 2999 is a high surrogate
  EXPECT_EQ(pair.limitedTo(3000).content, QString(2999, u'a') + note.arg(3002).arg(2999));
}

// A real such as 3.0 and the text "3" give no code. 9223372036854775808 is one past the largest
// qint64, so it gives none either instead of wrapping to a negative number.
TEST(ToolResult, ExitCodeOnlyFromAnIntegerInAnObject) {
  struct Case {
    std::optional<Json> data;
    std::optional<qint64> code;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {Json::array({1}), std::nullopt},
      {Json{{"exit_code", 3}}, 3},
      {Json{{"exit_code", -1}}, -1},
      {Json{{"exit_code", 3.0}}, std::nullopt},
      {Json{{"exit_code", "3"}}, std::nullopt},
      {Json{{"exit_code", 9223372036854775808ULL}}, std::nullopt},
      {Json{{"exitCode", 3}}, std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ToolResult::success(u"x"_s, c.data).exitCode(), c.code) << (c.data ? dumpJson(*c.data) : "none");
}

TEST(ToolArguments, Readers) {
  const Json args = Json::parse(R"({"half":2.5,"neg":-2.5,"text":" 12 ","float_text":"12.0","hex":"0x1F",
    "trunc":2.9,"yes":" YES ","one":1,"blank":"   ","name":" a.txt ","no":"no","zero":"0","big":1e300})");
  // requireInt rounds halves away from zero, while optionalInt below drops the fraction: 2.9 gives
  // 2.
  EXPECT_EQ(Q7Tool::requireInt(args, "half"), 3);
  EXPECT_EQ(Q7Tool::requireInt(args, "neg"), -3);
  EXPECT_EQ(Q7Tool::requireInt(args, "text"), 12);
  EXPECT_EQ(Q7Tool::requireInt(args, "hex"), 31);
  EXPECT_EQ(Q7Tool::optionalInt(args, "trunc", 0), 2);
  EXPECT_EQ(Q7Tool::optionalInt(args, "float_text", 7), 7);
  EXPECT_EQ(Q7Tool::optionalInt(args, "missing", 7), 7);
  // 1e300 fits no qint64, so the default comes back.
  EXPECT_EQ(Q7Tool::optionalInt(args, "big", 7), 7);
  EXPECT_TRUE(Q7Tool::optionalBool(args, "yes", false));
  // Asking twice with opposite defaults shows that the answer is the default and not the value 1.
  EXPECT_TRUE(Q7Tool::optionalBool(args, "one", true));
  EXPECT_FALSE(Q7Tool::optionalBool(args, "one", false));  // a number is not a boolean
  EXPECT_FALSE(Q7Tool::optionalBool(args, "no", true));
  EXPECT_FALSE(Q7Tool::optionalBool(args, "zero", true));
  EXPECT_EQ(Q7Tool::requireString(args, "name"), u"a.txt"_s);
  EXPECT_FALSE(Q7Tool::optionalString(args, "blank"));
  EXPECT_FALSE(Q7Tool::optionalString(args, "one"));

  // Blank text is reported just like an absent key, which is why `blank` and `path` share a
  // message.
  struct Failure {
    const char *key;
    bool isInt;
    QString message;
  } failures[] = {
      {"blank", false, u"缺少必填参数 `blank`"_s},
      {"path", false, u"缺少必填参数 `path`"_s},
      {"float_text", true, u"参数 `float_text` 要是整数"_s},
      {"yes", true, u"参数 `yes` 要是整数"_s},
      {"big", true, u"参数 `big` 要是整数"_s},
  };
  for (const auto &f : failures) {
    try {
      if (f.isInt) Q7Tool::requireInt(args, f.key);
      else Q7Tool::requireString(args, f.key);
      // Reached only when the reader threw nothing.
      ADD_FAILURE() << f.key;
    } catch (const ToolInputException &e) {
      EXPECT_EQ(e.message(), f.message);
      EXPECT_EQ(e.typeName(), u"ToolInputException"_s);
    }
  }
}

// An empty value means refusal. The sign stands before the 0x, so "-0xff" is -255; full-width
// digits and numbers beyond qint64 are refused.
TEST(ToolArguments, IntegerText) {
  struct Case {
    QString text;
    std::optional<qint64> value;
  } cases[] = {{u"42"_s, 42},     {u" -7 "_s, -7},      {u"+3"_s, 3},       {u"0x10"_s, 16}, {u"-0xff"_s, -255},
               {u"1e3"_s, {}},    {u"12.0"_s, {}},      {u""_s, {}},        {u"0x"_s, {}},   {u"１２"_s, {}},
               {u"- 1"_s, {}},    {u"99999999999999999999"_s, {}}};
  for (const auto &c : cases) EXPECT_EQ(Q7Tool::parseIntText(c.text), c.value) << c.text.toStdString();
}

}  // namespace
}  // namespace q7
