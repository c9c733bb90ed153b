// The chat's engine with no window and no runtime: a host of the test's own
// (a key it hands out or refuses, a loop over the scripted model server), a
// plain row list and a real SQLite file.

#include "core/agent/conversation_session.h"

#include <gtest/gtest.h>

#include "core/agent/agent_loop.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "core/util/clock.h"
#include "core/util/detached.h"
#include "services/storage/database.h"
#include "services/storage/sqlite_conversation_store.h"
#include "services/storage/sqlite_message_store.h"
#include "services/storage/storage_test_support.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::chatAnswer;
using test::chatDelta;
using test::chatText;
using test::pumpUntil;
using test::sqliteValue;
using test::ScriptedHttpServer;
using test::ScriptedResponse;

// Builds one streamed chunk that carries a whole tool call at index 0. `arguments` goes in as a
// string, as the chat format has it, so "{}" stays text to be parsed and does not become a JSON
// object. The id is the one the session later reports as the call awaiting approval.
QByteArray callEvent(const char *name, const char *arguments, const char *id) {
  const Json call = Json{{"index", 0}, {"id", id}, {"function", Json{{"name", name}, {"arguments", arguments}}}};
  return chatDelta(Json{{"tool_calls", Json::array({call})}});
}

// Whether the session took the message, once it says.
bool wasTaken(OneShot<bool> taken) {
  // The shot is a parameter and not a capture: a coroutine copies its parameters into its own
  // frame, while captures stay in the lambda object, which the frame does not keep alive.
  return await([](OneShot<bool> shot) -> QCoro::Task<bool> {
    auto waiting = shot.wait();
    co_return co_await waiting;
  }(std::move(taken)));
}

// A tool that asks before it runs and counts its runs.
class GuardedTool : public Q7Tool {
 public:
  QString name() const override { return u"tidy_files"_s; }
  QString description() const override { return u"整理文件"_s; }
  // Makes the run stop at an approval request before `call`, which is the state the approval cases
  // wait for and then answer.
  ToolApproval approval() const override { return ToolApproval::always; }
  QString approvalText(const Json &) const override { return u"会移动文件"_s; }
  QCoro::Task<ToolResult> call(Json, std::shared_ptr<ToolContext>) override {
    // Counted as the call starts, so a refused or stopped request must leave it at 0.
    ++runs;
    co_return ToolResult::success(u"整理好了"_s);
  }
  int runs = 0;
};

// Hands the session the context and loop that the host built. They must belong together: cases ask
// questions straight through `context()` and expect them to take the same path as a tool call made
// by the loop.
class TestAgentSession final : public AgentSession {
 public:
  TestAgentSession(std::shared_ptr<ToolContext> context, std::shared_ptr<AgentLoop> loop)
      : context_(std::move(context)), loop_(std::move(loop)) {}
  std::shared_ptr<ToolContext> context() const override { return context_; }
  std::shared_ptr<AgentLoop> loop() const override { return loop_; }
  std::shared_ptr<LlmClient> client() const override { return nullptr; }
  std::shared_ptr<MemorySummarizer> summarizer() const override { return nullptr; }
  WorkLevel workLevel() const override { return WorkLevel::standard(); }
  void prepareForRun() override { ++prepared; }
  void dispose() override {}
  int prepared = 0;

 private:
  std::shared_ptr<ToolContext> context_;
  std::shared_ptr<AgentLoop> loop_;
};

class TestHost final : public ChatHost {
 public:
  explicit TestHost(ScriptedHttpServer *server) : server_(server) {}

  // Counts the read before it waits on the gate, so a case can pump until `keyReads` is 1 and know
  // the run is parked here. `key` is looked at only after the gate opens, so a key changed in the
  // meantime is the one returned.
  QCoro::Task<ChatKeyRead> readKey() override {
    ++keyReads;
    if (keyGate) {
      // A copy held in the coroutine frame, so changing `keyGate` during the wait does not pull
      // the shot away. Copies share one state: setting the case's own copy wakes this one.
      OneShot<bool> gate = *keyGate;
      auto waiting = gate.wait();
      co_await waiting;
    }
    ChatKeyRead read;
    // Either the key or the refusal is filled in, not both. The refusal is the same constant the
    // cases compare with `error()`.
    if (key) read.key = key;
    else read.refusal = QString::fromUtf16(ConversationSession::kNoKey);
    co_return read;
  }
  QCoro::Task<> prepareRun() override { co_return; }
  // Puts the session's two callbacks into the context's services, which is how a request made by a
  // tool reaches the session and from there the fixture's listener as an event. Each call makes a
  // new context, loop and session, but the registry is shared, so tools registered on the host
  // before a run are there for its loop.
  std::shared_ptr<AgentSession> openSession(const QString &, ApprovalCallback approvals,
                                            QuestionCallback questions) override {
    ToolContext::Services services;
    services.askApproval = std::move(approvals);
    services.askQuestion = std::move(questions);
    auto context = std::make_shared<ToolContext>(services);
    // Kept in the member as well as returned, so a case can reach the context of the running
    // session and can tell a reopened session from an earlier one.
    session = std::make_shared<TestAgentSession>(
        context, std::make_shared<AgentLoop>(test::scriptedLoopConfig(*server_, registry, context)));
    return session;
  }
  // Off, so that a guarded call has to wait for an answer from the case.
  bool autoApprove() const override { return false; }
  WorkLevel workLevel() const override { return WorkLevel::standard(); }
  std::shared_ptr<MemoryStore> memoryStore() const override { return nullptr; }
  std::shared_ptr<ReminderStore> reminderStore() const override { return nullptr; }
  QString lastConversationId() const override { return {}; }
  QCoro::Task<> rememberConversation(QString) override { co_return; }
  std::optional<QString> databaseNotice() const override { return std::nullopt; }
  // With no unattended host, the cases on goals cover queueing, emptying the queue and refusals;
  // none of them expects a goal to start.
  std::shared_ptr<UnattendedHost> unattended() const override { return nullptr; }

  std::optional<QString> key = u"sk-test"_s;
  // While set, a key read waits for it.
  std::optional<OneShot<bool>> keyGate;
  int keyReads = 0;
  std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
  // Null until the session under test first opens a model session, so a case may use it only after
  // a run has reached the model.
  std::shared_ptr<TestAgentSession> session;

 private:
  // Not owned. The fixture declares its server ahead of the host, so the server is destroyed after
  // it.
  ScriptedHttpServer *server_;
};

class ConversationSessionTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    db = openQ7();
    start();
  }
  // A new session (and host) over the same file, in a conversation of its
  // own.
  void start() {
    // The old session is shut down to the end before it is destroyed, since work started by `send`
    // is detached and may still be using it.
    if (session) await(session->shutdownAsync());
    session.reset();
    host = std::make_shared<TestHost>(&server);
    // The row list belongs to the fixture and is handed to each new session by pointer; rows left
    // by the previous case would otherwise turn up in `shown()`.
    rows.replaceAll({});
    session = std::make_unique<ConversationSession>(host, std::make_shared<SqliteMessageStore>(db),
                                                    SqliteConversationStore::fromDatabase(db), &rows);
    // Cleared before the listener is set, so a request left from an earlier case cannot satisfy a
    // wait for a new one.
    pending = {};
    session->setListener([this](const SessionEvent &event) {
      ++changes;
      pending.apply(event);
      if (std::holds_alternative<event::RefusedMessageSent>(event)) ++refusedSent;
    });
    // Gives each start its own conversation id. `stored()` filters by that id, so messages of
    // earlier cases in the same file do not count.
    await(session->submit(op::NewConversation{}));
  }
  void TearDown() override {
    // The session goes first because its stores work on `db`, which is closed last. The null
    // checks matter because gtest runs TearDown even when SetUp failed halfway.
    if (session) await(session->shutdownAsync());
    session.reset();
    if (db) await(db->close());
  }

  // "role:content|cut" of every message stored in the session's
  // conversation, in order.
  QString stored() {
    // Reads the file itself and not the session's memory. In SQLite, joining text with NULL gives
    // NULL and group_concat skips it, so without IFNULL a message with no `cut` value would vanish
    // from the result. The ordered subquery sets the sequence, with rowid settling equal `seq`
    // values. One finished exchange reads "user:第一问|0 assistant:答上了|0"; a conversation without
    // messages gives an empty string.
    return sqliteValue(dbPath(), u"SELECT group_concat(role || ':' || content || '|' || IFNULL(cut, 0), ' ') "
                                 u"FROM (SELECT * FROM messages WHERE conversation_id = '"_s +
                                     session->conversationId() + u"' ORDER BY seq, rowid)"_s);
  }
  // What the rows show: "user:text" and "answer:text"; an answer row with
  // nothing in it (one an interjection cut short before its first word) is
  // not drawn.
  QStringList shown() const {
    QStringList out;
    for (const ChatItem &item : rows.items()) {
      if (const auto *user = std::get_if<UserItem>(&item)) {
        out.append(u"user:"_s + user->text);
      } else if (const auto *answer = std::get_if<std::shared_ptr<AssistantItem>>(&item)) {
        const AssistantItem &a = **answer;
        // An answer without text still counts if it has traces or was stopped. That is why a
        // stopped run is expected to end in a bare "answer:".
        if (!a.text.isEmpty() || !a.traces.empty() || a.stopReason == u"stopped"_s) out.append(u"answer:"_s + a.text);
      }
    }
    return out;
  }
  bool listed(const QString &id) const {
    const QList<Conversation> &list = session->conversations();
    return std::any_of(list.cbegin(), list.cend(), [&id](const Conversation &c) { return c.id == id; });
  }
  // Does not wait, because an awaited send comes back only when its run is over. A case that must
  // act during the run, by opening the key gate, answering an approval or stopping, would
  // otherwise never get its turn.
  void send(const QString &text, OneShot<bool> taken = {}) { runDetached(session->submit(op::Send{text, {}, {}, taken})); }
  bool idle() { return pumpUntil([this] { return !session->busy(); }); }

  // Declared first so that it is destroyed last: the host and the loops it builds point at it.
  ScriptedHttpServer server;
  std::shared_ptr<Database> db;
  std::shared_ptr<TestHost> host;
  ChatItemList rows;
  std::unique_ptr<ConversationSession> session;
  int changes = 0;
  // What waits for the user, as a page keeps it from the events.
  PendingRequests pending;
  // Counts over the whole test and is not reset by `start()`, so an exact value can be expected
  // only where the fixture was started once.
  int refusedSent = 0;
  // What a case of the ops table keeps between its steps.
  QString opened;
  // Holds the old model session alive while the new one is made. Were it freed, the new one could
  // land at the same address and the comparison of pointers would mean nothing.
  std::shared_ptr<TestAgentSession> firstSession;
};

// A send runs to its stored end: the user's words, the streamed answer in
// one row, both in the file, and a second send during the key read joins
// that run instead of starting its own.
TEST_F(ConversationSessionTest, ARunGoesFromTheSendToItsStoredEnd) {
  // Just one answer is scripted for two sends, which is enough only if the second joins the first
  // one's run.
  server.enqueue(chatAnswer({chatText(u"你好"_s), chatText(u"，世界"_s)}));
  const OneShot<bool> gate;
  host->keyGate = gate;
  const OneShot<bool> firstTaken;
  const OneShot<bool> secondTaken;
  send(u"问一句"_s, firstTaken);
  // Waits until the run is parked in the key read; the second send has to arrive in exactly that
  // window.
  ASSERT_TRUE(pumpUntil([this] { return host->keyReads == 1; }));
  EXPECT_TRUE(session->busy());
  send(u"再补一句"_s, secondTaken);
  // `gate` is const, so a temporary copy is set; it shares its state with the host's copy and
  // releases the read.
  OneShot<bool>(gate).set(true);
  ASSERT_TRUE(idle());

  EXPECT_EQ(host->keyReads, 1);
  EXPECT_TRUE(wasTaken(firstTaken));
  EXPECT_TRUE(wasTaken(secondTaken));
  EXPECT_EQ(shown(), (QStringList{u"user:问一句"_s, u"user:再补一句"_s, u"answer:你好，世界"_s}));
  EXPECT_FALSE(session->error());
  EXPECT_GT(changes, 0);
  // Shutdown comes before the file is read, so that writes still under way have landed.
  await(session->shutdownAsync());
  EXPECT_EQ(stored(), u"user:问一句|0 user:再补一句|0 assistant:你好，世界|0"_s);
}

// No key: the message stays with the user and the banner says why; once a
// key is there the retry sends exactly that message and says so.
TEST_F(ConversationSessionTest, AMessageRefusedForWantOfAKeyIsSentByTheRetry) {
  host->key.reset();
  const OneShot<bool> taken;
  send(u"帮我看看"_s, taken);
  EXPECT_FALSE(wasTaken(taken));
  ASSERT_TRUE(idle());
  EXPECT_EQ(session->error(), QString::fromUtf16(ConversationSession::kNoKey));
  EXPECT_TRUE(session->canRetry());
  // A refused message gets no row; only the retry puts it into the chat.
  EXPECT_TRUE(shown().isEmpty());

  // Key and answer are both in place before the retry, which reads the key again and goes on to
  // the model.
  host->key = u"sk-new"_s;
  server.enqueue(chatAnswer({chatText(u"看好了"_s)}));
  await(session->submit(op::Retry{}));
  ASSERT_TRUE(idle());
  EXPECT_EQ(refusedSent, 1);
  EXPECT_FALSE(session->error());
  EXPECT_EQ(shown(), (QStringList{u"user:帮我看看"_s, u"answer:看好了"_s}));
}

// An approval is an event of the run with an answer call: the row shows
// which call waits, the answer decides whether the tool runs, and a stop
// meanwhile answers it as stopped and ends the run with its words stored.
TEST_F(ConversationSessionTest, AnApprovalIsAnsweredThroughTheSession) {
  struct Case {
    const char *name;
    std::optional<bool> approve;  // none: the user stops instead
    int runs;
    QString lastRow;
  };
  const Case cases[] = {
      {"approved", true, 1, u"answer:整理完了"_s},
      {"refused", false, 0, u"answer:整理完了"_s},
      {"stopped", std::nullopt, 0, u"answer:"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host brings an empty registry, so each case registers its own tool and counts from
    // 0.
    start();
    auto tool = std::make_shared<GuardedTool>();
    host->registry->registerTool(tool);
    // The first answer asks for the tool, the second is what the model says after the tool's
    // result or the refusal. A stopped run never fetches its second answer, so that case comes
    // last; a case after it would be served the leftover.
    server.enqueue(chatAnswer({callEvent("tidy_files", "{}", "call-1")}, "tool_calls"));
    server.enqueue(chatAnswer({chatText(u"整理完了"_s)}));
    send(u"整理一下下载文件夹"_s);
    ASSERT_TRUE(pumpUntil([this] { return pending.approval.has_value(); }));
    EXPECT_EQ(pending.awaitingCallId(), u"call-1"_s);
    // Copied out because resolving or stopping clears `pending.approval`, as the check below
    // expects.
    const QString id = pending.approval->requestId;
    if (c.approve) session->submit(op::ResolveApproval{id, *c.approve});
    else session->submit(op::Stop{});
    ASSERT_TRUE(idle());
    EXPECT_FALSE(pending.approval);
    EXPECT_EQ(tool->runs, c.runs);
    ASSERT_FALSE(shown().isEmpty());
    EXPECT_EQ(shown().first(), u"user:整理一下下载文件夹"_s);
    EXPECT_EQ(shown().last(), c.lastRow);
    await(session->shutdownAsync());
    EXPECT_TRUE(stored().startsWith(u"user:整理一下下载文件夹|0"_s)) << stored().toStdString();
    // "|1" would be a message stored as cut, which not even the stopped case may leave behind.
    EXPECT_FALSE(stored().contains(u"|1"_s)) << stored().toStdString();
  }
}

// A stop or the window's end answers whatever the run's calls still wait
// for, a displaced request too; with no run nobody is there to see a
// request, and after the end nothing can be asked.
TEST_F(ConversationSessionTest, TheEndOfTheRunAnswersEveryWaitingRequest) {
  const UserQuestion question{u"哪个？"_s, {{u"甲"_s, std::nullopt}, {u"乙"_s, std::nullopt}}, false};
  const ToolApprovalRequest request{u"run_command"_s, Json::object(), u"会删掉文件或目录"_s, std::nullopt, u"c1"_s};
  server.enqueue(test::heldAnswer(u"想一想"_s));
  send(u"开始"_s);
  // Once the request is at the server, the model session exists and the run is held waiting, so
  // `host->session` can be used.
  ASSERT_TRUE(pumpUntil([this] { return server.requestCount() == 1; }));
  // Asked directly through the context, as a tool would. The task starts when it is called, so the
  // question is already open when the stop arrives.
  QCoro::Task<UserAnswer> asked = host->session->context()->askQuestion()(question);
  session->submit(op::Stop{});
  const UserAnswer stopped = await(std::move(asked));
  EXPECT_TRUE(stopped.dismissed);
  EXPECT_EQ(stopped.note, u"这一轮已经停了"_s);
  EXPECT_FALSE(pending.question.has_value());
  ASSERT_TRUE(idle());
  // No run is going any more, so the request is answered at once and with the same note as one
  // caught by the stop.
  EXPECT_EQ(await(host->session->context()->askApproval()(request)).note, u"这一轮已经停了"_s);

  // Two approvals (the second displaces the first) and a question, then
  // the window closes.
  server.enqueue(test::heldAnswer(u"再想想"_s));
  send(u"再来"_s);
  ASSERT_TRUE(pumpUntil([this] { return server.requestCount() == 2; }));
  // An own reference to the context, because it is asked again after `dispose()`, when the session
  // need not keep it.
  const std::shared_ptr<ToolContext> tools = host->session->context();
  QCoro::Task<ToolApprovalDecision> displaced = tools->askApproval()(request);
  QCoro::Task<ToolApprovalDecision> current = tools->askApproval()(request);
  QCoro::Task<UserAnswer> open = tools->askQuestion()(question);
  // Called with three answers outstanding and awaited by nobody; each must still be answered, or
  // the awaits below would not finish.
  session->dispose();
  for (QCoro::Task<ToolApprovalDecision> *waiting : {&displaced, &current}) {
    const ToolApprovalDecision decision = await(std::move(*waiting));
    EXPECT_EQ(decision.outcome, ApprovalOutcome::denied);
    EXPECT_EQ(decision.note, u"这一轮已经停了"_s);
  }
  EXPECT_EQ(await(std::move(open)).note, u"这一轮已经停了"_s);

  const ToolApprovalDecision after = await(tools->askApproval()(request));
  EXPECT_EQ(after.outcome, ApprovalOutcome::denied);
  // A different note from the one above: the window is gone, not just the run.
  EXPECT_EQ(after.note, u"这个界面已经关掉了"_s);
  const UserAnswer unasked = await(tools->askQuestion()(question));
  EXPECT_TRUE(unasked.dismissed);
  EXPECT_EQ(unasked.note, u"这个界面已经关掉了"_s);
}

// A request the service refused leaves its turn unanswered; the retry sends
// that turn again in its place, keeping its id and its one stored row.
TEST_F(ConversationSessionTest, AFailedTurnIsSentAgainInItsPlace) {
  server.enqueue(ScriptedResponse::json(500, R"({"error":{"message":"boom"}})"));
  send(u"第一问"_s);
  // Waits for the error too, since "not busy" alone could also hold before the run has got going.
  ASSERT_TRUE(pumpUntil([this] { return !session->busy() && session->error().has_value(); }));
  ASSERT_TRUE(session->canRetry());
  // The failed run added no answer, so the last entry of the history is the user's turn itself.
  const QString turnId = session->history().last().id;

  server.enqueue(chatAnswer({chatText(u"答上了"_s)}));
  await(session->submit(op::Retry{}));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(session->error());
  EXPECT_FALSE(session->canRetry());
  EXPECT_EQ(shown(), (QStringList{u"user:第一问"_s, u"answer:答上了"_s}));
  // Two entries and the same first id show that the turn was reused; a turn sent as new would make
  // three or change the id.
  ASSERT_EQ(session->history().size(), 2);
  EXPECT_EQ(session->history().first().id, turnId);
  await(session->shutdownAsync());
  EXPECT_EQ(stored(), u"user:第一问|0 assistant:答上了|0"_s);
}

// Every op on a fresh chat, with what it did to the chat and what `submit`
// answered: one row per op and per refusal worth telling apart.
TEST_F(ConversationSessionTest, EachOpHasItsEffect) {
  // `op` is a function and not a value because some ops need what `before` or `start()` has just
  // set, such as the current conversation id. `before` may be empty; `taken` is the answer
  // expected from `submit`.
  struct Case {
    const char *name;
    std::function<void()> before;
    std::function<SessionOp()> op;
    bool taken;
    std::function<void()> after;
  };
  // A run that waits on the model until it is stopped.
  const auto waitingRun = [this] {
    // The server's count keeps growing through the table, so the wait is for one more than it was,
    // not for a fixed number.
    const auto asked = server.requestCount();
    server.enqueue(test::heldAnswer(u"想一想"_s));
    send(u"开始"_s);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == asked + 1; }));
  };
  const std::vector<Case> cases = {
      {"a send runs to its answer", [this] { server.enqueue(chatAnswer({chatText(u"在"_s)})); },
       [] { return op::Send{u"  在吗 "_s}; }, true,
       [this] { EXPECT_EQ(shown(), (QStringList{u"user:在吗"_s, u"answer:在"_s})); }},
      {"a blank send is not taken", {}, [] { return op::Send{u"   "_s}; }, false,
       [this] { EXPECT_TRUE(shown().isEmpty()); }},
      {"a send without a key stays with the user", [this] { host->key.reset(); },
       [] { return op::Send{u"在吗"_s}; }, false,
       [this] {
         EXPECT_EQ(session->error(), QString::fromUtf16(ConversationSession::kNoKey));
         EXPECT_TRUE(session->canRetry());
       }},
      {"dismissing takes the banner away",
       [this] {
         host->key.reset();
         // Awaited, so the refusal has already set the error that the op then dismisses.
         await(session->submit(op::Send{u"在吗"_s}));
       },
       [] { return op::DismissError{}; }, true, [this] { EXPECT_FALSE(session->error()); }},
      {"a retry sends what the missing key refused",
       [this] {
         host->key.reset();
         await(session->submit(op::Send{u"在吗"_s}));
         host->key = u"sk-new"_s;
         server.enqueue(chatAnswer({chatText(u"在"_s)}));
       },
       [] { return op::Retry{}; }, true,
       [this] {
         ASSERT_TRUE(idle());
         EXPECT_EQ(shown(), (QStringList{u"user:在吗"_s, u"answer:在"_s}));
       }},
      {"a stop ends the run and empties the queue",
       [&] {
         waitingRun();
         // Queued during the run, so the goal is still waiting when the stop comes.
         EXPECT_TRUE(await(session->submit(op::EnqueueUnattended{u"排着的事"_s})).taken);
       },
       [] { return op::Stop{}; }, true,
       [this] {
         // No pumping here: once the stop's `submit` has returned, the run must already be over.
         EXPECT_FALSE(session->busy());
         EXPECT_TRUE(session->queuedGoals().isEmpty());
       }},
      {"an answer for no request shown is ignored", {},
       [] { return op::ResolveApproval{u"approval_x"_s, true}; }, true,
       [this] { EXPECT_FALSE(pending.approval); }},
      {"a question's answer for no request shown is ignored", {},
       [] { return op::ResolveQuestion{u"question_x"_s, UserAnswer{}}; }, true,
       [this] { EXPECT_FALSE(pending.question); }},
      {"a new conversation is listed with its fresh title", {}, [] { return op::NewConversation{}; }, true,
       [this] {
         // Guards the `first()` calls below, which are not allowed on an empty list.
         ASSERT_FALSE(session->conversations().isEmpty());
         EXPECT_EQ(session->conversations().first().id, session->conversationId());
         EXPECT_EQ(session->conversations().first().title, QString::fromUtf16(ConversationNavigator::kNewTitle));
       }},
      {"a rename is listed trimmed", {},
       [this] { return op::RenameConversation{session->conversationId(), u"  旅行计划 "_s}; }, true,
       [this] { EXPECT_EQ(session->conversations().first().title, u"旅行计划"_s); }},
      {"deleting the open conversation opens a new one", [this] { opened = session->conversationId(); },
       [this] { return op::DeleteConversation{session->conversationId()}; }, true,
       [this] {
         EXPECT_NE(session->conversationId(), opened);
         EXPECT_FALSE(listed(opened));
         EXPECT_TRUE(listed(session->conversationId()));
       }},
      {"opening a conversation shows its messages",
       [this] {
         server.enqueue(chatAnswer({chatText(u"在"_s)}));
         await(session->submit(op::Send{u"第一个对话"_s}));
         opened = session->conversationId();
         // Moving to another conversation takes the first one's rows off the screen, so opening it
         // again has to bring them back from the store.
         await(session->submit(op::NewConversation{}));
       },
       [this] { return op::OpenConversation{opened}; }, true,
       [this] {
         EXPECT_EQ(session->conversationId(), opened);
         EXPECT_EQ(shown(), (QStringList{u"user:第一个对话"_s, u"answer:在"_s}));
       }},
      {"a reload lists what the store holds",
       [this] { await(SqliteConversationStore::fromDatabase(db)->rename(session->conversationId(), u"别处改的"_s)); },
       [] { return op::ReloadConversations{}; }, true,
       [this] { EXPECT_EQ(session->conversations().first().title, u"别处改的"_s); }},
      {"no older page adds nothing", {}, [] { return op::LoadOlder{}; }, true,
       [this] { EXPECT_FALSE(session->hasOlder()); }},
      {"a clear empties the chat and the file",
       [this] {
         server.enqueue(chatAnswer({chatText(u"在"_s)}));
         await(session->submit(op::Send{u"要清掉的话"_s}));
       },
       [] { return op::Clear{}; }, true,
       [this] {
         EXPECT_TRUE(shown().isEmpty());
         EXPECT_TRUE(session->history().isEmpty());
         // Read without a shutdown first: the awaited clear must itself have emptied the file.
         EXPECT_TRUE(stored().isEmpty()) << stored().toStdString();
       }},
      {"a blank unattended goal does not start", {}, [] { return op::StartUnattended{u"  "_s}; }, false,
       [this] { EXPECT_FALSE(session->unattendedRun()); }},
      {"an unattended goal waits while a run goes", [&] { waitingRun(); },
       [] { return op::StartUnattended{u"整理桌面"_s}; }, false,
       [this] { EXPECT_FALSE(session->unattendedRun()); }},
      {"a goal queued while a run goes waits for it", [&] { waitingRun(); },
       [] { return op::EnqueueUnattended{u"  整理桌面 "_s}; }, true,
       [this] { EXPECT_EQ(session->queuedGoals(), QStringList{u"整理桌面"_s}); }},
      {"a blank goal is not queued", {}, [] { return op::EnqueueUnattended{u"  "_s}; }, false,
       [this] { EXPECT_TRUE(session->queuedGoals().isEmpty()); }},
      {"nothing to hand over while idle", {}, [] { return op::HandOver{}; }, false,
       [this] { EXPECT_FALSE(session->unattendedRun()); }},
      {"a reset makes the model session again for the next run",
       [this] {
         server.enqueue(chatAnswer({chatText(u"在"_s)}));
         await(session->submit(op::Send{u"在吗"_s}));
         // Taken after the first run, because that run is what opened the session.
         firstSession = host->session;
       },
       [] { return op::ResetSession{}; }, true,
       [this] {
         server.enqueue(chatAnswer({chatText(u"又在"_s)}));
         await(session->submit(op::Send{u"还在吗"_s}));
         EXPECT_NE(host->session, firstSession);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // Calling an empty std::function throws, so rows without a setup are skipped here.
    if (c.before) c.before();
    const OpResult result = await(session->submit(c.op()));
    EXPECT_EQ(result.taken, c.taken);
    c.after();
    // Rows that hold a run open leave it going. The stop ends it and empties the queue, so a
    // queued goal does not get to start before the next row.
    if (session->busy()) await(session->submit(op::Stop{}));
  }
}

}  // namespace
}  // namespace q7
