#pragma once
// A chat state over a real booted runtime (SQLite file, preferences, code
// runner) and a scripted model server, with a desktop shell that records
// the notifications it is asked to show.

#include <QList>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

#include "core/util/clock.h"
#include "providers/chat_provider.h"
#include "services/runtime/q7_runtime.h"
#include "support/recording_desktop_shell.h"
#include "support/runtime_fixture.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"
#include "../services/storage/storage_test_support.h"

namespace q7::test {

class ChatStateTest : public ::testing::Test {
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

  ChatProvider &make(Clock *clock = nullptr, std::shared_ptr<MessageStore> messages = nullptr) {
    chat.reset();
    chat = std::make_unique<ChatProvider>(runtime, messages ? messages : runtime->messageStore(),
                                          runtime->conversationStore(), clock);
    return *chat;
  }

  QString sql(const QString &query) { return sqliteValue(fixture.databasePath(), query); }
  QList<Json> rows(const QString &query) { return sqliteRows(fixture.databasePath(), query); }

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
  // The request body's messages as the model received them.
  static Json sentMessages(const RecordedRequest &request) {
    const std::optional<Json> body = parseJson(QByteArrayView(request.body));
    return body ? body->value("messages", Json::array()) : Json::array();
  }

  // Outlives the chat state that may sleep on it.
  ManualClock clock;
  std::shared_ptr<RecordingDesktopShell> shell = std::make_shared<RecordingDesktopShell>();
  ScriptedHttpServer server;
  TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime;
  std::unique_ptr<ChatProvider> chat;
};

}  // namespace q7::test
