// Approvals and questions of the chat's engine over the booted runtime:
// the three ends of an approval, a late answer, two identical calls each
// answered on its own, automatic approval and the four ends of a question.

#include "core/agent/conversation_session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/agent/run_requests.h"
#include "session_runtime_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::waitFor;

// Kept at namespace level because Qt's message handler is a plain function pointer and cannot
// carry a fixture or a capture.
QStringList debugLines;
void keepDebugLine(QtMsgType, const QMessageLogContext &, const QString &text) { debugLines.append(text); }

// Fixture for runs that stop to ask the user. Tests start a send without awaiting it, wait for the
// dialog, settle it by an operation or by moving the manual clock, and only then await the send.
class SessionRequestsTest : public test::SessionRuntimeTest {
 protected:
  void SetUp() override {
    SessionRuntimeTest::SetUp();
    ASSERT_TRUE(scratch.isValid());
  }
  void TearDown() override {
    // The session is destroyed before the base class tears down, so it does not outlive what the
    // base releases.
    chat.reset();
    SessionRuntimeTest::TearDown();
  }

  // A file only an approved "rm" removes.
  QString victim(const QString &name) {
    // Opening for writing creates the file or empties an old one, so the same name can be used
    // again in the next case.
    const QString path = scratch.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    return path;
  }
  static Json removing(const QString &path) { return Json{{"command", toStd(u"rm "_s + path)}}; }
  static Json call(const QString &id, const QString &name, const Json &arguments) {
    // One entry of a streamed tool_calls list. The arguments go in as a string of JSON, as the
    // chat completions format has it, and index tells the calls of one answer apart, so a second
    // call needs its own.
    return Json{{"index", 0}, {"id", toStd(id)}, {"function", {{"name", toStd(name)}, {"arguments", dumpJson(arguments)}}}};
  }
  // Empty when no dialog is open, which lets the waits below compare it with an earlier id without
  // checking first.
  QString pendingApprovalId() { return chat->pendingApproval() ? chat->pendingApproval()->requestId : QString(); }
  QByteArray lastBody() { return server.requests().back().body; }

  QTemporaryDir scratch;
};

// The dialog's three ends: yes runs the command, no and the time-out leave
// the file and tell the model; a click after the time-out changes nothing.
TEST_F(SessionRequestsTest, ApproveDenyOrLetTheApprovalExpire) {
  enum class Answer { yes, no, none };
  struct Case {
    const char *name;
    Answer answer;
    bool removed;
    QString toModel;
  };
  // A decision left at its defaults gives the text for a plain no; the second one differs in its
  // outcome alone. Taking both from approvalRefusalText keeps the wording out of the test.
  ToolApprovalDecision denied;
  ToolApprovalDecision late;
  late.outcome = ApprovalOutcome::timedOut;
  const std::vector<Case> cases = {
      {"yes", Answer::yes, true, QString()},
      {"no", Answer::no, false, approvalRefusalText(denied)},
      {"120 s", Answer::none, false, approvalRefusalText(late)},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    const QString path = victim(u"victim.txt"_s);
    server.enqueue(test::toolCallAnswer(u"run_command"_s, removing(path)));
    server.enqueue(test::chatAnswer({test::chatText(u"好了。"_s)}));
    auto &c = make(&clock);
    // Not awaited yet: the run cannot finish while the approval is open, so waiting here would
    // block the test before it could answer.
    QCoro::Task<OpResult> sending = c.submit(op::Send{u"把那个文件删了"_s});
    ASSERT_TRUE(waitFor([&] { return c.pendingApproval().has_value(); }));
    // Copied, because the pending approval is cleared once it is settled and its id is needed
    // again afterwards.
    const ApprovalAsked shown = *c.pendingApproval();
    EXPECT_EQ(shown.request.toolName, u"run_command"_s);
    EXPECT_EQ(shown.request.arguments.value("command", std::string()), toStd(u"rm "_s + path));
    EXPECT_FALSE(shown.request.reason.isEmpty());
    EXPECT_FALSE(shown.requestId.isEmpty());

    // The manual clock jumps by the whole time limit, so the expiry is tested without any real
    // waiting.
    if (row.answer == Answer::none) clock.advance(RunRequests::kApprovalTimeoutMs);
    else c.submit(op::ResolveApproval{shown.requestId, row.answer == Answer::yes});
    await(std::move(sending), test::kLongWait);
    EXPECT_FALSE(c.pendingApproval().has_value());
    // A second answer to a dialog already settled. In the refused and expired cases a yes that
    // still took effect would remove the file, which the next check would show.
    c.submit(op::ResolveApproval{shown.requestId, true});
    EXPECT_EQ(!QFile::exists(path), row.removed);
    const QString toolResult = QString::fromUtf8(lastBody());
    // Compares the first twelve characters of the refusal, looked up in the request that followed
    // the tool call. The approved case has no text to look for.
    if (!row.toModel.isEmpty()) EXPECT_TRUE(toolResult.contains(row.toModel.left(12)));
    QFile::remove(path);
  }
}

// Two calls that need approval in one answer: the first expires, and the
// page's late "no" for its dialog does not answer the second.
TEST_F(SessionRequestsTest, ALateAnswerForAnExpiredDialogLeavesTheNextRequestPending) {
  const QString first = victim(u"first.txt"_s);
  const QString second = victim(u"second.txt"_s);
  // Both calls belong to one answer but arrive in separate pieces. The second gets index 1, since
  // pieces with the same index are parts of a single call.
  server.enqueue(test::chatAnswer({test::chatDelta(Json{{"tool_calls", Json::array({call(u"c1"_s, u"run_command"_s, removing(first))})}}),
                                   test::chatDelta(Json{{"tool_calls", Json::array({[&] {
                                                     Json next = call(u"c2"_s, u"run_command"_s, removing(second));
                                                     next["index"] = 1;
                                                     return next;
                                                   }()})}})},
                                  "tool_calls"));
  server.enqueue(test::chatAnswer({test::chatText(u"删了一个。"_s)}));
  auto &c = make(&clock);
  QCoro::Task<OpResult> sending = c.submit(op::Send{u"两个都删"_s});
  ASSERT_TRUE(waitFor([&] { return c.pendingApproval().has_value(); }));
  const QString expired = pendingApprovalId();
  clock.advance(RunRequests::kApprovalTimeoutMs);
  // Waiting for any dialog would not do, as the first one may still be showing; the id has to
  // differ from the expired one.
  ASSERT_TRUE(waitFor([&] { return c.pendingApproval().has_value() && pendingApprovalId() != expired; }));
  const QString current = pendingApprovalId();
  // Carries the old id while the second dialog is open. If answers went to whatever is pending,
  // this no would refuse the second call.
  c.submit(op::ResolveApproval{expired, false});
  EXPECT_TRUE(c.pendingApproval().has_value());
  EXPECT_EQ(pendingApprovalId(), current);
  c.submit(op::ResolveApproval{current, true});
  await(std::move(sending), test::kLongWait);
  // The outcomes are opposite, so neither decision can have been applied to the other call: the
  // expired one left its file and the approved one removed its own.
  EXPECT_TRUE(QFile::exists(first));
  EXPECT_FALSE(QFile::exists(second));
}

// Two identical calls of one answer that each need approval: each dialog
// names its own call, the answer goes to that call alone, and each call's
// row, result and stored reply are its own.
TEST_F(SessionRequestsTest, TwoIdenticalCallsAreEachApprovedOrRefusedOnTheirOwn) {
  struct Case {
    const char *name;
    bool first;
    bool second;
    QString ids[2];  // each case's own: the file keeps every case's replies
  };
  const QString log = scratch.filePath(u"ran.txt"_s);
  // The echo appends, so the log shows how many times the command ran: a second run would leave a
  // second line. The rm -f names a file that does not exist and therefore succeeds without
  // changing anything.
  const Json command{{"command", toStd(u"echo 跑了 >> "_s + log + u"; rm -f "_s + scratch.filePath(u"none"_s))}};
  ToolApprovalDecision denied;
  const QString refusal = approvalRefusalText(denied);
  const std::vector<Case> cases = {
      {"yes, then no", true, false, {u"same_a1"_s, u"same_a2"_s}},
      {"no, then yes", false, true, {u"same_b1"_s, u"same_b2"_s}},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    QFile::remove(log);
    const QString *ids = row.ids;
    // Same name and arguments as the first call; the id and the index are all that separate them.
    Json second = call(ids[1], u"run_command"_s, command);
    second["index"] = 1;
    server.enqueue(test::chatAnswer(
        {test::chatDelta(Json{{"tool_calls", Json::array({call(ids[0], u"run_command"_s, command), second})}})},
        "tool_calls"));
    server.enqueue(test::chatAnswer({test::chatText(u"跑完了。"_s)}));
    auto &c = make(&clock);
    QCoro::Task<OpResult> sending = c.submit(op::Send{u"跑两遍"_s});
    QString previous;
    const bool answers[] = {row.first, row.second};
    for (int i = 0; i < 2; ++i) {
      // The first round accepts any dialog, since previous is still empty. The second round waits
      // until the id has changed, so the first dialog is not answered twice.
      ASSERT_TRUE(waitFor([&] { return c.pendingApproval().has_value() && pendingApprovalId() != previous; }));
      const ApprovalAsked shown = *c.pendingApproval();
      EXPECT_EQ(shown.request.callId, ids[i]);
      EXPECT_EQ(shown.request.arguments, command);
      // The session must name the waiting call by its id, because name and arguments would fit
      // both.
      EXPECT_EQ(c.awaitingCallId(), ids[i]);
      previous = shown.requestId;
      c.submit(op::ResolveApproval{shown.requestId, answers[i]});
    }
    await(std::move(sending), test::kLongWait);
    // Each call's reply is stored under its own id.
    const QString stored = u"SELECT count(*) FROM messages WHERE role = 'tool' AND tool_call_id IN ('"_s + ids[0] +
                           u"', '"_s + ids[1] + u"')"_s;
    // Polled because the replies may reach the database after the send has finished. Ids differ
    // between the cases, so replies left by the first case do not add to this count.
    ASSERT_TRUE(waitFor([&] { return sql(stored) == u"2"_s; }));

    // The one approved call ran, once.
    QFile ran(log);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    // Exactly one line after trimming. Had both calls run there would be two lines, and had
    // neither run the file could not have been opened above.
    EXPECT_EQ(QString::fromUtf8(ran.readAll()).trimmed(), u"跑了"_s);
    const AssistantItem *answer = lastAnswer();
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->traces.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const ToolTrace &trace = answer->traces[static_cast<std::size_t>(i)];
      EXPECT_EQ(trace.call.id, ids[i]);
      ASSERT_TRUE(trace.result.has_value());
      // Result i must follow answer i. With yes, then no, the first trace succeeds and the second
      // fails; the other case reverses this, so a result given to the wrong call shows in one of
      // them.
      EXPECT_EQ(trace.result->ok, answers[i]);
      EXPECT_EQ(trace.result->content.startsWith(refusal.left(12)), !answers[i]) << trace.result->content.toStdString();
      const QString reply = sql(u"SELECT content FROM messages WHERE role = 'tool' AND tool_call_id = '"_s + ids[i] + u"'"_s);
      EXPECT_FALSE(reply.isEmpty());
      EXPECT_EQ(reply.contains(refusal.left(12)), !answers[i]) << reply.toStdString();
    }
    EXPECT_FALSE(c.pendingApproval().has_value());
  }
}

// Switching automatic approval on does not answer the dialog already open;
// the next request passes at once, flagged and noted in the debug output.
TEST_F(SessionRequestsTest, AutoApproveAppliesToLaterRequestsOnly) {
  const QString first = victim(u"first.txt"_s);
  const QString second = victim(u"second.txt"_s);
  server.enqueue(test::toolCallAnswer(u"run_command"_s, removing(first)));
  server.enqueue(test::toolCallAnswer(u"run_command"_s, removing(second)));
  server.enqueue(test::chatAnswer({test::chatText(u"都删了。"_s)}));
  auto &c = make(&clock);
  QCoro::Task<OpResult> sending = c.submit(op::Send{u"两个都删"_s});
  ASSERT_TRUE(waitFor([&] { return c.pendingApproval().has_value(); }));
  await(runtime->settings()->setAutoApprove(true));
  // Lets the changed setting reach the session before the check; a dialog still open right after
  // the change would prove little.
  settleEvents();
  EXPECT_TRUE(c.pendingApproval().has_value());
  EXPECT_TRUE(QFile::exists(first));

  // The list outlives a single test, so it is emptied before the handler goes in.
  debugLines.clear();
  const QtMessageHandler previous = qInstallMessageHandler(keepDebugLine);
  c.submit(op::ResolveApproval{pendingApprovalId(), true});
  // Nothing answers the second request here. The run can finish in time only if that request
  // passes without a dialog.
  await(std::move(sending), test::kLongWait);
  // Put back before the checks, so that later output goes where it did before.
  qInstallMessageHandler(previous);
  EXPECT_FALSE(QFile::exists(first));
  EXPECT_FALSE(QFile::exists(second));
  // One line for two commands: the first was approved by hand and must not be noted as an
  // automatic pass.
  EXPECT_TRUE(debugLines.filter(u"[审批] 自动模式放行：run_command（"_s).size() == 1) << debugLines.join(u'\n').toStdString();
}

// ask_user's four ends, each as the model reads it in the next request.
TEST_F(SessionRequestsTest, QuestionsAnsweredPickedWrittenClosedOrLeft) {
  struct Case {
    const char *name;
    // Without a value the test advances the clock past the question's limit instead of sending an
    // answer.
    std::optional<UserAnswer> answer;  // none: nobody answers
    QString toModel;
  };
  const std::vector<Case> cases = {
      {"labels", UserAnswer{.selected = {u"甲"_s, u"乙"_s}}, u"用户选了：甲、乙"_s},
      {"own text", UserAnswer{.customText = u"都不要"_s}, u"用户没有点选项，自己写了：都不要"_s},
      {"closed", UserAnswer{.dismissed = true, .note = u"界面关掉了"_s}, u"（界面关掉了）"_s},
      {"180 s", std::nullopt, u"（等太久了）"_s},
  };
  // The second option has no description, so the run also covers an option that gives only its
  // label.
  const Json asking{{"question", "要哪个？"},
                    {"options", Json::array({Json{{"label", "甲"}, {"description", "快"}}, Json{{"label", "乙"}}})},
                    {"multi_select", true}};
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    server.enqueue(test::toolCallAnswer(u"ask_user"_s, asking));
    server.enqueue(test::chatAnswer({test::chatText(u"知道了。"_s)}));
    auto &c = make(&clock);
    QCoro::Task<OpResult> sending = c.submit(op::Send{u"帮我挑一个"_s});
    ASSERT_TRUE(waitFor([&] { return c.pendingQuestion().has_value(); }));
    const QuestionAsked shown = *c.pendingQuestion();
    EXPECT_EQ(shown.question.question, u"要哪个？"_s);
    EXPECT_TRUE(shown.question.multiSelect);
    // Stops the test here if the options were not read, since the lines below index into them.
    ASSERT_EQ(shown.question.options.size(), 2);
    EXPECT_EQ(shown.question.options[0].description, std::optional(u"快"_s));
    EXPECT_EQ(shown.question.options[1].label, u"乙"_s);
    if (row.answer) c.submit(op::ResolveQuestion{shown.requestId, *row.answer});
    else clock.advance(RunRequests::kQuestionTimeoutMs);
    await(std::move(sending), test::kLongWait);
    EXPECT_FALSE(c.pendingQuestion().has_value());
    // The last request is the one that hands the tool's result back to the model, so its body
    // shows the wording the model reads; two picked labels, for instance, come joined as 甲、乙.
    EXPECT_TRUE(QString::fromUtf8(lastBody()).contains(row.toModel)) << lastBody().toStdString();
  }
}

}  // namespace
}  // namespace q7
