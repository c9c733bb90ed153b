#pragma once

#include <QCoro/QCoroTask>

#include <memory>

#include "core/agent/chat_host.h"

namespace q7 {

class Q7Runtime;

// The key a run is started with, read now from the runtime's keyring: a key
// saved, replaced or cleared since the last run applies.
QCoro::Task<ChatKeyRead> readChatKey(std::shared_ptr<Q7Runtime> runtime);

}  // namespace q7
