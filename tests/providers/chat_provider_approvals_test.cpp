// The dialogs' side of approvals and questions: what QML binds to
// (`PendingApprovalView`, `PendingQuestionView`) and the answer maps it
// sends back. How a run asks and what the model hears is the engine's
// (tests/core/agent/conversation_session_requests_test.cpp).

#include <gtest/gtest.h>

#include "chat_run_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

class ChatApprovalTest : public test::ChatRunTest {};

TEST_F(ChatApprovalTest, TheApprovalDialogReadsTheRequestAsText) {
  ChatProvider &c = make();
  EXPECT_FALSE(c.pendingApproval().pending);
  const ToolApprovalRequest request{u"run_command"_s, Json{{"command", "rm /tmp/甲.txt"}}, u"会删掉文件或目录"_s,
                                    u"/tmp/甲.txt"_s};
  QCoro::Task<ToolApprovalDecision> asking = c.askUser(request);
  const PendingApprovalView shown = c.pendingApproval();
  EXPECT_TRUE(shown.pending);
  EXPECT_FALSE(shown.requestId.isEmpty());
  EXPECT_EQ(shown.toolName, u"run_command"_s);
  EXPECT_TRUE(shown.arguments.contains(u"\"command\": \"rm /tmp/甲.txt\""_s)) << shown.arguments.toStdString();
  EXPECT_EQ(shown.reason, u"会删掉文件或目录"_s);
  EXPECT_EQ(shown.path, u"/tmp/甲.txt"_s);
  c.resolveApproval(shown.requestId, true);
  EXPECT_TRUE(await(std::move(asking)).isApproved());
  EXPECT_FALSE(c.pendingApproval().pending);
}

// The question dialog's options as label/description maps, and each shape
// of its answer map as the tool receives it.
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
  ChatProvider &c = make();
  const UserQuestion question{u"要哪个？"_s, {{u"甲"_s, u"快"_s}, {u"乙"_s, std::nullopt}}, true};
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    QCoro::Task<UserAnswer> asking = c.askUserQuestion(question);
    const PendingQuestionView shown = c.pendingQuestion();
    ASSERT_TRUE(shown.pending);
    EXPECT_EQ(shown.question, u"要哪个？"_s);
    EXPECT_TRUE(shown.multiSelect);
    ASSERT_EQ(shown.options.size(), 2);
    EXPECT_EQ(shown.options[0].toMap()[u"description"_s].toString(), u"快"_s);
    EXPECT_EQ(shown.options[1].toMap()[u"label"_s].toString(), u"乙"_s);
    EXPECT_EQ(shown.options[1].toMap()[u"description"_s].toString(), QString());
    c.resolveQuestion(shown.requestId, row.answer);
    const UserAnswer answer = await(std::move(asking));
    EXPECT_EQ(answer.selected, row.selected);
    EXPECT_EQ(answer.customText, row.customText);
    EXPECT_EQ(answer.dismissed, row.dismissed);
    EXPECT_EQ(answer.note, row.note);
    EXPECT_FALSE(c.pendingQuestion().pending);
  }
}

}  // namespace
}  // namespace q7
