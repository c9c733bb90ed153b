/*
 * Checks the decisions behind the chat page as plain values, with no window: layout by width,
 * wording, key handling, approval previews and the message being composed. Most cases are single
 * calls compared with a table. ComposerDraft is the one with state: submit hands out what to send
 * and blocks further sends, settle brings the chat's answer, and refusedSent reports that a retry
 * has delivered a draft refused earlier.
 */
#include <gtest/gtest.h>

#include "core/view/chat_page.h"

namespace q7::view {
namespace {

using namespace Qt::StringLiterals;

// Each limit belongs to the wider layout, so the widths come in pairs around it, such as 719 and
// 720. Wide spacing starts at 720 and the sidebar only at 900, which leaves 720 to 899 with wide
// spacing and no chrome.
TEST(ChatPage, LayoutByWindowWidth) {
  struct Case {
    double width;
    ChatChrome chrome;
    bool wide;
  };
  const Case cases[] = {{400, ChatChrome::none, false},         {719, ChatChrome::none, false},
                        {720, ChatChrome::none, true},          {899, ChatChrome::none, true},
                        {900, ChatChrome::sidebar, true},       {1239, ChatChrome::sidebar, true},
                        {1240, ChatChrome::sidebarAndPane, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(chatChromeFor(c.width), c.chrome);
    EXPECT_EQ(wideSpacing(c.width), c.wide);
  }
}

TEST(ChatPage, Titles) {
  // A missing title and a blank one read differently; a title with text is shown trimmed.
  EXPECT_EQ(conversationTitle(std::nullopt), u"新对话"_s);
  EXPECT_EQ(conversationTitle(u"  \t "_s), u"未命名对话"_s);
  EXPECT_EQ(conversationTitle(u"  周报 "_s), u"周报"_s);
}

TEST(ChatPage, KeysTakenWithNoDialogAndNothingPending) {
  // A KeyPress is written as the key, whether Ctrl is held, and whether it is an automatic repeat.
  const KeyPress esc{Qt::Key_Escape};
  const KeyPress ctrlN{Qt::Key_N, true};
  const KeyPress plainN{Qt::Key_N};
  struct Case {
    const char *name;
    KeyPress press;
    PageKeyState state;
    PageKey action;
  };
  // A dialog or a pending approval blocks both keys, and so does auto-repeat. A pushed page blocks
  // only Esc: Ctrl+N still starts a conversation from there, even while busy. Esc acts only when
  // there is a run to stop.
  const Case cases[] = {
      {"esc idle", esc, {}, PageKey::none},
      {"esc busy", esc, {.busy = true}, PageKey::stop},
      {"esc repeated", {Qt::Key_Escape, false, true}, {.busy = true}, PageKey::none},
      {"esc under a dialog", esc, {.dialogOpen = true, .busy = true}, PageKey::none},
      {"esc under a pushed page", esc, {.pageAbove = true, .busy = true}, PageKey::none},
      {"esc with an approval pending", esc, {.pending = true, .busy = true}, PageKey::none},
      {"ctrl+n idle", ctrlN, {}, PageKey::newConversation},
      {"ctrl+n busy", ctrlN, {.busy = true}, PageKey::newConversation},
      {"ctrl+n pending", ctrlN, {.pending = true}, PageKey::none},
      {"ctrl+n under a sheet", ctrlN, {.dialogOpen = true}, PageKey::none},
      {"ctrl+n under a sheet on a pushed page", ctrlN, {.dialogOpen = true, .pageAbove = true}, PageKey::none},
      // The shell then leaves every pushed page for the chat.
      {"ctrl+n under a pushed page", ctrlN, {.pageAbove = true}, PageKey::newConversation},
      {"ctrl+n under a pushed page while busy", ctrlN, {.pageAbove = true, .busy = true}, PageKey::newConversation},
      {"ctrl+n repeated", {Qt::Key_N, true, true}, {}, PageKey::none},
      {"n alone", plainN, {}, PageKey::none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pageKeyAction(c.press, c.state), c.action);
  }
}

TEST(ChatPage, TransientTexts) {
  EXPECT_EQ(stopHint(true), u"Ctrl+Alt+Esc 随时叫停。"_s);
  EXPECT_TRUE(stopHint(false).startsWith(u"要叫停点输入条上的「停」"_s));
  EXPECT_EQ(handOverMessage(true, true),
            u"接过来了：这轮由无人值守接着跑，需要确认的操作一律直接执行。你一碰鼠标键盘它就让开，停手了接着干。Ctrl+Alt+Esc 随时叫停。"_s);
  // The longer messages end in the same stopHint text, so comparing with its result keeps these
  // checks valid when the hint is reworded.
  EXPECT_TRUE(handOverMessage(true, false).endsWith(stopHint(false)));
  EXPECT_TRUE(handOverMessage(false, true).startsWith(u"没接过来"_s));
  EXPECT_EQ(unattendedStartMessage(true, false),
            u"开跑了：需要确认的操作一律直接执行。你一碰鼠标键盘它就让开，停手了接着干。"_s + stopHint(false));
  EXPECT_EQ(queueMessage(true, 2), u"排上了（第 2 件在等）。这件跑完自动接着开。"_s);
  EXPECT_EQ(queueMessage(false, 0), u"没排上：目标不能是空的。"_s);
}

TEST(ChatPage, ApprovalTitleAndPreview) {
  EXPECT_EQ(approvalTitle(u"run_command"_s), u"要我跑命令吗？"_s);
  // A tool without wording of its own is named by its raw identifier.
  EXPECT_EQ(approvalTitle(u"mcp__fs__write"_s), u"要我mcp__fs__write吗？"_s);
  struct Case {
    const char *arguments;
    QString preview;
  };
  // The rows fix the order of choice: command wins over path, and a blank command gives way to
  // source or url. A value that is not a string is passed over too. When nothing suitable is left,
  // the whole object is shown as indented JSON. The chosen text keeps its outer spaces, as in the
  // first row.
  const Case cases[] = {
      {R"j({"path": "a.txt", "command": "  rm -rf build "})j", u"  rm -rf build "_s},
      {R"j({"command": "   ", "source": "print(1)"})j", u"print(1)"_s},
      {R"j({"command": " ", "url": "https://x"})j", u"https://x"_s},
      {R"j({"command": " ", "n": 3})j", u"{\n  \"command\": \" \",\n  \"n\": 3\n}"_s},
      {R"j({"command": 7})j", u"{\n  \"command\": 7\n}"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    // The parse result is dereferenced unchecked, so the arguments of each row must be valid JSON.
    EXPECT_EQ(approvalPreview(*parseJson(QString::fromUtf8(c.arguments))), c.preview);
  }
  // The file the tool will act on stands in for the model's spelling of it;
  // a command still comes first.
  const Json written{{"path", "~/周报.md"}};
  EXPECT_EQ(approvalPreview(written, u"/home/u/周报.md"_s), u"/home/u/周报.md"_s);
  EXPECT_EQ(approvalPreview(written), u"~/周报.md"_s);
  EXPECT_EQ(approvalPreview({{"command", "ls"}, {"path", "~/a"}}, u"/home/u/a"_s), u"ls"_s);
}

TEST(ChatPage, MultipleChoiceKeepsTheOrderOfSelection) {
  QStringList selected;
  // The selection goes from B to B, A and then to A, since choosing a label again removes it.
  for (const QString &label : {u"B"_s, u"A"_s, u"B"_s}) selected = toggleSelection(selected, label);
  EXPECT_EQ(selected, QStringList{u"A"_s});
  EXPECT_EQ(toggleSelection({u"B"_s}, u"A"_s), (QStringList{u"B"_s, u"A"_s}));
  EXPECT_EQ(selectionFooter(0), u"选好了再点右边"_s);
  EXPECT_EQ(selectionFooter(2), u"选了 2 个"_s);
}

// Return and the keypad's Enter both send. Each of the five flags is set alone once, and one is
// enough to hold the message back.
TEST(ChatPage, EnterSendsOnlyPlainAndNotWhileComposing) {
  EXPECT_TRUE(enterSends(Qt::Key_Return, false, false, false, false, false));
  EXPECT_TRUE(enterSends(Qt::Key_Enter, false, false, false, false, false));
  EXPECT_FALSE(enterSends(Qt::Key_Return, false, true, false, false, false));
  EXPECT_FALSE(enterSends(Qt::Key_Return, true, false, false, false, false));
  EXPECT_FALSE(enterSends(Qt::Key_Return, false, false, true, false, false));
  EXPECT_FALSE(enterSends(Qt::Key_Return, false, false, false, true, false));
  EXPECT_FALSE(enterSends(Qt::Key_Return, false, false, false, false, true));
  EXPECT_FALSE(enterSends(Qt::Key_A, false, false, false, false, false));
}

TEST(ComposerDraft, SendRulesAndReplacements) {
  ComposerDraft draft;
  EXPECT_FALSE(draft.canSend());
  EXPECT_FALSE(draft.submit());
  draft.text = u"  \n "_s;
  EXPECT_FALSE(draft.canSend()) << "blanks are no text";
  EXPECT_FALSE(draft.showsInterject(true));
  draft.text = u" 你好 "_s;
  EXPECT_TRUE(draft.showsInterject(true));
  EXPECT_FALSE(draft.showsInterject(false));

  draft.text.clear();
  draft.setImage({u"AAA"_s, u"image/png"_s});
  // There is one place for a picture, so the second replaces the first; out->images below holds
  // only BBB.
  draft.setImage({u"BBB"_s, u"image/jpeg"_s});
  EXPECT_TRUE(draft.canSend()) << "a picture alone can be sent";
  draft.addAttachment({u"a.md"_s, u"一"_s, 3, false});
  draft.addAttachment({u"b.md"_s, u"二"_s, 3, false});
  draft.addAttachment({u"a.md"_s, u"新的"_s, 6, false});
  ASSERT_EQ(draft.attachments.size(), 2);
  EXPECT_EQ(draft.attachments[0].name, u"b.md"_s);
  EXPECT_EQ(draft.attachments[1].text, u"新的"_s) << "the same name replaces and moves to the end";

  // The text was cleared above, so this send carries an empty text, one picture and two
  // attachments. From here until settle the draft counts as being sent.
  const auto out = draft.submit();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, QString());
  ASSERT_EQ(out->images.size(), 1);
  EXPECT_EQ(out->images[0].base64Data, u"BBB"_s);
  EXPECT_EQ(out->attachments.size(), 2);
  EXPECT_FALSE(draft.canSend()) << "nothing goes twice while the chat answers";
  EXPECT_FALSE(draft.submit());
  draft.settle(true);
  EXPECT_FALSE(draft.canSend()) << "a taken draft is gone";
  EXPECT_FALSE(draft.image);
  EXPECT_TRUE(draft.attachments.isEmpty());

  draft.addAttachment({u"only.txt"_s, u"x"_s, 1, false});
  draft.text = u"  看看这个\n"_s;
  const auto second = draft.submit();
  ASSERT_TRUE(second);
  // Text is trimmed on its way out; the draft's own text keeps its spaces, which the refused case
  // of the next test shows.
  EXPECT_EQ(second->text, u"看看这个"_s);
  EXPECT_TRUE(second->images.isEmpty());
}

// The chat's answer decides what stays: a refused draft stays whole until
// a retry sends it; what the user changed meanwhile is never let go.
TEST(ComposerDraft, OnlyWhatTheChatTookLeaves) {
  struct Case {
    const char *name;
    bool taken;
    bool retrySends;
    QString typedMeanwhile;  // replaces the text before the answer, when set
    QString textAfter;
    qsizetype attachmentsAfter;
  };
  // Text and attachments are judged separately. In the fourth row the user typed on, so the new
  // text stays, while the untouched attachment was taken and goes. In the last row the same
  // happens later, when the retry delivers the refused draft.
  const std::vector<Case> cases = {
      {"taken", true, false, {}, u""_s, 0},
      {"refused", false, false, {}, u" 你好 "_s, 1},
      {"refused, then sent by a retry", false, true, {}, u""_s, 0},
      {"taken while the user typed on", true, false, u" 你好，还有"_s, u" 你好，还有"_s, 0},
      {"refused, changed, then retried", false, true, u"改过的"_s, u"改过的"_s, 0},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    ComposerDraft draft;
    draft.text = u" 你好 "_s;
    draft.addAttachment({u"a.md"_s, u"一"_s, 3, false});
    ASSERT_TRUE(draft.submit());
    // An empty typedMeanwhile stands for no change, so this table cannot express a user who
    // cleared the text before the answer.
    if (!row.typedMeanwhile.isEmpty()) draft.text = row.typedMeanwhile;
    draft.settle(row.taken);
    EXPECT_FALSE(draft.sending());
    if (row.retrySends) draft.refusedSent();
    EXPECT_EQ(draft.text, row.textAfter);
    EXPECT_EQ(draft.attachments.size(), row.attachmentsAfter);
    // Only rows with a retry reach the check below, which puts the original text back to see that
    // refusedSent acts once per refusal.
    if (!row.retrySends) continue;
    // A second retry of the same refusal lets nothing more go.
    draft.text = u" 你好 "_s;
    draft.refusedSent();
    EXPECT_EQ(draft.text, u" 你好 "_s);
  }

  // A later taken send forgets the refusal: a retry then lets nothing go.
  ComposerDraft draft;
  draft.text = u"第一次"_s;
  ASSERT_TRUE(draft.submit());
  draft.settle(false);
  draft.text = u"第二次"_s;
  ASSERT_TRUE(draft.submit());
  draft.settle(true);
  // The refused text is put back on purpose: if the refusal were still remembered, refusedSent
  // would find its text unchanged and clear it.
  draft.text = u"第一次"_s;
  draft.refusedSent();
  EXPECT_EQ(draft.text, u"第一次"_s);
}

}  // namespace
}  // namespace q7::view
