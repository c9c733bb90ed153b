#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace q7 {

class Q7Runtime;

// The key a run is started with, read now: a key saved, replaced or cleared
// since the last run applies. Without a usable key, `refusal` says why.
struct ChatKeyRead {
  std::optional<QString> key;
  std::optional<QString> refusal;
};

QCoro::Task<ChatKeyRead> readChatKey(std::shared_ptr<Q7Runtime> runtime);

}  // namespace q7
