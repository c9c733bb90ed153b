// What the chat keeps on disk when things go wrong: a crash in the middle
// of an answer, a damaged database, a service that echoes the key, a disk
// that fills.

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>
#include <csignal>

#include "core/agent/chat_write_queue.h"
#include "core/agent/context_fit.h"
#include "core/llm/chat_stream_parser.h"
#include "core/llm/llm_error_text.h"
#include "core/llm/llm_exception.h"
#include "core/util/detached.h"
#include "core/view/message_view.h"
#include "core/util/errors.h"
#include "services/logs/error_log.h"
#include "services/storage/database.h"
#include "services/storage/sqlite_message_store.h"
#include "session_runtime_fixture.h"
#include "support/paths.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

QStringList userTexts(const RowsSession &chat) {
  QStringList list;
  for (const ChatItem &item : chat.itemList())
    if (const auto *user = std::get_if<UserItem>(&item)) list << user->text;
  return list;
}

// A real process sends a message, the model's answer streams a while and
// then hangs, and the process is killed: the next start shows the message
// and the answer as far as it was stored, marked cut, with 重试, which asks
// again for that turn alone.
TEST(SessionCrash, AKillDuringAStreamedAnswerKeepsTheAnswerSoFarMarkedCut) {
  ScriptedHttpServer server;
  server.enqueue(
      ScriptedResponse::sse({chatText(u"第一段。"_s)}).delay(300).event(chatText(u"第二段。"_s)).hold());
  TestRuntime fixture;
  const QString message = u"崩溃前发的这句话不能丢"_s;
  const QString answer = u"SELECT content || '|' || cut FROM messages WHERE role = 'assistant'"_s;

  QProcess host;
  host.start(helperProgram(u"chat_crash_host"_s), {fixture.root(), server.url(u"/v1"_s), message});
  ASSERT_TRUE(host.waitForStarted(10'000));
  ASSERT_TRUE(pumpUntil([&] { return host.canReadLine(); }, 60'000)) << host.readAllStandardError().toStdString();
  ASSERT_EQ(host.readLine().trimmed(), "streaming");
  // The second paragraph reaches the file at the next update, a bounded
  // while after it showed.
  ASSERT_TRUE(pumpUntil([&] { return sqliteValue(fixture.databasePath(), answer) == u"第一段。第二段。|1"_s; }, 60'000))
      << sqliteValue(fixture.databasePath(), answer).toStdString();
  ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
  ASSERT_TRUE(host.waitForFinished(10'000));

  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  fixture.useModelAt(server.url(u"/v1"_s));
  RowsSession chat(runtime);
  await(chat.submit(op::Load{}));
  EXPECT_EQ(userTexts(chat), QStringList{message});
  ASSERT_EQ(chat.conversations().size(), 1);
  EXPECT_EQ(chat.conversations().first().title, message);
  const QList<ChatItem> shown = chat.itemList();
  ASSERT_EQ(shown.size(), 2);
  const auto *cut = std::get_if<std::shared_ptr<AssistantItem>>(&shown.last());
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)->text, u"第一段。第二段。"_s);
  EXPECT_TRUE((*cut)->wasCut());
  EXPECT_EQ(chat.errorText(), QString::fromUtf16(ConversationSession::kTurnUnfinished));
  ASSERT_TRUE(chat.canRetry());

  server.enqueue(chatAnswer({chatText(u"重新答完了"_s)}));
  const int requests = server.requestCount();
  await(chat.submit(op::Retry{}));
  ASSERT_EQ(server.requestCount(), requests + 1);
  const std::optional<Json> body = parseJson(QByteArrayView(server.requests().back().body));
  ASSERT_TRUE(body);
  const Json &sent = body->at("messages");
  QStringList asked;
  for (const Json &one : sent)
    if (one.value("role", std::string()) == "user") asked.append(fromStd(one.value("content", std::string())));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked.first().contains(message)) << asked.first().toStdString();
  for (const Json &one : sent) EXPECT_NE(one.value("role", std::string()), "assistant") << "the cut answer is not sent";
  EXPECT_TRUE(chat.errorText().isEmpty());
  ASSERT_EQ(chat.itemList().size(), 2);
  await(chat.shutdownAsync());
  EXPECT_EQ(sqliteValue(fixture.databasePath(), answer), u"重新答完了|0"_s);
  EXPECT_EQ(sqliteValue(fixture.databasePath(), u"SELECT count(*) FROM messages"_s), u"2"_s);
  fixture.shutDown();
}

class SessionStorageTest : public SessionRuntimeTest {};

// What the banner says while a store of messages fails on a full disk.
const QString kFullDiskBanner = QString::fromUtf16(ConversationSession::kPersistFailed) + u"原因：磁盘满了，数据库写不进去（database or disk is full）"_s;

// The answer is stored as it streams: its row is made at the first text,
// brought up to date once kAnswerSaveMs of the chat's clock have passed,
// and marked cut until the run ends, when the finished answer takes its
// place.
TEST_F(SessionStorageTest, TheAnswerIsStoredAsItStreamsAndLosesItsCutMarkWhenItEnds) {
  RowsSession &state = make(&clock);
  await(state.submit(op::Load{}));
  server.enqueue(ScriptedResponse::sse({chatText(u"第一段"_s)}).delay(200).event(chatText(u"，第二段"_s)).hold());
  const QString answers = u"SELECT content || '|' || cut FROM messages WHERE role = 'assistant' ORDER BY seq"_s;
  runDetached(state.submit(op::Send{u"写长一点"_s}));
  ASSERT_TRUE(pumpUntil([&] { return sql(answers) == u"第一段|1"_s; })) << sql(answers).toStdString();
  ASSERT_TRUE(pumpUntil([&] { return lastAnswer() && lastAnswer()->text == u"第一段，第二段"_s; }));

  clock.advance(ConversationSession::kAnswerSaveMs - 1);
  await(runtime->messageStore()->recent(u"c_legacy"_s));  // every write issued so far is in
  EXPECT_EQ(sql(answers), u"第一段|1"_s) << "updated before the interval passed";
  clock.advance(1);
  ASSERT_TRUE(pumpUntil([&] { return sql(answers) == u"第一段，第二段|1"_s; })) << sql(answers).toStdString();

  // Stopped: the row is the answer as it ended, no longer cut, in its place.
  state.submit(op::Stop{});
  ASSERT_TRUE(pumpUntil([&] { return sql(answers) == u"第一段，第二段|0"_s; })) << sql(answers).toStdString();

  // A finished answer takes the row made while it streamed.
  server.enqueue(chatAnswer({chatText(u"好的"_s)}));
  await(state.submit(op::Send{u"再说一句"_s}));
  ASSERT_TRUE(pumpUntil([&] { return !state.busy(); }));
  await(state.shutdownAsync());
  EXPECT_EQ(sql(answers), u"第一段，第二段|0\n好的|0"_s);
  QStringList stored;
  for (const Json &row : sqlRows(u"SELECT id FROM messages ORDER BY seq"_s)) stored.append(fromStd(row["id"].get<std::string>()));
  QStringList history;
  for (const ChatMessage &message : state.history()) history.append(message.id);
  EXPECT_EQ(stored, history);
}

// The service closes the connection after four pieces of the answer, with
// no end of stream: the answer is stored and shown cut, with why, 重试 is
// offered, a restart says the same, and a message sent after it carries
// the answer to the model marked as unfinished.
TEST_F(SessionStorageTest, AnAnswerTheServiceBrokeOffIsStoredShownAndSentOnAsCut) {
  make();
  await(chat->submit(op::Load{}));
  server.enqueue(ScriptedResponse::sse({chatText(u"一、"_s), chatText(u"二、"_s), chatText(u"三、"_s), chatText(u"四"_s)})
                     .cut());
  await(chat->submit(op::Send{u"讲长一点"_s}));
  ASSERT_FALSE(chat->busy());
  EXPECT_TRUE(errorText().startsWith(u"模型服务的回答断了"_s)) << errorText().toStdString();
  const QString cutText = u"这段回答没写完：写到这里时模型服务的回答断了。"_s;
  ASSERT_TRUE(lastAnswer());
  EXPECT_EQ(lastAnswer()->text, u"一、二、三、四"_s);
  EXPECT_TRUE(lastAnswer()->wasCut());
  EXPECT_EQ(view::answerLayout(*lastAnswer()).cutText, cutText);
  EXPECT_TRUE(chat->canRetry());
  const QString answers = u"SELECT content || '|' || cut FROM messages WHERE role = 'assistant' ORDER BY seq"_s;
  ASSERT_TRUE(waitFor([&] { return sql(answers) == u"一、二、三、四|5"_s; })) << sql(answers).toStdString();
  await(chat->shutdownAsync());

  reboot();
  make();
  await(chat->submit(op::Load{}));
  ASSERT_EQ(texts(), (QStringList{u"user:讲长一点"_s, u"assistant:一、二、三、四"_s}));
  ASSERT_TRUE(lastAnswer()->wasCut());
  EXPECT_EQ(view::answerLayout(*lastAnswer()).cutText, cutText);
  EXPECT_EQ(errorText(), u"这一句还没答完：上次写回答时模型服务的回答断了。按「重试」重新回答这一句。"_s);
  EXPECT_TRUE(chat->canRetry());

  server.enqueue(chatAnswer({chatText(u"好"_s)}));
  await(chat->submit(op::Send{u"接着说"_s}));
  const Json sent = sentMessages(server.requests().back());
  QStringList assistant;
  for (const Json &one : sent)
    if (one.value("role", std::string()) == "assistant") assistant.append(fromStd(one.value("content", std::string())));
  EXPECT_EQ(assistant, QStringList{u"一、二、三、四"_s + QString::fromUtf16(kUnfinishedNote)});
  settle();
  EXPECT_EQ(sql(answers), u"一、二、三、四|5\n好|0"_s) << "the cut answer stays cut in the file";
}

// An answer that streams past the bound: the connection is closed, the
// answer is stored and shown cut, the banner says why, and 重试 is offered.
TEST_F(SessionStorageTest, AnAnswerPastTheBoundIsStoredShownAndOfferedAsCut) {
  make();
  await(chat->submit(op::Load{}));
  const QString piece(1000, u'重');
  QList<QByteArray> events;
  for (qsizetype sent = 0; sent <= AgentLoop::kMaxAnswerChars + 10 * piece.size(); sent += piece.size())
    events.append(chatText(piece));
  server.enqueue(ScriptedResponse::sse(events).hold());
  await(chat->submit(op::Send{u"一直说"_s}), 300'000);
  ASSERT_FALSE(chat->busy());
  EXPECT_EQ(errorText(), AgentLoop::runawayAnswerText());
  EXPECT_TRUE(pumpUntil([&] { return server.clientCloses() > 0; }));
  ASSERT_TRUE(lastAnswer());
  EXPECT_TRUE(lastAnswer()->wasCut());
  EXPECT_EQ(view::answerLayout(*lastAnswer()).cutText, cutNotice(CutCause::runFailed));
  EXPECT_TRUE(chat->canRetry());
  const QString answers = u"SELECT length(content) || '|' || cut FROM messages WHERE role = 'assistant'"_s;
  const QString whole = u"%1|%2"_s.arg(lastAnswer()->text.size()).arg(int(CutCause::runFailed));
  EXPECT_GE(lastAnswer()->text.size(), AgentLoop::kMaxAnswerChars);
  EXPECT_TRUE(waitFor([&] { return sql(answers) == whole; })) << sql(answers).toStdString();
  await(chat->shutdownAsync());
}

// Every failure the user reads opens in Chinese, names the cause it knows,
// and keeps what the system, a library or a server said inside brackets.
TEST(FailureTexts, OpenInChineseNameTheCauseAndBracketForeignWords) {
  // Latin words outside brackets, not counting the names the screens use
  // as they are.
  const auto foreignWords = [](QString text) {
    for (const QString &name : {u"API Key"_s, u"HTTP"_s, u"MCP"_s}) text.remove(name);
    QString outside;
    int depth = 0;
    for (const QChar c : text) {
      if (c == u'（' || c == u'(') ++depth;
      else if (c == u'）' || c == u')') depth = std::max(0, depth - 1);
      else if (depth == 0) outside += c;
    }
    int words = 0;
    bool inWord = false;
    for (const QChar c : outside) {
      const bool latin = c.unicode() < 128 && c.isLetter();
      if (latin && !inWord) ++words;
      inWord = latin;
    }
    return words;
  };
  const auto streamFailure = [](const QByteArray &payload) {
    ChatStreamParser parser;
    try {
      parser.feed("data: " + payload + "\n\n");
    } catch (const LlmException &error) {
      return error.message();
    }
    return QString();
  };
  struct Case {
    const char *kind;
    QString text;
    QString cause;
  };
  const std::vector<Case> cases = {
      {"disk full", databaseFailureText(SQLITE_FULL, 0, u"database or disk is full"_s), u"磁盘满了"_s},
      {"disk full under a write", databaseFailureText(SQLITE_IOERR_WRITE, ENOSPC, u"disk I/O error"_s), u"磁盘满了"_s},
      {"read-only file", databaseFailureText(SQLITE_READONLY, 0, u"attempt to write a readonly database"_s),
       u"只读"_s},
      {"read-only disk", databaseFailureText(SQLITE_IOERR_WRITE, EROFS, u"disk I/O error"_s), u"只读"_s},
      {"no permission", databaseFailureText(SQLITE_CANTOPEN, EACCES, u"unable to open database file"_s),
       u"没有权限"_s},
      {"no permission to write", databaseFailureText(SQLITE_IOERR_WRITE, EACCES, u"disk I/O error"_s), u"没有权限"_s},
      {"damaged", databaseFailureText(SQLITE_CORRUPT, 0, u"database disk image is malformed"_s), u"坏了"_s},
      {"not a database", databaseFailureText(SQLITE_NOTADB, 0, u"file is not a database"_s), u"坏了"_s},
      {"any other", databaseFailureText(SQLITE_ERROR, 0, u"no such table: messages"_s), u"数据库出错了"_s},
      {"key refused", humanizeLlmError(401, uR"({"error":{"message":"Incorrect API key provided"}})"_s, false),
       u"API Key 不对"_s},
      {"key refused, forbidden", humanizeLlmError(403, uR"({"error":"Forbidden for this key"})"_s, false),
       u"API Key 不对"_s},
      {"the server fails mid-answer", streamFailure(R"({"error":{"message":"Rate limit reached for requests"}})"),
       u"报错"_s},
      {"a library throws", failureText(std::make_exception_ptr(std::runtime_error("basic_string::_M_create"))),
       u"意外"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_FALSE(c.text.isEmpty());
    EXPECT_TRUE(c.text.front().script() == QChar::Script_Han || c.text.startsWith(u"这个"_s))
        << c.text.toStdString();
    EXPECT_TRUE(c.text.contains(c.cause)) << c.text.toStdString();
    EXPECT_LT(foreignWords(c.text), 2) << c.text.toStdString();
  }
}

TEST_F(SessionStorageTest, ADamagedDatabaseSetAsideAtTheStartIsNamedInTheChat) {
  fixture.shutDown();
  const QString database = fixture.databasePath();
  for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s}) QFile::remove(database + suffix);
  writeBusyDatabase(database);
  damagePages(database, {40, 80, 120});
  markRunEndedMidway(database);
  reboot();

  RowsSession &state = make(&clock);
  await(state.submit(op::Load{}));
  const QStringList aside = QDir(fixture.supportDir()).entryList({u"q7.db.damaged-*"_s}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  ASSERT_TRUE(state.error());
  EXPECT_TRUE(state.error()->contains(QDir(fixture.supportDir()).filePath(aside.first())))
      << state.error()->toStdString();
  // The new database takes what the user says next.
  server.enqueue(chatAnswer({chatText(u"好的"_s)}));
  await(state.submit(op::Send{u"重新开始"_s}));
  ASSERT_TRUE(pumpUntil([&] { return !state.busy(); }));
  EXPECT_EQ(sql(u"SELECT count(*) FROM messages WHERE role = 'user'"_s), u"1"_s);
}

// The key goes out in the request only: not into the debug output, the
// error log, the database or the preferences, even when the service that
// refuses it echoes it back.
TEST_F(SessionStorageTest, AKeyEchoedByARefusingServiceIsNeverKeptOrShown) {
  const QString key = u"sk-q7-distinct-7c1f9e2b5a"_s;
  fixture.useModelAt(server.url(u"/v1"_s), key);
  DebugLines debug;
  installErrorLogging(fixture.supportDir());
  server.enqueue(ScriptedResponse::json(
      401, QByteArray(R"({"error":{"message":"Incorrect API key provided: )") + key.toUtf8() + R"("}})"));

  RowsSession &state = make(&clock);
  await(state.submit(op::Load{}));
  await(state.submit(op::Send{u"你好"_s}));
  ASSERT_TRUE(pumpUntil([&] { return !state.busy(); }));
  ASSERT_TRUE(state.error());
  EXPECT_TRUE(state.error()->startsWith(u"这个 API Key 不对或没权限"_s)) << state.error()->toStdString();
  EXPECT_FALSE(state.error()->contains(key));
  ASSERT_EQ(server.requestCount(), 1);
  EXPECT_EQ(server.requests().front().header("authorization"), "Bearer " + key.toUtf8());
  // Whatever the state stored is on disk before the check.
  await(runtime->messageStore()->recent(u"c_legacy"_s));
  uninstallErrorLogging();

  for (const QString &line : debug.lines()) EXPECT_FALSE(line.contains(key)) << line.toStdString();
  const QString database = fixture.databasePath();
  const QString preferences = QDir(fixture.root()).filePath(u"config/preferences.json"_s);
  const QString errors = QDir(fixture.supportDir()).filePath(u"errors.log"_s);
  ASSERT_TRUE(QFile::exists(errors));
  ASSERT_TRUE(QFile::exists(preferences));
  for (const QString &path : {database, database + u"-wal"_s, preferences, errors})
    EXPECT_FALSE(fileBytes(path).contains(key.toUtf8())) << path.toStdString();
}

// The runtime's message store with writes that fail, as on a full disk,
// while `full` holds; while `holding`, each write waits until released
// before it fails or goes in, as on a slow disk.
class FillingMessageStore final : public MessageStore {
 public:
  explicit FillingMessageStore(std::shared_ptr<MessageStore> real) : real_(std::move(real)) {}

  QCoro::Task<> append(QList<ChatMessage> messages, QString conversationId) override {
    return write(false, std::move(messages), std::move(conversationId));
  }
  QCoro::Task<> appendAtEnd(QList<ChatMessage> messages, QString conversationId) override {
    return write(true, std::move(messages), std::move(conversationId));
  }
  QCoro::Task<QList<ChatMessage>> recent(QString conversationId) override { return real_->recent(conversationId); }
  QCoro::Task<Page> older(QString conversationId, QString beforeId, int limit) override {
    return real_->older(conversationId, beforeId, limit);
  }
  QCoro::Task<> clear(QString conversationId) override { return real_->clear(conversationId); }
  QCoro::Task<> deleteMessages(QString conversationId, QStringList ids) override {
    return real_->deleteMessages(conversationId, ids);
  }
  CutCause cutCauseOf(const std::exception_ptr &failure) const override { return real_->cutCauseOf(failure); }
  QCoro::Task<> markCut(QString conversationId, QString id, CutCause cause) override {
    return real_->markCut(std::move(conversationId), std::move(id), cause);
  }

  // Every held write goes on; later ones are not held.
  void release() {
    holding = false;
    for (OneShot<bool> &gate : std::exchange(gates_, {})) gate.set(true);
  }
  int held() const { return static_cast<int>(gates_.size()); }

  bool full = false;
  bool holding = false;

 private:
  QCoro::Task<> write(bool atEnd, QList<ChatMessage> messages, QString conversationId) {
    if (holding) {
      const OneShot<bool> gate;
      gates_.push_back(gate);
      auto waiting = gate.wait();
      co_await waiting;
    }
    if (full) throw DatabaseException(databaseFailureText(SQLITE_FULL, 0, u"database or disk is full"_s), SQLITE_FULL);
    QCoro::Task<> writing = atEnd ? real_->appendAtEnd(std::move(messages), std::move(conversationId))
                                  : real_->append(std::move(messages), std::move(conversationId));
    co_await writing;
  }

  std::shared_ptr<MessageStore> real_;
  std::vector<OneShot<bool>> gates_;
};

QStringList idsOf(const QList<ChatMessage> &messages) {
  QStringList ids;
  for (const ChatMessage &message : messages) ids.append(message.id);
  return ids;
}

// A conversation whose saves fail for a while: what could not be written
// waits, in order, and goes to the file at the next chance, a retry
// (which asks the model nothing), the next send or the exit.
TEST_F(SessionStorageTest, WritesThatFailedGoToTheFileInOrderAtTheNextChance) {
  enum class Chance { retry, nextSend, exit };
  struct Case {
    const char *name;
    Chance chance;
  };
  const std::vector<Case> cases = {{"retry", Chance::retry}, {"next send", Chance::nextSend}, {"exit", Chance::exit}};
  // An answer's row made as it streamed counts once its end is written.
  const QString stored =
      u"SELECT id FROM messages WHERE conversation_id = 'c_legacy' AND NOT IFNULL(cut, 0) ORDER BY seq"_s;
  const auto storedIds = [&] {
    QStringList ids;
    for (const Json &row : sqlRows(stored)) ids.append(QString::fromStdString(row["id"].get<std::string>()));
    return ids;
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    await(runtime->messageStore()->clear(u"c_legacy"_s));
    auto store = std::make_shared<FillingMessageStore>(runtime->messageStore());
    RowsSession &state = make(nullptr, store);
    const auto exchange = [&](const QString &text) {
      server.enqueue(chatAnswer({chatText(text + u"，收到"_s)}));
      await(state.submit(op::Send{text}));
      ASSERT_TRUE(pumpUntil([&] { return !state.busy(); }));
    };
    exchange(u"第一句"_s);
    ASSERT_TRUE(pumpUntil([&] { return storedIds() == idsOf(state.history()); })) << storedIds().join(u' ').toStdString();

    store->full = true;
    for (const QString &text : {u"第二句"_s, u"第三句"_s, u"第四句"_s}) exchange(text);
    ASSERT_TRUE(pumpUntil([&] { return state.errorText() == kFullDiskBanner; })) << state.errorText().toStdString();
    EXPECT_TRUE(state.canRetry());
    EXPECT_EQ(storedIds().size(), 2);
    const int requests = server.requestCount();
    if (row.chance == Chance::retry) {
      // Still full: the retry fails again, and asks the model nothing.
      await(state.submit(op::Retry{}));
      EXPECT_EQ(state.errorText(), kFullDiskBanner);
      EXPECT_TRUE(state.canRetry());
      EXPECT_EQ(storedIds().size(), 2);
    }

    store->full = false;
    switch (row.chance) {
      case Chance::retry:
        await(state.submit(op::Retry{}));
        EXPECT_TRUE(state.errorText().isEmpty());
        EXPECT_FALSE(state.canRetry());
        break;
      case Chance::nextSend: exchange(u"第五句"_s); break;
      case Chance::exit: await(state.shutdownAsync()); break;
    }
    const QStringList expected = idsOf(state.history());
    ASSERT_EQ(expected.size(), row.chance == Chance::nextSend ? 10 : 8);
    ASSERT_TRUE(pumpUntil([&] { return storedIds().size() == expected.size(); })) << storedIds().size();
    EXPECT_EQ(storedIds(), expected);
    EXPECT_EQ(server.requestCount(), requests + (row.chance == Chance::nextSend ? 1 : 0));

    // A restart shows every exchange, in order.
    RowsSession reread(runtime);
    await(reread.submit(op::Load{}));
    EXPECT_EQ(idsOf(reread.history()), expected);
  }
}

// Cleared while its saves wait: what waited never comes back.
TEST_F(SessionStorageTest, AClearDropsTheWritesThatWaited) {
  auto store = std::make_shared<FillingMessageStore>(runtime->messageStore());
  RowsSession &state = make(nullptr, store);
  store->full = true;
  server.enqueue(chatAnswer({chatText(u"好"_s)}));
  await(state.submit(op::Send{u"不要了的话"_s}));
  ASSERT_TRUE(pumpUntil([&] { return !state.busy() && state.canRetry(); }));
  await(state.submit(op::Clear{}));
  EXPECT_FALSE(state.canRetry());

  store->full = false;
  server.enqueue(chatAnswer({chatText(u"重新开始了"_s)}));
  await(state.submit(op::Send{u"重新开始"_s}));
  ASSERT_TRUE(pumpUntil([&] { return !state.busy(); }));
  const QString stored = u"SELECT content FROM messages ORDER BY seq"_s;
  ASSERT_TRUE(pumpUntil([&] { return sqlRows(stored).size() == 2; }));
  EXPECT_EQ(sqlRows(stored)[0]["content"], "重新开始");
  // Nothing else is written later.
  await(state.shutdownAsync());
  EXPECT_EQ(sqlRows(stored).size(), 2);
}

// 清空 and 删除 win over a write of the conversation under way on a slow
// disk, whether it then fails or goes in: nothing of it is written after,
// at the next chance or at the exit.
TEST_F(SessionStorageTest, AClearOrADeleteWinsOverAWriteUnderWay) {
  enum class Erase { clear, remove };
  struct Case {
    const char *name;
    Erase erase;
    bool fails;
  };
  const std::vector<Case> cases = {{"cleared, the write fails", Erase::clear, true},
                                   {"cleared, the write goes in", Erase::clear, false},
                                   {"deleted, the write fails", Erase::remove, true},
                                   {"deleted, the write goes in", Erase::remove, false}};
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    auto store = std::make_shared<FillingMessageStore>(runtime->messageStore());
    RowsSession &state = make(nullptr, store);
    await(state.submit(op::Load{}));
    await(state.submit(op::NewConversation{}));
    const QString doomed = state.conversationId();
    store->holding = true;
    store->full = row.fails;
    server.enqueue(chatAnswer({chatText(u"好"_s)}));
    await(state.submit(op::Send{u"不要了的话"_s}));
    // The user's message is with the store; the answer waits behind it.
    ASSERT_TRUE(pumpUntil([&] { return !state.busy() && store->held() == 1; }));

    const SessionOp erase = row.erase == Erase::clear ? SessionOp(op::Clear{}) : op::DeleteConversation{doomed};
    QCoro::Task<OpResult> erasing = state.submit(erase);
    store->release();
    await(std::move(erasing));
    store->full = false;
    EXPECT_FALSE(state.canRetry());
    EXPECT_FALSE(state.errorText().startsWith(QString::fromUtf16(ConversationSession::kPersistFailed)));

    server.enqueue(chatAnswer({chatText(u"重新开始了"_s)}));
    await(state.submit(op::Send{u"重新开始"_s}));
    ASSERT_TRUE(pumpUntil([&] { return !state.busy(); }));
    await(state.shutdownAsync());
    const QString in = u" WHERE conversation_id = '%1' ORDER BY seq"_s;
    QStringList doomedTexts;
    for (const Json &stored : sqlRows(u"SELECT content FROM messages"_s + in.arg(doomed)))
      doomedTexts.append(QString::fromStdString(stored["content"].get<std::string>()));
    if (row.erase == Erase::clear) {
      EXPECT_EQ(doomedTexts, (QStringList{u"重新开始"_s, u"重新开始了"_s}));
    } else {
      EXPECT_EQ(doomedTexts, QStringList());
      EXPECT_EQ(sql(u"SELECT count(*) FROM conversations WHERE id = '%1'"_s.arg(doomed)), u"0"_s);
      EXPECT_EQ(sql(u"SELECT count(*) FROM messages WHERE conversation_id = '%1'"_s.arg(state.conversationId())),
                u"2"_s);
    }
  }
}

// An answer whose update the disk refused while it streamed: the next
// update, once there is space, takes the stalled queue with it, and the
// banner goes when it is in.
TEST_F(SessionStorageTest, AnAnswerSaveStalledByAFullDiskResumesWithTheNextUpdate) {
  auto store = std::make_shared<FillingMessageStore>(runtime->messageStore());
  RowsSession &state = make(&clock, store);
  await(state.submit(op::Load{}));
  server.enqueue(ScriptedResponse::sse({chatText(u"一"_s)})
                     .delay(150)
                     .event(chatText(u"二"_s))
                     .delay(150)
                     .event(chatText(u"三"_s))
                     .hold());
  const QString answers = u"SELECT content || '|' || cut FROM messages WHERE role = 'assistant'"_s;
  runDetached(state.submit(op::Send{u"写长一点"_s}));
  ASSERT_TRUE(pumpUntil([&] { return sql(answers) == u"一|1"_s; })) << sql(answers).toStdString();

  store->full = true;
  ASSERT_TRUE(pumpUntil([&] { return lastAnswer() && lastAnswer()->text.startsWith(u"一二"_s); }));
  clock.advance(ConversationSession::kAnswerSaveMs);
  ASSERT_TRUE(pumpUntil([&] { return state.errorText() == kFullDiskBanner; })) << state.errorText().toStdString();

  store->full = false;
  ASSERT_TRUE(pumpUntil([&] { return lastAnswer() && lastAnswer()->text == u"一二三"_s; }));
  // The update's pace, or the queue's own try when 三 came before the
  // refused update and no update follows.
  clock.advance(std::max(ConversationSession::kAnswerSaveMs, ChatWriteQueue::kRetryMs));
  ASSERT_TRUE(pumpUntil([&] { return sql(answers) == u"一二三|1"_s; })) << sql(answers).toStdString();
  EXPECT_TRUE(pumpUntil([&] { return state.errorText().isEmpty(); })) << state.errorText().toStdString();
  EXPECT_TRUE(state.busy());
  state.submit(op::Stop{});
  await(state.shutdownAsync());
  EXPECT_EQ(sql(answers), u"一二三|0"_s);
}

// A reminder that fires while earlier writes wait goes in after them.
TEST_F(SessionStorageTest, AReminderWaitsBehindTheWritesBeforeIt) {
  auto store = std::make_shared<FillingMessageStore>(runtime->messageStore());
  RowsSession &state = make(&clock, store);
  await(state.submit(op::Load{}));
  store->full = true;
  server.enqueue(chatAnswer({chatText(u"好的"_s)}));
  await(state.submit(op::Send{u"先说的话"_s}));
  ASSERT_TRUE(pumpUntil([&] { return !state.busy() && state.canRetry(); }));

  store->full = false;
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.nowMillis());
  await(runtime->reminderStore()->save(Reminder::create(now, u"该喝水了"_s, now, u"该喝水了"_s)));
  clock.advance(ConversationSession::kReminderPollMs);
  const QString stored = u"SELECT content FROM messages ORDER BY seq"_s;
  ASSERT_TRUE(pumpUntil([&] { return sqlRows(stored).size() == 3; }));
  QStringList order;
  for (const Json &message : sqlRows(stored)) order.append(QString::fromStdString(message["content"].get<std::string>()));
  EXPECT_EQ(order, (QStringList{u"先说的话"_s, u"好的"_s, u"该喝水了"_s}));
  EXPECT_TRUE(pumpUntil([&] { return !state.canRetry() && state.errorText().isEmpty(); }));
}

// A real file system, small and private to this test, that fills during
// the conversation and is freed again.
class TinyDisk {
 public:
  explicit TinyDisk(const QString &folder) : folder_(folder) {
    mounted_ = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                       "size=16m,mode=0700") == 0;
    if (!mounted_) why_ = errnoText(errno);
  }
  ~TinyDisk() {
    if (mounted_) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const QString &why() const { return why_; }
  QString filler() const { return QDir(folder_).filePath(u"filler"_s); }

  // Writes until the file system refuses another byte.
  bool fill() {
    QFile file(filler());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
    for (const qint64 chunk : {qint64(1) << 16, qint64(4096), qint64(1)}) {
      const QByteArray bytes(chunk, 'x');
      while (file.write(bytes) == chunk) {
      }
    }
    return true;
  }
  bool free() { return QFile::remove(filler()); }

 private:
  QString folder_;
  bool mounted_ = false;
  QString why_;
};

// A chat over a real database on a 16 MB tmpfs that the test fills and
// frees, talking to a scripted model.
class SessionFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(disk.mounted()) << "no tmpfs can be mounted here: " << disk.why().toStdString();
    runtime = fixture.boot();
    fixture.useModelAt(server.url(u"/v1"_s));
    chat = std::make_unique<RowsSession>(runtime);
    await(chat->submit(op::Load{}));
  }

  void exchange(const QString &text) {
    server.enqueue(chatAnswer({chatText(text + u"，收到"_s)}));
    await(chat->submit(op::Send{text}));
    ASSERT_TRUE(pumpUntil([&] { return !chat->busy(); }));
  }
  // The window's close, then a start over the same file, loaded.
  std::unique_ptr<RowsSession> restart() {
    await(chat->shutdownAsync());
    chat.reset();
    fixture.shutDown();
    runtime = fixture.boot();
    auto again = std::make_unique<RowsSession>(runtime);
    await(again->submit(op::Load{}));
    return again;
  }

  ScriptedHttpServer server;
  TestRuntime fixture;
  TinyDisk disk{fixture.root()};
  std::shared_ptr<Q7Runtime> runtime;
  std::unique_ptr<RowsSession> chat;
};

TEST_F(SessionFullDisk, AConversationOnADiskThatFillsAndIsFreedKeepsEveryExchange) {
  const auto storedCount = [&] {
    return sqliteValue(fixture.databasePath(), u"SELECT count(*) FROM messages"_s).toInt();
  };
  exchange(u"第一句"_s);
  ASSERT_TRUE(pumpUntil([&] { return storedCount() == 2; }));

  ASSERT_TRUE(disk.fill());
  exchange(u"第二句"_s);
  exchange(u"第三句"_s);
  ASSERT_TRUE(pumpUntil([&] { return chat->errorText().startsWith(QString::fromUtf16(ConversationSession::kPersistFailed)); }));
  // The real file system's refusal, named.
  EXPECT_TRUE(chat->errorText().contains(u"磁盘满了"_s)) << chat->errorText().toStdString();
  EXPECT_TRUE(chat->canRetry());
  const int requests = server.requestCount();

  ASSERT_TRUE(disk.free());
  await(chat->submit(op::Retry{}));
  EXPECT_TRUE(chat->errorText().isEmpty()) << chat->errorText().toStdString();
  EXPECT_EQ(server.requestCount(), requests) << "a failed save is retried by saving";
  const QStringList expected = idsOf(chat->history());
  ASSERT_EQ(expected.size(), 6);
  std::unique_ptr<RowsSession> restarted = restart();
  RowsSession &reread = *restarted;
  EXPECT_EQ(idsOf(reread.history()), expected);
  EXPECT_EQ(userTexts(reread), (QStringList{u"第一句"_s, u"第二句"_s, u"第三句"_s}));
  fixture.shutDown();
}

// The disk fills while an answer streams and is freed while it still
// streams: with no 重试, the answer's next update writes what waited, and
// the file holds the answer as it stands on screen; the banner goes.
TEST_F(SessionFullDisk, AnAnswerStalledByTheDiskFillingIsWrittenOnceItIsFreed) {
  const QString answers = u"SELECT content FROM messages WHERE role = 'assistant'"_s;
  const auto stored = [&] { return sqliteValue(fixture.databasePath(), answers); };
  ScriptedResponse response = ScriptedResponse::sse({chatText(u"开头。"_s)});
  QString whole = u"开头。"_s;
  // Long enough to outlast two of the answer's updates after the refusal.
  for (int part = 0; part < 100; ++part) {
    const QString piece = u"第%1段。"_s.arg(part);
    response.delay(100).event(chatText(piece));
    whole += piece;
  }
  server.enqueue(response.hold());
  const auto shown = [&] {
    const QList<ChatItem> items = chat->itemList();
    const auto *answer = items.isEmpty() ? nullptr : std::get_if<std::shared_ptr<AssistantItem>>(&items.last());
    return answer ? (*answer)->text : QString();
  };
  runDetached(chat->submit(op::Send{u"写长一点"_s}));
  ASSERT_TRUE(pumpUntil([&] { return stored().startsWith(u"开头。"_s); }, 30'000)) << stored().toStdString();

  ASSERT_TRUE(disk.fill());
  ASSERT_TRUE(pumpUntil([&] { return chat->errorText().startsWith(QString::fromUtf16(ConversationSession::kPersistFailed)); },
                        30'000))
      << chat->errorText().toStdString();
  const QString refused = stored();
  ASSERT_TRUE(disk.free());
  ASSERT_TRUE(pumpUntil([&] { return chat->errorText().isEmpty() && stored().size() > refused.size(); }, 30'000))
      << chat->errorText().toStdString() << " / " << stored().toStdString();
  // Every update after that lands too, up to the whole answer.
  ASSERT_TRUE(pumpUntil([&] { return shown() == whole; }, 60'000));
  EXPECT_TRUE(pumpUntil([&] { return stored() == whole; }, 30'000)) << stored().toStdString();
  EXPECT_TRUE(chat->busy());
  await(chat->shutdownAsync());
  fixture.shutDown();
}

// The disk fills while an answer streams and stays full until the window
// closes: the next start shows the answer as far as it got in, and its
// notice says the disk cut it, not the exit.
TEST_F(SessionFullDisk, AnAnswerCutByAFullDiskSaysSoAtTheNextStart) {
  ScriptedResponse response = ScriptedResponse::sse({chatText(u"开头。"_s)});
  // Each part bigger than the reserve once a few came: the room the mark
  // frees never takes the rest of the answer.
  for (int part = 0; part < 40; ++part)
    response.delay(100).event(chatText(u"第%1段。"_s.arg(part) + QString(2000, u'长')));
  server.enqueue(response.hold());
  const QString answer = u"SELECT content || '|' || cut FROM messages WHERE role = 'assistant'"_s;
  runDetached(chat->submit(op::Send{u"写长一点"_s}));
  ASSERT_TRUE(pumpUntil([&] { return sqliteValue(fixture.databasePath(), answer) == u"开头。|1"_s; }, 30'000))
      << sqliteValue(fixture.databasePath(), answer).toStdString();
  ASSERT_TRUE(QFile::exists(fixture.databasePath() + u"-reserve"_s));

  ASSERT_TRUE(disk.fill());
  ASSERT_TRUE(pumpUntil([&] { return chat->errorText().startsWith(QString::fromUtf16(ConversationSession::kPersistFailed)); },
                        30'000))
      << chat->errorText().toStdString();
  // The mark took the reserve: the row says why it stops, on the full disk.
  ASSERT_TRUE(pumpUntil([&] { return sqliteValue(fixture.databasePath(), answer) == u"开头。|2"_s; }, 30'000))
      << sqliteValue(fixture.databasePath(), answer).toStdString();
  // More on screen than the freed room holds: the stop's store fails too.
  ASSERT_TRUE(pumpUntil(
      [&] {
        const QList<ChatItem> items = chat->itemList();
        const auto *shown = std::get_if<std::shared_ptr<AssistantItem>>(&items.last());
        return shown && (*shown)->text.toUtf8().size() > 3 * SqliteMessageStore::kReserveBytes / 2;
      },
      30'000));
  await(chat->shutdownAsync());
  chat.reset();
  fixture.shutDown();
  EXPECT_EQ(sqliteValue(fixture.databasePath(), answer), u"开头。|2"_s) << "the stop's store does not fit";

  ASSERT_TRUE(disk.free());
  runtime = fixture.boot();
  RowsSession again(runtime);
  await(again.submit(op::Load{}));
  const QList<ChatItem> shown = again.itemList();
  ASSERT_EQ(shown.size(), 2);
  const auto *cut = std::get_if<std::shared_ptr<AssistantItem>>(&shown.last());
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)->text, u"开头。"_s);
  ASSERT_TRUE((*cut)->wasCut());
  EXPECT_EQ(view::answerLayout(**cut).cutText, u"这段回答没写完：写到这里时磁盘满了，后面的没存下。"_s);
  EXPECT_EQ(again.errorText(), u"这一句还没答完：上次写回答时磁盘满了，后面的没存下。按「重试」重新回答这一句。"_s);
  EXPECT_TRUE(again.canRetry());
  EXPECT_TRUE(QFile::exists(fixture.databasePath() + u"-reserve"_s)) << "made again once there is room";
  await(again.shutdownAsync());
  fixture.shutDown();
}

// 新建 on a full disk, two exchanges, the disk freed, 重试, a restart: the
// conversation is listed with the title of its first message, and holds
// its four messages. Meanwhile the sidebar already shows it so.
TEST_F(SessionFullDisk, AConversationBegunOnAFullDiskIsKeptWithItsTitle) {
  const auto titleOf = [](const RowsSession &state, const QString &id) -> std::optional<QString> {
    for (const Conversation &listed : state.conversations())
      if (listed.id == id) return listed.title;
    return std::nullopt;
  };

  ASSERT_TRUE(disk.fill());
  await(chat->submit(op::NewConversation{}));
  const QString fresh = chat->conversationId();
  exchange(u"第一句"_s);
  exchange(u"第二句"_s);
  ASSERT_TRUE(pumpUntil([&] { return chat->errorText().startsWith(QString::fromUtf16(ConversationSession::kPersistFailed)); }));
  // The real file system's refusal, named.
  EXPECT_TRUE(chat->errorText().contains(u"磁盘满了"_s)) << chat->errorText().toStdString();
  EXPECT_EQ(sqliteValue(fixture.databasePath(), u"SELECT count(*) FROM conversations WHERE id = '%1'"_s.arg(fresh)),
            u"0"_s)
      << "the full disk took the row";
  EXPECT_EQ(titleOf(*chat, fresh), u"第一句"_s);

  ASSERT_TRUE(disk.free());
  await(chat->submit(op::Retry{}));
  EXPECT_TRUE(chat->errorText().isEmpty()) << chat->errorText().toStdString();
  std::unique_ptr<RowsSession> restarted = restart();
  RowsSession &reread = *restarted;
  EXPECT_EQ(titleOf(reread, fresh), u"第一句"_s);
  if (reread.conversationId() != fresh) await(reread.submit(op::OpenConversation{fresh}));
  QStringList said;
  for (const ChatMessage &message : reread.history()) said.append(message.content);
  EXPECT_EQ(said, (QStringList{u"第一句"_s, u"第一句，收到"_s, u"第二句"_s, u"第二句，收到"_s}));
  fixture.shutDown();
}

// 清空 on a full disk: the chat is empty at once and says the clear is not
// in yet; it stays empty across a switch; once space is freed, 重试 writes
// it, and a restart finds the conversation empty.
TEST_F(SessionFullDisk, AClearOnAFullDiskWaitsSaysSoAndLandsAtTheRetry) {
  const auto storedCount = [&] {
    return sqliteValue(fixture.databasePath(), u"SELECT count(*) FROM messages"_s).toInt();
  };
  exchange(u"留着的话"_s);
  ASSERT_TRUE(pumpUntil([&] { return storedCount() == 2; }));
  const QString cleared = chat->conversationId();

  ASSERT_TRUE(disk.fill());
  EXPECT_THROW(await(chat->submit(op::Clear{})), DatabaseException);
  EXPECT_TRUE(chat->itemList().isEmpty());
  EXPECT_TRUE(chat->errorText().startsWith(u"清空还没存进去"_s)) << chat->errorText().toStdString();
  EXPECT_TRUE(chat->errorText().contains(u"磁盘满了"_s)) << chat->errorText().toStdString();
  EXPECT_TRUE(chat->canRetry());
  EXPECT_EQ(storedCount(), 2);

  // Read again from the file, the conversation is as the queue will leave it.
  await(chat->submit(op::NewConversation{}));
  await(chat->submit(op::OpenConversation{cleared}));
  EXPECT_TRUE(chat->itemList().isEmpty());
  EXPECT_TRUE(chat->history().isEmpty());
  EXPECT_TRUE(chat->errorText().startsWith(u"清空还没存进去"_s)) << "the banner stays until the clear is in";

  ASSERT_TRUE(disk.free());
  await(chat->submit(op::Retry{}));
  EXPECT_TRUE(chat->errorText().isEmpty()) << chat->errorText().toStdString();
  EXPECT_EQ(storedCount(), 0);
  std::unique_ptr<RowsSession> restarted = restart();
  RowsSession &reread = *restarted;
  if (reread.conversationId() != cleared) await(reread.submit(op::OpenConversation{cleared}));
  EXPECT_TRUE(reread.itemList().isEmpty());
  EXPECT_EQ(storedCount(), 0);
  fixture.shutDown();
}

}  // namespace
}  // namespace q7::test
