#pragma once
// The chat state over a real booted runtime (SQLite file, preferences,
// code runner) and a scripted model server, with the model's answers built
// as the service streams them and the stored rows read by the sqlite3 CLI.

#include <QObject>

#include <gtest/gtest.h>

#include <memory>

#include "core/util/clock.h"
#include "providers/chat_provider.h"
#include "services/runtime/q7_runtime.h"
#include "support/runtime_fixture.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"
#include "../services/storage/storage_test_support.h"

namespace q7::test {

using namespace Qt::StringLiterals;

// Runs over the real runtime take their time on a loaded machine: a
// generous deadline, never a short one.
constexpr int kLongWait = 180'000;
inline bool waitFor(const std::function<bool()> &condition) { return pumpUntil(condition, 180'000); }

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

class ChatRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = fixture.boot();
    fixture.useModelAt(server.url(u"/v1"_s));
  }
  void TearDown() override {
    chat.reset();
    fixture.shutDown();
  }

  ChatProvider &make(Clock *clock = nullptr) {
    chat = std::make_unique<ChatProvider>(runtime, runtime->messageStore(), runtime->conversationStore(), clock);
    return *chat;
  }
  QList<Json> rows(const QString &where = QString()) {
    return sqliteRows(fixture.databasePath(),
                      u"SELECT id, role, content, origin, seq FROM messages "_s + where + u" ORDER BY seq;"_s);
  }
  // Waits until the run and every continuation it started have ended and
  // what they kept is in the file (an answer stored as it streamed is
  // marked cut until its end is written).
  void settle() {
    ASSERT_TRUE(waitFor([&] {
      return !chat->busy() && rows(u"WHERE conversation_id = '"_s + chat->conversationId() +
                                   u"' AND NOT IFNULL(cut, 0)"_s)
                                      .size() == chat->history().size();
    }));
  }
  const AssistantItem *lastAnswer() const {
    const QList<ChatItem> items = chat->itemList();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      if (const auto *answer = std::get_if<std::shared_ptr<AssistantItem>>(&*it)) return answer->get();
    return nullptr;
  }
  QList<UserItem> userItems() const {
    QList<UserItem> users;
    for (const ChatItem &item : chat->itemList())
      if (const auto *user = std::get_if<UserItem>(&item)) users.append(*user);
    return users;
  }

  ScriptedHttpServer server;
  TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime;
  std::unique_ptr<ChatProvider> chat;
};

}  // namespace q7::test
