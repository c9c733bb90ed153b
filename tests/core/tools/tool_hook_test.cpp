/*
 * Pins down how hook settings, hook events, hook decisions and notices pass between JSON and their
 * types. Settings and decisions are read tolerantly: a field of the wrong type falls back to its
 * default or is dropped, and only a missing essential makes the whole object invalid. The written
 * JSON is compared as text, so its key order is part of the contract. Tables keep the stored value
 * apart from the value in force wherever the two differ.
 */
#include "core/tools/tool_hook.h"

#include <gtest/gtest.h>

#include <limits>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Json::parse handles the syntax, so an empty result means that tryFromJson itself turned the
// object down.
std::optional<ToolHookConfig> configOf(const char *json) { return ToolHookConfig::tryFromJson(Json::parse(json)); }

TEST(ToolHookConfig, ReadsTolerantly) {
  // The id, the command and the tool names are trimmed. The blank tool name and the number 3 are
  // dropped, and the missing name is filled with the id.
  auto config = configOf(R"({"id":" h1 ","command":" python ","tools":[" read_file ","",3]})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->id, u"h1"_s);
  EXPECT_EQ(config->name, u"h1"_s);
  EXPECT_EQ(config->command, u"python"_s);
  EXPECT_EQ(config->tools, QStringList{u"read_file"_s});
  EXPECT_TRUE(config->args.isEmpty());
  EXPECT_EQ(config->timeoutMs, 2000);
  EXPECT_TRUE(config->enabled);
  EXPECT_FALSE(config->failClosed);
  EXPECT_FALSE(config->allowRetry);

  // A list that is empty becomes the wildcard, so such a hook applies to every tool.
  EXPECT_EQ(configOf(R"({"id":"x","command":"c","tools":[]})")->tools, QStringList{u"*"_s});
  // Arguments are kept exactly as written, since spaces and empty strings can matter to a command.
  // Only the number is dropped.
  EXPECT_EQ(configOf(R"({"id":"x","command":"c","args":[" a ","",1]})")->args, (QStringList{u" a "_s, u""_s}));
  // A blank command counts as missing. Without a command or an id there is no config at all.
  EXPECT_FALSE(configOf(R"({"id":"x","command":"  "})"));
  EXPECT_FALSE(configOf(R"({"command":"c"})"));
  EXPECT_FALSE(configOf(R"([1])"));
}

TEST(ToolHookConfig, FlagsAndTimeouts) {
  struct Case {
    const char *json;
    // The number as configured, only brought into the 64-bit range, so that saving the settings
    // again does not change it.
    qint64 storedMs;
    // What timeout() gives: the stored number held between 200 and 10,000 ms. A stored 50 waits
    // 200, and 99,999 waits 10,000.
    int waitMs;
    bool enabled;
    bool failClosed;
  } cases[] = {
      {R"({"id":"x","command":"c","timeoutMs":50})", 50, 200, true, false},
      {R"({"id":"x","command":"c","timeoutMs":99999})", 99999, 10000, true, false},
      {R"({"id":"x","command":"c","timeoutMs":"1500"})", 2000, 2000, true, false},
      {R"({"id":"x","command":"c","timeoutMs":1500.9})", 1500, 1500, true, false},
      // Beyond the 64-bit range: the longest wait, not undefined behaviour.
      {R"({"id":"x","command":"c","timeoutMs":1e300})", std::numeric_limits<qint64>::max(), 10000, true, false},
      {R"({"id":"x","command":"c","timeoutMs":-9.3e18})", std::numeric_limits<qint64>::min(), 200, true, false},
      {R"({"id":"x","command":"c","enabled":"false","failClosed":1})", 2000, 2000, true, false},
      {R"({"id":"x","command":"c","enabled":false,"failClosed":true})", 2000, 2000, false, true},
  };
  // A fraction is cut, so 1500.9 is stored as 1500, and "1500" as a string falls back to 2000.
  // Flags accept only real JSON booleans: the string "false" leaves enabled on, and the number 1
  // leaves failClosed off.
  for (const auto &c : cases) {
    auto config = configOf(c.json);
    ASSERT_TRUE(config) << c.json;
    EXPECT_EQ(config->timeoutMs, c.storedMs) << c.json;
    EXPECT_EQ(config->timeout().count(), c.waitMs) << c.json;
    EXPECT_EQ(config->enabled, c.enabled) << c.json;
    EXPECT_EQ(config->failClosed, c.failClosed) << c.json;
  }
}

TEST(ToolHookConfig, ListRoundTripKeepsStoredValuesAndOrder) {
  auto list = ToolHookConfig::decodeList(
      uR"([1, {"id":"a","command":"sh","name":"审计","tools":["write_file"],"args":["-c","x"],"timeoutMs":50,"allowRetry":true}])"_s);
  // The stray number 1 is skipped without losing the valid entry after it.
  ASSERT_EQ(list.size(), 1);
  const QString encoded = ToolHookConfig::encodeList(list);
  // The stored 50 is written, not the 200 ms in force, and the flags left out of the input appear
  // with their defaults.
  EXPECT_EQ(encoded,
            uR"([{"id":"a","name":"审计","tools":["write_file"],"command":"sh","args":["-c","x"],"timeoutMs":50,"enabled":true,"failClosed":false,"allowRetry":true}])"_s);
  EXPECT_EQ(ToolHookConfig::decodeList(encoded), list);
  // An object, broken JSON and blank text each give an empty list and do not throw.
  for (auto text : {u"{}"_s, u"oops"_s, u"  "_s}) EXPECT_TRUE(ToolHookConfig::decodeList(text).isEmpty());
  EXPECT_TRUE(ToolHookConfig::decodeList(std::nullopt).isEmpty());
}

TEST(ToolHookConfig, Matches) {
  ToolHookConfig config;
  config.tools = {u"read_file"_s};
  EXPECT_TRUE(config.matches(u"read_file"_s));
  // Names are compared with case, so a hook for read_file does not fire for Read_file.
  EXPECT_FALSE(config.matches(u"Read_file"_s));
  config.tools = {u"*"_s};
  EXPECT_TRUE(config.matches(u"anything"_s));
  config.tools = {};
  EXPECT_TRUE(config.matches(u"anything"_s));
}

TEST(AfterToolEvent, JsonKeyOrder) {
  AfterToolEvent event{u"read_file"_s, u"call_0"_s, true, Json::parse(R"({"path":"a.txt"})"), u"内容"_s, 12, 2};
  EXPECT_EQ(jsonText(event.toJson()),
            uR"({"hook":"afterTool","tool":"read_file","callId":"call_0","ok":true,"arguments":{"path":"a.txt"},"content":"内容","durationMs":12,"attempt":2})"_s);
}

// The output is split at \r\n, \n and a lone \r. "Replace" is no valid action because case counts,
// and the broken last line does not parse, so the replace with "short" is the last decision that
// holds.
TEST(ToolHookDecision, LastValidDecisionOfTheOutputWins) {
  auto decision = ToolHookDecision::parse(
      u"checking…\r\n{\"action\": \"keep\"}\n{\"action\": \"replace\", \"content\": \"short\"}\r{\"action\": \"Replace\"}\n{broken"_s);
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->action, ToolHookAction::replace);
  EXPECT_EQ(decision->content, u"short"_s);
  EXPECT_FALSE(ToolHookDecision::parse(u"no json here"_s));
  EXPECT_FALSE(ToolHookDecision::parse(u"[1,2]"_s));
}

TEST(ToolHookDecision, FieldRules) {
  struct Case {
    const char *json;
    bool valid;
    int maxRetries;
  } cases[] = {
      {R"({"action":"replace"})", false, 0},
      {R"({"action":"replace","content":""})", true, 1},
      {R"({"action":"retry","maxRetries":5})", true, 1},
      {R"({"action":"retry","maxRetries":-2})", true, 0},
      {R"({"action":"retry","maxRetries":0.7})", true, 0},
      {R"({"action":"retry"})", true, 1},
      {R"({"action":"retry","maxRetries":"1"})", true, 1},
      {R"({"action":"stop"})", false, 0},
  };
  // A replace needs content, though empty content will do. maxRetries ends up as 0 or 1: 5 becomes
  // 1, -2 becomes 0, 0.7 is cut to 0, and a missing or non-numeric value means 1.
  for (const auto &c : cases) {
    auto decision = ToolHookDecision::fromMap(Json::parse(c.json));
    EXPECT_EQ(decision.has_value(), c.valid) << c.json;
    if (decision) EXPECT_EQ(decision->maxRetries, c.maxRetries) << c.json;
  }
  auto withReason = ToolHookDecision::fromMap(Json::parse(R"({"action":"fail","reason":"  太大  "})"));
  EXPECT_EQ(withReason->reason, u"太大"_s);
  auto blankReason = ToolHookDecision::fromMap(Json::parse(R"({"action":"fail","reason":"  "})"));
  // A blank reason counts as none, so the caller can put its own default text in.
  EXPECT_FALSE(blankReason->reason);
}

TEST(HookNotice, NeedsATitle) {
  // A blank title drops the notice alone; the keep decision around it stays valid.
  EXPECT_FALSE(ToolHookDecision::fromMap(Json::parse(R"({"action":"keep","notify":{"title":"  ","body":"x"}})"))->notify);
  auto notice = HookNotice::tryParse(Json::parse(R"({"title":" 注意 ","body":7})"));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, u"注意"_s);
  EXPECT_EQ(notice->body, u""_s);
  EXPECT_EQ(HookNotice::tryParse(Json::parse(R"({"title":"t","body":" b "})"))->body, u"b"_s);
}

}  // namespace
}  // namespace q7
