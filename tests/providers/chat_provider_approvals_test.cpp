// The dialogs' side of approvals and questions: what QML binds to
// (`PendingApprovalView`, `PendingQuestionView`) as the run's stream asks,
// the answer maps it sends back, and a dialog's answer reaching the call in
// a real run. How a run asks and what the model hears is the engine's
// (tests/core/agent/conversation_session_requests_test.cpp).

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "chat_run_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::waitFor;

class ChatApprovalTest : public test::ChatRunTest {};

// The dialogs read what the stream asked as text, and close when the
// stream says the request no longer waits.
TEST_F(ChatApprovalTest, TheDialogsReadTheRequestsAsText) {
  ChatProvider &c = make();
  EXPECT_FALSE(c.pendingApproval().pending);
  const ToolApprovalRequest request{u"run_command"_s, Json{{"command", "rm /tmp/甲.txt"}}, u"会删掉文件或目录"_s,
                                    u"/tmp/甲.txt"_s, u"call_1"_s};
  c.onEvent(ApprovalAsked{u"approval_1"_s, request});
  const PendingApprovalView shown = c.pendingApproval();
  EXPECT_TRUE(shown.pending);
  EXPECT_EQ(shown.requestId, u"approval_1"_s);
  EXPECT_EQ(shown.toolName, u"run_command"_s);
  EXPECT_TRUE(shown.arguments.contains(u"\"command\": \"rm /tmp/甲.txt\""_s)) << shown.arguments.toStdString();
  EXPECT_EQ(shown.reason, u"会删掉文件或目录"_s);
  EXPECT_EQ(shown.path, u"/tmp/甲.txt"_s);

  const UserQuestion question{u"要哪个？"_s, {{u"甲"_s, u"快"_s}, {u"乙"_s, std::nullopt}}, true, u"call_2"_s};
  c.onEvent(QuestionAsked{u"question_1"_s, question});
  const PendingQuestionView asked = c.pendingQuestion();
  ASSERT_TRUE(asked.pending);
  EXPECT_EQ(asked.requestId, u"question_1"_s);
  EXPECT_EQ(asked.question, u"要哪个？"_s);
  EXPECT_TRUE(asked.multiSelect);
  ASSERT_EQ(asked.options.size(), 2);
  EXPECT_EQ(asked.options[0].toMap()[u"description"_s].toString(), u"快"_s);
  EXPECT_EQ(asked.options[1].toMap()[u"label"_s].toString(), u"乙"_s);
  EXPECT_EQ(asked.options[1].toMap()[u"description"_s].toString(), QString());

  c.onEvent(RequestAnswered{u"approval_1"_s});
  EXPECT_FALSE(c.pendingApproval().pending);
  EXPECT_TRUE(c.pendingQuestion().pending);
  c.onEvent(RequestAnswered{u"question_1"_s});
  EXPECT_FALSE(c.pendingQuestion().pending);
}

// Each shape of the question dialog's answer map as the tool receives it.
TEST_F(ChatApprovalTest, TheQuestionDialogsMapsBecomeTheAnswer) {
  struct Case {
    const char *name;
    QVariantMap answer;
    QStringList selected;
    std::optional<QString> customText;
    bool dismissed;
    std::optional<QString> note;
  };
  const std::vector<Case> cases = {
      {"labels", QVariantMap{{u"selected"_s, QStringList{u"甲"_s, u"乙"_s}}}, {u"甲"_s, u"乙"_s}, std::nullopt, false,
       std::nullopt},
      {"own text", QVariantMap{{u"customText"_s, u"都不要"_s}}, {}, u"都不要"_s, false, std::nullopt},
      {"closed", QVariantMap{{u"dismissed"_s, true}, {u"note"_s, u"界面关掉了"_s}}, {}, std::nullopt, true,
       u"界面关掉了"_s},
      {"empty texts are none", QVariantMap{{u"customText"_s, QString()}, {u"note"_s, QString()}}, {}, std::nullopt,
       false, std::nullopt},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    const UserAnswer answer = ChatProvider::answerFrom(row.answer);
    EXPECT_EQ(answer.selected, row.selected);
    EXPECT_EQ(answer.customText, row.customText);
    EXPECT_EQ(answer.dismissed, row.dismissed);
    EXPECT_EQ(answer.note, row.note);
  }
}

// The dialogs' answers reach the waiting calls of a real run: a yes runs
// the command, a picked option is what the model reads next.
TEST_F(ChatApprovalTest, TheDialogsAnswersReachTheRun) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString victim = scratch.filePath(u"victim.txt"_s);
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  server.enqueue(test::toolCallAnswer(u"run_command"_s, Json{{"command", toStd(u"rm "_s + victim)}}));
  server.enqueue(test::toolCallAnswer(
      u"ask_user"_s, Json{{"question", "要哪个？"}, {"options", Json::array({Json{{"label", "甲"}}, Json{{"label", "乙"}}})}}));
  server.enqueue(test::chatAnswer({test::chatText(u"好的。"_s)}));
  ChatProvider &c = make();
  QCoro::Task<> sending = c.sendAsync(u"删了再问我"_s);
  ASSERT_TRUE(waitFor([&] { return c.pendingApproval().pending; }));
  QSignalSpy approvalChanges(&c, &ChatProvider::pendingApprovalChanged);
  c.resolveApproval(u"approval_not_shown"_s, true);
  EXPECT_TRUE(c.pendingApproval().pending) << "an id not shown answers nothing";
  EXPECT_EQ(approvalChanges.count(), 0);
  c.resolveApproval(c.pendingApproval().requestId, true);
  EXPECT_FALSE(c.pendingApproval().pending) << "an answer taken ends its request at once";
  EXPECT_EQ(approvalChanges.count(), 1);
  ASSERT_TRUE(waitFor([&] { return c.pendingQuestion().pending; }));
  EXPECT_FALSE(QFile::exists(victim));
  c.resolveQuestion(c.pendingQuestion().requestId, QVariantMap{{u"selected"_s, QStringList{u"乙"_s}}});
  await(std::move(sending), test::kLongWait);
  EXPECT_FALSE(c.pendingQuestion().pending);
  EXPECT_TRUE(QString::fromUtf8(server.requests().back().body).contains(u"用户选了：乙"_s));
}

}  // namespace
}  // namespace q7
