/*
 * Turns one read of the stored key into either a usable key or a sentence for the user, so a
 * failure comes back as data and not as an exception.
 */
#include "services/runtime/chat_key.h"

#include "core/agent/conversation_session.h"
#include "core/util/text.h"
#include "services/runtime/q7_runtime.h"
#include "services/storage/secure_store.h"

namespace q7 {

using namespace Qt::StringLiterals;

QCoro::Task<ChatKeyRead> readChatKey(std::shared_ptr<Q7Runtime> runtime) {
  ChatKeyRead read;
  try {
    QCoro::Task<std::optional<QString>> loading = runtime->loadApiKey();
    std::optional<QString> key = co_await loading;
    // A key made only of spaces counts as none; a usable one is passed on untrimmed.
    if (key && !trim(*key).isEmpty()) read.key = key;
    else read.refusal = QString::fromUtf16(ConversationSession::kNoKey);
  } catch (const KeyringLockedError &) {
    read.refusal = QString::fromUtf16(SecureStore::kKeyringLocked) + u"。解锁系统钥匙串后再发一次。"_s;
  } catch (...) {
    read.refusal = u"读不到 API Key（"_s + failureText(std::current_exception()) + u"）。去「设置」里重新填一次。"_s;
  }
  co_return read;
}

}  // namespace q7
