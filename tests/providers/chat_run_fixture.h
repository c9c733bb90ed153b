#pragma once
// The chat state over a real booted runtime (SQLite file, preferences,
// code runner) and a scripted model server, with the model's answers built
// as the service streams them and the stored rows read by the sqlite3 CLI.

#include <memory>

#include "providers/chat_provider.h"
#include "support/booted_chat_fixture.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7::test {

using namespace Qt::StringLiterals;

// The platform's own desktop shell, not a recording one.
class ChatRunTest : public BootedChatTest<ChatProvider> {
 protected:
  void configure(PlatformFactories &) override {}

  ChatProvider &make(Clock *clock = nullptr) {
    chat = std::make_unique<ChatProvider>(runtime, std::make_shared<RuntimeChatHost>(runtime),
                                          runtime->messageStore(), runtime->conversationStore(), clock);
    return *chat;
  }
};

}  // namespace q7::test
