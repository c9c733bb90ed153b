#pragma once
// A chat state over a real booted runtime (SQLite file, preferences, code
// runner) and a scripted model server, with a desktop shell that records
// the notifications it is asked to show.

#include <memory>

#include "providers/chat_provider.h"
#include "support/booted_chat_fixture.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7::test {

class ChatStateTest : public BootedChatTest<ChatProvider> {
 protected:
  ChatProvider &make(Clock *clock = nullptr, std::shared_ptr<MessageStore> messages = nullptr) {
    chat.reset();
    chat = std::make_unique<ChatProvider>(runtime, std::make_shared<RuntimeChatHost>(runtime),
                                          messages ? messages : runtime->messageStore(),
                                          runtime->conversationStore(), clock);
    return *chat;
  }
};

}  // namespace q7::test
