// What keeps the model's memory growing: memories recalled for each message
// and the memory summariser every few runs (the digest of a long
// conversation's older stretch is `DigestKeeper`'s). Neither ever fails a
// run.

#include <QSet>

#include <algorithm>

#include "core/agent/work_level.h"
#include "core/llm/llm_client.h"
#include "core/memory/memory_store.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/text.h"
#include "core/agent/conversation_session.h"
#include "core/util/errors.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kMemoryTag = u"[记忆]";

// Runs detached, with nobody awaiting it, so it takes the summariser and the messages by value to
// keep them alive and catches every exception itself.
QCoro::Task<> summarizeDetached(std::shared_ptr<MemorySummarizer> summarizer, QList<ChatMessage> messages) {
  try {
    QCoro::Task<int> summarizing = summarizer->summarize(messages);
    const int saved = co_await summarizing;
    if (saved > 0) debugLine(kMemoryTag, u"自动摘要收下了 %1 条"_s.arg(saved));
  } catch (...) {
    debugLine(kMemoryTag, u"自动摘要出错："_s + failureText(std::current_exception()));
  }
}

}  // namespace

// Returns at most `wanted` memories for the message, leaving out those the memory index already
// lists. Blank text, a count below one or no store gives an empty list. After the first wait only
// locals are used, so nothing here reads the session again.
QCoro::Task<QList<MemoryEntry>> ConversationSession::recallFor(ChatMessage message) {
  const QString text = trim(message.content);
  if (text.isEmpty()) co_return QList<MemoryEntry>();
  std::shared_ptr<MemoryStore> store = host_->memoryStore();
  const WorkLevel level = host_->workLevel();
  const int wanted = level.recallCount;
  if (wanted < 1 || !store) co_return QList<MemoryEntry>();
  QList<MemoryEntry> recalled;
  try {
    // What the prompt already lists is not worth a second mention.
    QCoro::Task<QList<MemoryEntry>> indexing = store->index(level.memoryIndexSize);
    const QList<MemoryEntry> index = co_await indexing;
    QSet<QString> listed;
    for (const MemoryEntry &entry : index) listed.insert(entry.id);
    // Listed entries may take up the top hits, so the search asks for that many more: with 20
    // listed and 3 wanted it asks for 23, and even 20 listed hits leave room for 3 new ones.
    QCoro::Task<QList<MemoryEntry>> searching = store->search(text, static_cast<int>(listed.size()) + wanted);
    const QList<MemoryEntry> found = co_await searching;
    for (const MemoryEntry &entry : found) {
      if (recalled.size() >= wanted) break;
      if (!listed.contains(entry.id)) recalled.append(entry);
    }
    if (!recalled.isEmpty()) debugLine(kMemoryTag, u"按这句话捞到 %1 条相关旧事"_s.arg(recalled.size()));
  } catch (...) {
    // A failure gives no memories rather than a partial list, and the exception stops here.
    recalled.clear();
    debugLine(kMemoryTag, u"按话题捞记忆失败："_s + failureText(std::current_exception()));
  }
  co_return recalled;
}

// The schedule is asked before the summariser is looked up, so a due turn is spent even when there
// is none.
void ConversationSession::maybeSummarize(const std::shared_ptr<AgentSession> &session) {
  if (disposed_ || !summarySchedule_.tick()) return;
  std::shared_ptr<MemorySummarizer> summarizer = session ? session->summarizer() : nullptr;
  if (!summarizer) return;
  runDetached(summarizeDetached(summarizer, history_));
}

}  // namespace q7
