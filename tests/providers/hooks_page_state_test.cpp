// The hooks page's state over a real preferences file, with test runs of
// real hooks: small python3 scripts in a temporary folder.

#include "providers/hooks_page_state.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "provider_test_support.h"
#include "support/outside_programs.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// Runs the page over settings stored in a real file. Hooks made by script() are handed straight to
// a test run and are not saved first, while the editor and import test goes through the stored
// list.
class HooksPageStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(python().isEmpty()) << "python3 is not installed";
    secure = std::make_shared<SecureStore>(std::make_shared<test::HeldKeyBackend>());
    settings = std::make_unique<SettingsProvider>(secure, files.settings);
    // The settings get a raw pointer to chat, which is declared before them and so outlives them.
    settings->setSessionControl(&chat);
    page = std::make_unique<HooksPageState>();
    page->setSettings(settings.get());
  }

  static QString python() { return test::outsideProgram(u"python3"_s); }

  // A hook running the script body as a file of its own.
  ToolHookConfig script(const QString &name, const QString &body) {
    // The name serves as file name and as part of the id, so two hooks in one test need different
    // names. The file lasts as long as the fixture's temporary folder.
    const QString path = scripts.filePath(name + u".py"_s);
    QFile file(path);
    // An EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
    // function that returns a hook.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body.toUtf8());
    // Flushes the script before python opens it.
    file.close();
    ToolHookConfig hook;
    hook.id = u"hook-"_s + name;
    hook.name = name;
    hook.command = python();
    // Without the site import and bytecode writes: a start-up on a loaded
    // machine stays well inside the runner's longest time-out.
    hook.args = {u"-S"_s, u"-E"_s, u"-B"_s, path};
    return hook;
  }

  QStringList ids() const {
    QStringList out;
    for (const ToolHookConfig &hook : page->hooks()) out << hook.id;
    return out;
  }

  // Members are destroyed from the bottom up, so the page goes before the settings, and the
  // settings before the session control and files they use.
  test::SettingsFiles files;
  std::shared_ptr<SecureStore> secure;
  test::CountingSessionControl chat;
  std::unique_ptr<SettingsProvider> settings;
  std::unique_ptr<HooksPageState> page;
  QTemporaryDir scripts;
};

TEST_F(HooksPageStateTest, EditorSwitchDeleteAndImportStoreTheWholeListAndRedraw) {
  // Set up before the first change, so that no redraw is missed.
  QSignalSpy redraws(page.get(), &HooksPageState::changed);
  // The editor stays open and says why.
  EXPECT_EQ(page->saveEditor({}, {{u"command"_s, u"  "_s}}), QString::fromUtf16(view::kHookCommandMissing));
  // The refused save left nothing in the list.
  EXPECT_TRUE(page->hooks().isEmpty());

  // An empty id makes a new hook. The blank name falls back to the command, and the tools may be
  // separated by commas, spaces or newlines: the text here gives three names.
  ASSERT_EQ(page->saveEditor({}, {{u"name"_s, u""_s},
                                  {u"tools"_s, u"read_file, write_file\nrun_command"_s},
                                  {u"command"_s, u"python3"_s},
                                  {u"args"_s, u"a.py\n\n"_s},
                                  {u"timeout"_s, u"50"_s}}),
            QString());
  // saveEditor() returns before the list is stored, with an empty text meaning only that the input
  // was accepted, so the result is waited for.
  ASSERT_TRUE(test::pumpUntil([&] { return page->hooks().size() == 1; }));
  const ToolHookConfig made = page->hooks().first();
  EXPECT_EQ(made.tools, (QStringList{u"read_file"_s, u"write_file"_s, u"run_command"_s}));
  EXPECT_EQ(made.name, u"python3"_s);
  EXPECT_EQ(made.timeoutMs, 50);  // stored as typed; the runner clamps
  EXPECT_TRUE(test::pumpUntil([&] { return redraws.size() > 0; }));

  const QVariantMap fields = page->editorFields(made.id);
  // The editor shows one tool per line, whichever separators were typed.
  EXPECT_EQ(fields.value(u"tools"_s).toString(), u"read_file\nwrite_file\nrun_command"_s);
  // An empty id gives the fields of a new hook, with its default time-out.
  EXPECT_EQ(page->editorFields({}).value(u"timeout"_s).toString(), u"2000"_s);

  // The example twice: added once, then replaced in place.
  const QString example = QString::fromUtf16(HooksPageState::kExample);
  ASSERT_TRUE(page->importText(example));
  ASSERT_TRUE(test::pumpUntil([&] { return page->hooks().size() == 2; }));
  // Switched off so that the second import leaves a trace: the ids are the same before and after
  // it, and only the enabled flag shows that the hook was replaced.
  ASSERT_TRUE(await(page->setEnabledAsync(u"h1"_s, false)).isEmpty());
  ASSERT_TRUE(page->importText(example));
  // The list keeps its length of two, so there is no new count to wait for; a short pump lets the
  // import finish.
  test::pump(50);
  EXPECT_EQ(ids(), (QStringList{made.id, u"h1"_s}));
  EXPECT_TRUE(page->hooks()[1].enabled);  // the pasted one replaced the switched-off one
  // Well-formed JSON with a known id is not enough: this text is refused, and false says so.
  EXPECT_FALSE(page->importText(uR"({"id":"h1","command":"python"})"_s));

  // Stored as the same nine keys the import reads.
  EXPECT_TRUE(files.fileBytes().contains("allowRetry"));
  const QVariantList rows = page->hookRows();
  EXPECT_EQ(rows[1].toMap().value(u"summary"_s).toString(), u"* · python hook.py"_s);

  ASSERT_TRUE(await(page->removeAsync(u"h1"_s)).isEmpty());
  EXPECT_EQ(ids(), QStringList{made.id});
}

TEST_F(HooksPageStateTest, TestRunsOfRealHooks) {
  // One test run: the script and its time-out, the exact title expected, and pieces of text that
  // the dialog's body must contain.
  struct Case {
    const char *name;
    QString body;
    qint64 timeoutMs;
    QString title;
    QStringList bodyHas;
  };
  // Three scripts answer with a decision and pass, abort included, since stopping the round is a
  // valid answer. The other three fail in different ways: exit code 3 with text on stderr, a
  // normal exit without a JSON decision, and a script that outlasts its time-out. That one asks
  // for 50 ms, but the message says 200, because the runner raises the value to its minimum.
  const QList<Case> cases = {
      {"keep", uR"(import sys, json; json.load(sys.stdin); print(json.dumps({"action": "keep"})))"_s, 10000,
       u"试跑通过 · keep：原样保留"_s, {u"stdout：\n{\"action\": \"keep\"}"_s}},
      {"replace",
       uR"(import sys, json
event = json.load(sys.stdin)
print(json.dumps({"action": "replace", "content": event["content"].strip().upper()})))"_s,
       10000, u"试跑通过 · replace：换掉文本"_s, {u"替换后的文本：\nHELLO"_s}},
      {"abort", uR"(print('{"action": "abort", "reason": "不许跑 echo"}'))"_s, 10000, u"试跑通过 · abort：中止这一轮"_s,
       {u"原因：不许跑 echo"_s}},
      {"crash", uR"(import sys; sys.stderr.write("坏了\n"); sys.exit(3))"_s, 10000, u"试跑失败"_s,
       {u"失败：退出码 3"_s, u"stderr：\n坏了"_s}},
      {"silent", uR"(print("just words"))"_s, 10000, u"试跑失败"_s,
       {u"失败：没返回可用的 JSON 决策"_s, u"stdout：\njust words"_s}},
      {"slow", uR"(import time; time.sleep(30))"_s, 50, u"试跑失败"_s, {u"失败：超时（200 毫秒）"_s}},
  };
  for (const Case &c : cases) {
    // Names the case in each failure message, as all of them share the same lines.
    SCOPED_TRACE(c.name);
    ToolHookConfig hook = script(QString::fromLatin1(c.name), c.body);
    hook.timeoutMs = c.timeoutMs;
    // A new spy for each case, so that the count below is of this run alone.
    QSignalSpy shown(page.get(), &HooksPageState::probeFinished);
    const std::optional<view::HookProbeDialog> dialog = await(page->probeAsync(hook));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title, c.title);
    for (const QString &part : c.bodyHas) EXPECT_TRUE(dialog->body.contains(part)) << dialog->body.toStdString();
    ASSERT_EQ(shown.size(), 1);
    // The signal carries the same title as the dialog the task returned.
    EXPECT_EQ(shown[0][0].toString(), c.title);
  }
}

// Neither being switched off nor being meant for another tool keeps a hook from a test run. The
// script returns its own working folder as the replacement text, which makes it visible in the
// dialog.
TEST_F(HooksPageStateTest, ADisabledHookForOtherToolsStillRunsInTheHomeFolder) {
  ToolHookConfig hook = script(u"where"_s, uR"(import os, json; print(json.dumps({"action": "replace", "content": os.getcwd()})))"_s);
  hook.enabled = false;
  hook.tools = {u"read_file"_s};
  hook.timeoutMs = 10000;
  const std::optional<view::HookProbeDialog> dialog = await(page->probeAsync(hook));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title, u"试跑通过 · replace：换掉文本"_s);
  EXPECT_TRUE(dialog->body.contains(u"替换后的文本：\n"_s + QDir::homePath())) << dialog->body.toStdString();
}

TEST_F(HooksPageStateTest, NoDialogOnceThePageClosed) {
  // The pause keeps the script running until after the page has been destroyed.
  ToolHookConfig hook = script(u"late"_s, uR"(import time; time.sleep(0.3); print('{"action": "keep"}'))"_s);
  // A page of its own, since it is destroyed halfway through the test.
  auto closing = std::make_unique<HooksPageState>();
  closing->setSettings(settings.get());
  QSignalSpy shown(closing.get(), &HooksPageState::probeFinished);
  // The task begins to run at this call, so the hook is under way before the page goes.
  QCoro::Task<std::optional<view::HookProbeDialog>> run = closing->probeAsync(hook);
  closing.reset();
  // The task still finishes once its page is gone, but with no dialog in it, and the spy shows
  // that no signal was sent either.
  EXPECT_FALSE(await(std::move(run)));
  EXPECT_EQ(shown.size(), 0);
}

}  // namespace
}  // namespace q7
