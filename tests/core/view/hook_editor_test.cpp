/*
 * Tests turning typed editor fields into a tool hook, changing lists of hooks by id, and wording
 * the list rows and the trial dialog. The functions under test hand back new values, so results
 * can be chained: a paste is decoded from JSON first and then merged into the stored list. The id
 * decides which hook is meant, and an edit keeps it.
 */
#include "core/view/hook_editor.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace q7::view {
namespace {

// The name falls back to the id, and fields not set here keep the defaults of the type.
ToolHookConfig hook(const QString &id, const QString &name = {}) {
  ToolHookConfig h;
  h.id = id;
  h.name = name.isEmpty() ? id : name;
  h.tools = {u"*"_s};
  h.command = u"python"_s;
  return h;
}

TEST(HookEditor, SubmitBuildsTheHookFromTheTypedFields) {
  struct Case {
    const char *what;
    HookEditorInput input;
    QStringList tools;
    QString name;
    QStringList args;
    qint64 timeout;
  };
  // Tools part at commas and line breaks, arguments at line breaks; pieces are trimmed and blank
  // ones dropped, so "a.js\n\n  --fast  \n" gives two arguments. A blank name falls back to the
  // trimmed command, and a time-out that is not a number becomes 2000.
  const QList<Case> cases = {
      {"tools at commas and line breaks", {u""_s, u"read_file, write_file\nrun_command\n"_s, u" python "_s, u""_s, u"2000"_s},
       {u"read_file"_s, u"write_file"_s, u"run_command"_s}, u"python"_s, {}, 2000},
      {"an emptied tools field is every tool", {u"压缩"_s, u" \n , "_s, u"node"_s, u"a.js\n\n  --fast  \n"_s, u"50"_s},
       {u"*"_s}, u"压缩"_s, {u"a.js"_s, u"--fast"_s}, 50},
      {"letters for the time-out", {u"  "_s, u"*"_s, u"python"_s, u""_s, u"abc"_s}, {u"*"_s}, u"python"_s, {}, 2000},
      {"line ends of a paste", {u"n"_s, u"a\r\nb"_s, u"x"_s, u"p\r\nq"_s, u" 9000 "_s}, {u"a"_s, u"b"_s}, u"n"_s,
       {u"p"_s, u"q"_s}, 9000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<ToolHookConfig> answer = submitHookEditor(c.input, std::nullopt, u"hook-new"_s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, u"hook-new"_s);
    EXPECT_EQ(answer->tools, c.tools);
    EXPECT_EQ(answer->name, c.name);
    EXPECT_EQ(answer->args, c.args);
    EXPECT_EQ(answer->timeoutMs, c.timeout);
    EXPECT_TRUE(answer->enabled);
  }
}

TEST(HookEditor, ABlankCommandAnswersNothingAndAnEditKeepsIdAndSwitch) {
  EXPECT_FALSE(submitHookEditor({u"n"_s, u"*"_s, u"  \n"_s, u""_s, u"2000"_s}, std::nullopt, u"x"_s));

  ToolHookConfig old = hook(u"h1"_s);
  // Differs from the enabled state a new hook gets, so the check below shows that the switch comes
  // from the old hook.
  old.enabled = false;
  HookEditorInput input{u"改名"_s, u"*"_s, u"node"_s, u""_s, u"300"_s, true, true};
  const std::optional<ToolHookConfig> answer = submitHookEditor(input, old, u"unused"_s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, u"h1"_s);
  EXPECT_FALSE(answer->enabled);
  EXPECT_TRUE(answer->failClosed);
  EXPECT_TRUE(answer->allowRetry);
}

TEST(HookEditor, PasteMergeReplacesInPlaceAndTheLaterOfOneIdStays) {
  const QList<ToolHookConfig> stored = {hook(u"a"_s), hook(u"h1"_s, u"旧的"_s), hook(u"b"_s)};
  const QString example = uR"([{"id":"h1","name":"压缩","command":"python","args":["hook.py"]}])"_s;
  const QList<ToolHookConfig> pasted = ToolHookConfig::decodeList(example);
  ASSERT_EQ(pasted.size(), 1);
  // The JSON leaves out tools, time-out and switch; these are the values decoding fills in.
  EXPECT_EQ(pasted[0].tools, QStringList{u"*"_s});
  EXPECT_EQ(pasted[0].timeoutMs, 2000);
  EXPECT_TRUE(pasted[0].enabled);

  QList<ToolHookConfig> merged = mergePastedHooks(stored, pasted);
  merged = mergePastedHooks(merged, pasted);  // twice: still one, in its place
  ASSERT_EQ(merged.size(), 3);
  EXPECT_EQ(merged[1].name, u"压缩"_s);
  EXPECT_EQ(merged[1].args, QStringList{u"hook.py"_s});

  // Decoding keeps both hooks of id "d"; merging then leaves the later one, named 后.
  const QList<ToolHookConfig> twice = ToolHookConfig::decodeList(
      uR"([{"id":"d","name":"先","command":"a"},{"id":"x","name":"没命令"},{"id":"d","name":"后","command":"b"}])"_s);
  ASSERT_EQ(twice.size(), 2);  // the element without a command is skipped
  const QList<ToolHookConfig> once = mergePastedHooks({}, twice);
  ASSERT_EQ(once.size(), 1);
  EXPECT_EQ(once[0].name, u"后"_s);

  // Text that does not parse and JSON that is not an array, a lone object included, decode to no
  // hooks.
  for (const QString &nothing : {u""_s, u"not json"_s, uR"({"id":"h1","command":"python"})"_s, u"42"_s})
    EXPECT_TRUE(ToolHookConfig::decodeList(nothing).isEmpty()) << nothing.toStdString();
}

TEST(HookEditor, ListEditsTouchEveryHookOfTheId) {
  // Id "d" stands at 1 and 3, so an edit that stopped at its first match would fail here.
  const QList<ToolHookConfig> list = {hook(u"a"_s), hook(u"d"_s), hook(u"b"_s), hook(u"d"_s)};
  const QList<ToolHookConfig> off = withHookEnabled(list, u"d"_s, false);
  EXPECT_TRUE(off[0].enabled);
  EXPECT_FALSE(off[1].enabled);
  EXPECT_FALSE(off[3].enabled);
  const QList<ToolHookConfig> rest = withoutHook(list, u"d"_s);
  ASSERT_EQ(rest.size(), 2);
  EXPECT_EQ(rest[1].id, u"b"_s);
  EXPECT_EQ(upsertHook(list, hook(u"new"_s)).size(), 5);
}

TEST(HookEditor, RowTexts) {
  ToolHookConfig h = hook(u"h"_s);
  h.tools = {u"read_file"_s, u"write_file"_s};
  EXPECT_EQ(hookSummaryLine(h), u"read_file、write_file · python"_s);
  h.args = {u"hook.py"_s, u"--x"_s};
  EXPECT_EQ(hookSummaryLine(h), u"read_file、write_file · python hook.py --x"_s);
  EXPECT_EQ(hookFlagsLine(h), u""_s);
  h.allowRetry = true;
  EXPECT_EQ(hookFlagsLine(h), u"允许对副作用工具重试"_s);
  // Set last yet worded first: the order of the flags is fixed, not that of setting them.
  h.failClosed = true;
  EXPECT_EQ(hookFlagsLine(h), u"失败时拦下 · 允许对副作用工具重试"_s);
}

// Outputs are trimmed, and one of nothing but white space gets no paragraph, like stderr in the
// first call. A blank line parts the paragraphs. The title of a pass names the decision's action,
// while a failure puts its reason ahead of stderr.
TEST(HookEditor, ProbeDialogShowsOnlyTheParagraphsThatApply) {
  ToolHookDecision replace;
  replace.action = ToolHookAction::replace;
  replace.content = u"短了"_s;
  replace.reason = u"太长"_s;
  HookProbeDialog passed = hookProbeDialog(true, u"  {\"action\":\"replace\"}\n"_s, u" \n"_s, std::nullopt, replace);
  EXPECT_EQ(passed.title, u"试跑通过 · replace：换掉文本"_s);
  EXPECT_EQ(passed.body, u"stdout：\n{\"action\":\"replace\"}\n\n替换后的文本：\n短了\n\n原因：太长"_s);

  EXPECT_EQ(hookProbeDialog(true, {}, {}, std::nullopt, std::nullopt).title, u"试跑通过 · （没有可用决策）"_s);
  HookProbeDialog failed = hookProbeDialog(false, {}, u"boom\n"_s, u"退出码 3"_s, std::nullopt);
  EXPECT_EQ(failed.title, u"试跑失败"_s);
  EXPECT_EQ(failed.body, u"失败：退出码 3\n\nstderr：\nboom"_s);
}

}  // namespace
}  // namespace q7::view
