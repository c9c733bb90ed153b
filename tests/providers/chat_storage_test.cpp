// What the chat keeps on disk when things go wrong: a crash in the middle
// of an answer, a damaged database, a service that echoes the key.

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

#include "chat_state_fixture.h"
#include "services/logs/error_log.h"
#include "support/paths.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

QStringList userTexts(const ChatProvider &chat) {
  QStringList list;
  for (const ChatItem &item : chat.itemList())
    if (const auto *user = std::get_if<UserItem>(&item)) list << user->text;
  return list;
}

// A real process sends a message, the model's answer starts to stream and
// then hangs, and the process is killed; the next start shows the message.
TEST(ChatCrash, AKillDuringAStreamedAnswerKeepsTheUserMessage) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedResponse::sse({chatText(u"先说一半"_s)}).hold());
  TestRuntime fixture;
  const QString message = u"崩溃前发的这句话不能丢"_s;

  QProcess host;
  host.start(helperProgram(u"chat_crash_host"_s), {fixture.root(), server.url(u"/v1"_s), message});
  ASSERT_TRUE(host.waitForStarted(10'000));
  ASSERT_TRUE(pumpUntil([&] { return host.canReadLine(); }, 60'000)) << host.readAllStandardError().toStdString();
  ASSERT_EQ(host.readLine().trimmed(), "streaming");
  ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
  ASSERT_TRUE(host.waitForFinished(10'000));

  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  ChatProvider chat(runtime, runtime->messageStore(), runtime->conversationStore());
  await(chat.loadAsync());
  EXPECT_EQ(userTexts(chat), QStringList{message});
  ASSERT_EQ(chat.conversations().size(), 1);
  EXPECT_EQ(chat.conversations().first().title, message);
}

class ChatStorageTest : public ChatStateTest {};

TEST_F(ChatStorageTest, ADamagedDatabaseSetAsideAtTheStartIsNamedInTheChat) {
  fixture.shutDown();
  const QString database = fixture.databasePath();
  for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s}) QFile::remove(database + suffix);
  writeBusyDatabase(database);
  damagePages(database, {40, 80, 120});
  markRunEndedMidway(database);
  reboot();

  ChatProvider &state = make(&clock);
  await(state.loadAsync());
  const QStringList aside = QDir(fixture.supportDir()).entryList({u"q7.db.damaged-*"_s}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  ASSERT_TRUE(state.error());
  EXPECT_TRUE(state.error()->contains(QDir(fixture.supportDir()).filePath(aside.first())))
      << state.error()->toStdString();
  // The new database takes what the user says next.
  server.enqueue(chatAnswer({chatText(u"好的"_s)}));
  await(state.sendAsync(u"重新开始"_s));
  ASSERT_TRUE(pumpUntil([&] { return !state.busy(); }));
  EXPECT_EQ(sql(u"SELECT count(*) FROM messages WHERE role = 'user'"_s), u"1"_s);
}

// The key goes out in the request only: not into the debug output, the
// error log, the database or the preferences, even when the service that
// refuses it echoes it back.
TEST_F(ChatStorageTest, AKeyEchoedByARefusingServiceIsNeverKeptOrShown) {
  const QString key = u"sk-q7-distinct-7c1f9e2b5a"_s;
  fixture.useModelAt(server.url(u"/v1"_s), key);
  DebugLines debug;
  installErrorLogging(fixture.supportDir());
  server.enqueue(ScriptedResponse::json(
      401, QByteArray(R"({"error":{"message":"Incorrect API key provided: )") + key.toUtf8() + R"("}})"));

  ChatProvider &state = make(&clock);
  await(state.loadAsync());
  await(state.sendAsync(u"你好"_s));
  ASSERT_TRUE(pumpUntil([&] { return !state.busy(); }));
  ASSERT_TRUE(state.error());
  EXPECT_TRUE(state.error()->startsWith(u"API Key 不对或没权限"_s)) << state.error()->toStdString();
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

}  // namespace
}  // namespace q7::test
