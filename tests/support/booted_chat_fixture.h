#pragma once
// A chat over the booted runtime (a real SQLite file, preferences file,
// keyring in memory, code runner) with the model a scripted server and the
// desktop shell one that records the notifications it is asked to show.
// `Chat` is the engine's session or the page's object over it: the helpers
// read only what both answer (items, busy, conversation, history).

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/agent/chat_item.h"
#include "core/util/clock.h"
#include "services/runtime/q7_runtime.h"
#include "services/storage/storage_test_support.h"
#include "support/recording_desktop_shell.h"
#include "support/runtime_fixture.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"

namespace q7::test {

// Runs over the real runtime take their time on a loaded machine: a
// generous deadline, never a short one.
constexpr int kLongWait = 180'000;
inline bool waitFor(const std::function<bool()> &condition) { return pumpUntil(condition, kLongWait); }

// An answer that calls one tool (finish "tool_calls"), with optional usage.
inline ScriptedResponse toolCallAnswer(const QString &name, const Json &arguments, qint64 usageTokens = 0) {
  static int next = 0;
  const Json call = Json{{"index", 0},
                         {"id", "call_" + std::to_string(++next)},
                         {"function", {{"name", toStd(name)}, {"arguments", dumpJson(arguments)}}}};
  QList<QByteArray> events{chatDelta(Json{{"tool_calls", Json::array({call})}})};
  if (usageTokens > 0)
    events.append(QByteArray::fromStdString(dumpJson(
        Json{{"choices", Json::array()}, {"usage", {{"prompt_tokens", usageTokens}, {"completion_tokens", 0}}}})));
  return chatAnswer(events, "tool_calls");
}

// todo_write with `total` steps of which the first `done` are completed.
inline Json checklist(int total, int done) {
  Json todos = Json::array();
  for (int i = 0; i < total; ++i)
    todos.push_back(Json{{"content", "第" + std::to_string(i + 1) + "步"}, {"status", i < done ? "completed" : "pending"}});
  return Json{{"goal", "整理报表"}, {"todos", todos}};
}

template <typename Chat>
class BootedChatTest : public ::testing::Test {
 protected:
  // Called by SetUp; tests that need another platform change the options
  // and boot again through reboot().
  virtual void configure(PlatformFactories &factories) {
    std::shared_ptr<RecordingDesktopShell> recorder = shell;
    factories.desktopShell = [recorder] { return recorder; };
  }
  void SetUp() override { reboot(); }
  void TearDown() override {
    chat.reset();
    fixture.shutDown();
  }
  void reboot() {
    chat.reset();
    fixture.shutDown();
    PlatformFactories factories = PlatformFactories::real();
    configure(factories);
    fixture.options.platform = factories;
    runtime = fixture.boot();
    fixture.useModelAt(server.url(QStringLiteral("/v1")));
  }

  QString sql(const QString &query) { return sqliteValue(fixture.databasePath(), query); }
  QList<Json> sqlRows(const QString &query) { return sqliteRows(fixture.databasePath(), query); }
  // The stored messages of the file, in order.
  QList<Json> storedMessages(const QString &where = QString()) {
    return sqlRows(QStringLiteral("SELECT id, role, content, origin, seq FROM messages ") + where +
                   QStringLiteral(" ORDER BY seq;"));
  }

  // Stores messages as earlier runs would have.
  void store(const QList<ChatMessage> &messages, const QString &conversationId) {
    await(runtime->messageStore()->append(messages, conversationId));
  }
  void addConversation(const QString &id, const QString &title, qint64 updatedAt) {
    await(runtime->conversationStore()->upsert(Conversation{id, title, updatedAt, updatedAt}));
  }

  QStringList texts() const {
    QStringList list;
    for (const ChatItem &item : chat->itemList()) {
      if (const auto *user = std::get_if<UserItem>(&item)) list << QStringLiteral("user:") + user->text;
      else if (const auto *answer = std::get_if<std::shared_ptr<AssistantItem>>(&item))
        list << QStringLiteral("assistant:") + (*answer)->text;
    }
    return list;
  }
  const AssistantItem *lastAnswer() const {
    const QList<ChatItem> items = chat->itemList();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      if (const auto *answer = std::get_if<std::shared_ptr<AssistantItem>>(&*it)) return answer->get();
    return nullptr;
  }
  // The chat's items of one kind, in order.
  template <typename Item>
  QList<Item> itemsOf() const {
    QList<Item> found;
    for (const ChatItem &item : chat->itemList())
      if (const auto *one = std::get_if<Item>(&item)) found.append(*one);
    return found;
  }
  QList<UserItem> userItems() const { return itemsOf<UserItem>(); }
  // The request body's messages as the model received them.
  static Json sentMessages(const RecordedRequest &request) {
    const std::optional<Json> body = parseJson(QByteArrayView(request.body));
    return body ? body->value("messages", Json::array()) : Json::array();
  }
  // Waits until the run and every continuation it started have ended and
  // what they kept is in the file (an answer stored as it streamed is
  // marked cut until its end is written, which keeps it cut only when a
  // failure broke it off: the service, or the run).
  void settle() {
    ASSERT_TRUE(waitFor([&] {
      return !chat->busy() && storedMessages(QStringLiteral("WHERE conversation_id = '") + chat->conversationId() +
                                             QStringLiteral("' AND (NOT IFNULL(cut, 0) OR cut IN (%1, %2))")
                                                 .arg(int(CutCause::serviceBroke))
                                                 .arg(int(CutCause::runFailed)))
                                      .size() == chat->history().size();
    }));
  }

  // Outlives the chat that may sleep on it.
  ManualClock clock;
  std::shared_ptr<RecordingDesktopShell> shell = std::make_shared<RecordingDesktopShell>();
  ScriptedHttpServer server;
  TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime;
  std::unique_ptr<Chat> chat;
};

}  // namespace q7::test
