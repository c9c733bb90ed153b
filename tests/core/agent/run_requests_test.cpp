// The run's approvals and questions without a window: what goes out on the
// run's stream, how each request ends (answer, time-out, stop, close), the
// requests that pass without asking and those no run is there to show.

#include "core/agent/run_requests.h"

#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

class RunRequestsTest : public ::testing::Test {
 protected:
  // Requests attached to a run whose stream is `inbox`.
  std::shared_ptr<RunRequests> make() {
    std::shared_ptr<RunRequests> requests = RunRequests::create(&clock, RunRequests::Hooks{
                                                                           .unattended = [this] { return unattended; },
                                                                           .autoApprove = [this] { return autoApprove; },
                                                                       });
    inbox = std::make_shared<RunInbox>();
    requests->attach(inbox);
    return requests;
  }
  // What reached the run's stream so far.
  template <typename T>
  std::vector<T> published() {
    while (std::optional<AgentEvent> event = inbox->take()) events.push_back(*event);
    if constexpr (std::is_same_v<T, AgentEvent>) {
      return events;
    } else {
      std::vector<T> found;
      for (const AgentEvent &event : events)
        if (const auto *one = std::get_if<T>(&event)) found.push_back(*one);
      return found;
    }
  }
  template <typename T>
  static bool ready(const QCoro::Task<T> &task) {
    return task.isReady();
  }

  ManualClock clock;
  bool unattended = false;
  bool autoApprove = false;
  std::shared_ptr<RunInbox> inbox;
  std::vector<AgentEvent> events;
  const ToolApprovalRequest request{u"run_command"_s, Json{{"command", "rm a.txt"}}, u"会删掉文件或目录"_s, u"/tmp/a.txt"_s,
                                    u"call_7"_s};
  const UserQuestion question{u"要哪个？"_s, {{u"甲"_s, u"快"_s}, {u"乙"_s, std::nullopt}}, true};
};

// An approval shown on the stream ends by yes, no or its time-out, once;
// an answer after that changes nothing.
TEST_F(RunRequestsTest, AnApprovalEndsByYesNoOrItsTimeOut) {
  enum class End { yes, no, late };
  struct Case {
    const char *name;
    End end;
    ApprovalOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"yes", End::yes, ApprovalOutcome::approved},
      {"no", End::no, ApprovalOutcome::denied},
      {"120 s", End::late, ApprovalOutcome::timedOut},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    events.clear();
    const std::shared_ptr<RunRequests> requests = make();
    QCoro::Task<ToolApprovalDecision> asking = requests->approvalCallback()(request);
    const std::vector<ApprovalAsked> asked = published<ApprovalAsked>();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].request, request);
    EXPECT_FALSE(asked[0].requestId.isEmpty());
    EXPECT_FALSE(requests->answerApproval(u"approval_other"_s, true));

    if (row.end == End::late) {
      clock.advance(RunRequests::kApprovalTimeoutMs - 1);
      settleEvents();
      EXPECT_FALSE(ready(asking));
      clock.advance(1);
    } else {
      EXPECT_TRUE(requests->answerApproval(asked[0].requestId, row.end == End::yes));
    }
    const ToolApprovalDecision decision = await(std::move(asking));
    EXPECT_EQ(decision.outcome, row.outcome);
    EXPECT_FALSE(decision.autoApproved);
    EXPECT_FALSE(decision.unattended);
    EXPECT_EQ(published<RequestAnswered>(), std::vector<RequestAnswered>{{asked[0].requestId}});
    EXPECT_FALSE(requests->answerApproval(asked[0].requestId, true));
    // The race's timer ends with the answer.
    settleEvents();
    EXPECT_EQ(clock.sleepers(), 0u);
  }
}

// A question ends by its answer, as given, or after 180 s as "等太久了".
TEST_F(RunRequestsTest, AQuestionEndsByItsAnswerOrItsTimeOut) {
  const std::shared_ptr<RunRequests> requests = make();
  QCoro::Task<UserAnswer> answering = requests->questionCallback()(question);
  const std::vector<QuestionAsked> asked = published<QuestionAsked>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].question, question);
  UserAnswer given;
  given.selected = QStringList{u"甲"_s, u"乙"_s};
  EXPECT_TRUE(requests->answerQuestion(asked[0].requestId, given));
  EXPECT_EQ(await(std::move(answering)).selected, given.selected);

  QCoro::Task<UserAnswer> left = requests->askQuestion(question);
  clock.advance(RunRequests::kQuestionTimeoutMs - 1);
  settleEvents();
  EXPECT_FALSE(ready(left));
  clock.advance(1);
  const UserAnswer late = await(std::move(left));
  EXPECT_TRUE(late.dismissed);
  EXPECT_EQ(late.note, u"等太久了"_s);
  EXPECT_EQ(published<RequestAnswered>().size(), 2u);
}

// Nobody at the computer: approvals pass flagged, questions are declined
// with a note for the model; automatic approval passes approvals only.
// Neither shows anything.
TEST_F(RunRequestsTest, UnattendedAndAutomaticRequestsPassWithoutAsking) {
  struct Case {
    const char *name;
    bool unattended;
    bool autoApprove;
  };
  for (const Case &row : std::vector<Case>{{"unattended", true, false}, {"auto", false, true}, {"both", true, true}}) {
    SCOPED_TRACE(row.name);
    events.clear();
    unattended = row.unattended;
    autoApprove = row.autoApprove;
    const std::shared_ptr<RunRequests> requests = make();
    const ToolApprovalDecision decision = await(requests->askApproval(request));
    EXPECT_TRUE(decision.isApproved());
    EXPECT_EQ(decision.unattended, row.unattended);
    EXPECT_EQ(decision.autoApproved, !row.unattended);
    if (row.unattended) {
      const UserAnswer answer = await(requests->askQuestion(question));
      EXPECT_TRUE(answer.dismissed);
      EXPECT_TRUE(answer.note->startsWith(u"现在是无人值守模式，没人在电脑前"_s));
    }
    EXPECT_TRUE(published<AgentEvent>().empty());
  }
  // Automatic approval does not answer questions.
  unattended = false;
  autoApprove = true;
  const std::shared_ptr<RunRequests> requests = make();
  QCoro::Task<UserAnswer> asking = requests->askQuestion(question);
  EXPECT_EQ(published<QuestionAsked>().size(), 1u);
  requests->settleQuestions();
  await(std::move(asking));
}

// A newer approval takes the place: the displaced one is not answered by
// its id, ends at its own time-out without a report, and the shown one stays.
TEST_F(RunRequestsTest, ADisplacedApprovalKeepsWaitingUnseen) {
  const std::shared_ptr<RunRequests> requests = make();
  QCoro::Task<ToolApprovalDecision> first = requests->askApproval(request);
  clock.advance(1'000);
  QCoro::Task<ToolApprovalDecision> second = requests->askApproval(request);
  const std::vector<ApprovalAsked> asked = published<ApprovalAsked>();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(requests->answerApproval(asked[0].requestId, true));
  clock.advance(RunRequests::kApprovalTimeoutMs - 1'000);
  EXPECT_EQ(await(std::move(first)).outcome, ApprovalOutcome::timedOut);
  EXPECT_TRUE(published<RequestAnswered>().empty());
  EXPECT_TRUE(requests->answerApproval(asked[1].requestId, true));
  EXPECT_TRUE(await(std::move(second)).isApproved());
  EXPECT_EQ(published<RequestAnswered>(), std::vector<RequestAnswered>{{asked[1].requestId}});
}

// A stop answers every waiting request, displaced ones too, and reports
// none; after the close every request is answered as closed, also through
// a callback that outlived the object.
TEST_F(RunRequestsTest, StopAndCloseAnswerEverything) {
  std::shared_ptr<RunRequests> requests = make();
  QCoro::Task<ToolApprovalDecision> displaced = requests->askApproval(request);
  QCoro::Task<ToolApprovalDecision> shown = requests->askApproval(request);
  QCoro::Task<UserAnswer> asked = requests->askQuestion(question);
  requests->settleApprovals();
  requests->settleQuestions();
  for (QCoro::Task<ToolApprovalDecision> *waiting : {&displaced, &shown}) {
    const ToolApprovalDecision decision = await(std::move(*waiting));
    EXPECT_EQ(decision.outcome, ApprovalOutcome::denied);
    EXPECT_EQ(decision.note, u"这一轮已经停了"_s);
  }
  const UserAnswer stopped = await(std::move(asked));
  EXPECT_TRUE(stopped.dismissed);
  EXPECT_EQ(stopped.note, u"这一轮已经停了"_s);
  EXPECT_TRUE(published<RequestAnswered>().empty());
  settleEvents();
  EXPECT_EQ(clock.sleepers(), 0u);

  QCoro::Task<UserAnswer> open = requests->askQuestion(question);
  const std::size_t before = published<AgentEvent>().size();
  requests->close();
  EXPECT_EQ(await(std::move(open)).note, u"这一轮已经停了"_s);
  EXPECT_EQ(await(requests->askApproval(request)).note, u"这个界面已经关掉了"_s);
  const UserAnswer unasked = await(requests->askQuestion(question));
  EXPECT_TRUE(unasked.dismissed);
  EXPECT_EQ(unasked.note, u"这个界面已经关掉了"_s);
  EXPECT_EQ(published<AgentEvent>().size(), before);

  const ApprovalCallback approve = requests->approvalCallback();
  const QuestionCallback ask = requests->questionCallback();
  requests.reset();
  EXPECT_EQ(await(approve(request)).note, u"这个界面已经关掉了"_s);
  EXPECT_EQ(await(ask(question)).note, u"这个界面已经关掉了"_s);
}

// Between runs nobody sees a request: it is answered at once as stopped.
// An answer goes to the stream its request went to, not to the next run's.
TEST_F(RunRequestsTest, ARequestBelongsToTheRunAttachedWhenItWasMade) {
  const std::shared_ptr<RunRequests> requests = make();
  QCoro::Task<ToolApprovalDecision> asking = requests->askApproval(request);
  const std::vector<ApprovalAsked> asked = published<ApprovalAsked>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].request.callId, u"call_7"_s);
  const std::shared_ptr<RunInbox> first = std::exchange(inbox, std::make_shared<RunInbox>());
  requests->attach(inbox);
  EXPECT_TRUE(requests->answerApproval(asked[0].requestId, false));
  EXPECT_EQ(await(std::move(asking)).outcome, ApprovalOutcome::denied);
  EXPECT_FALSE(inbox->take());
  const std::optional<AgentEvent> answered = first->take();
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, AgentEvent(RequestAnswered{asked[0].requestId}));

  requests->detach();
  const ToolApprovalDecision unseen = await(requests->askApproval(request));
  EXPECT_EQ(unseen.outcome, ApprovalOutcome::denied);
  EXPECT_EQ(unseen.note, u"这一轮已经停了"_s);
  const UserAnswer unasked = await(requests->askQuestion(question));
  EXPECT_TRUE(unasked.dismissed);
  EXPECT_EQ(unasked.note, u"这一轮已经停了"_s);
  EXPECT_FALSE(first->take());
  EXPECT_FALSE(inbox->take());
}

// A request still waiting holds the requests alive when their owner lets go;
// its time-out still answers it.
TEST_F(RunRequestsTest, AWaitingRequestOutlivesItsOwner) {
  std::shared_ptr<RunRequests> requests = make();
  const std::weak_ptr<RunRequests> weak = requests;
  QCoro::Task<ToolApprovalDecision> waiting = requests->approvalCallback()(request);
  requests.reset();
  EXPECT_FALSE(weak.expired());
  clock.advance(RunRequests::kApprovalTimeoutMs);
  EXPECT_EQ(await(std::move(waiting)).outcome, ApprovalOutcome::timedOut);
  settleEvents();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace q7::test
