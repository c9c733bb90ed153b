/*
 * Distils a conversation into a few stored memories: the messages become a transcript, the model
 * streams back a JSON array, and the items that pass the checks go to the store one by one. An
 * empty transcript or a failed stream ends the work with 0. SummarySchedule stands apart: it only
 * counts runs, so the caller ticks it once per ended run and starts the summary itself.
 */
#include "core/memory/memory_summarizer.h"

#include <QCoro/QCoroAsyncGenerator>

#include <algorithm>
#include <cmath>

#include "core/llm/llm_client.h"
#include "core/memory/memory_store.h"
#include "core/util/clock.h"
#include "core/util/ids.h"
#include "core/util/json.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

const QStringList &kindNames() {
  static const QStringList names{u"fact"_s, u"preference"_s, u"event"_s, u"relation"_s, u"summary"_s};
  return names;
}

// A text member; none when missing or null; a SummaryFormatError for any
// other type.
std::optional<QString> textOf(const Json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    throw SummaryFormatError(u"记忆摘要里的 %1 不是文字。"_s.arg(QString::fromUtf8(key)));
  return fromStd(it->get<std::string>());
}

// Lenient where textOf throws: a missing or non-number importance gives 3. Otherwise 0 becomes 1,
// 2.5 rounds to 3 and 9 becomes 5.
int importanceOf(const Json &object) {
  auto it = object.find("importance");
  if (it == object.end() || !it->is_number()) return 3;
  // Clamped as a real number first: the model may send 1e300.
  const double value = std::clamp(it->get<double>(), 1.0, 5.0);
  return static_cast<int>(std::round(value));
}

// A free coroutine taking its arguments by value: they are moved into the coroutine frame, whereas
// a member coroutine would keep only a pointer to a summariser that may be gone.
QCoro::Task<int> runSummary(std::shared_ptr<LlmClient> client, std::shared_ptr<MemoryStore> store,
                            QList<ChatMessage> messages) {
  const QString transcript = MemorySummarizer::buildTranscript(messages);
  if (trim(transcript).isEmpty() || !client || !store) co_return 0;
  const QList<ChatMessage> request{ChatMessage::system(MemorySummarizer::instruction()),
                                   ChatMessage::user(transcript)};
  QString answer;
  try {
    auto stream = client->stream(request, {}, {});
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      if (const auto *text = std::get_if<TextChunk>(&*it)) answer += text->content;
      if (endsUnfinished(*it)) co_return 0;
      // Three short items fit many times over: an answer past the bound is
      // a model that does not stop, and nothing of it is kept.
      if (answer.size() > MemorySummarizer::kMaxAnswerChars) co_return 0;
      co_await ++it;
    }
  } catch (...) {
    co_return 0;
  }

  // Parsed outside the try, so a SummaryFormatError leaves the task, and before the first save, so
  // one wrongly typed item means nothing is stored.
  const QList<SummaryItem> items = MemorySummarizer::parseSummary(answer);
  int saved = 0;
  for (const SummaryItem &item : items) {
    MemoryEntry entry = MemoryEntry::create(item.content, item.importance, parseMemoryKind(item.kind), item.subject,
                                            newId(u"mem"_s), Clock::instance().nowMillis());
    try {
      // Awaited one at a time, so a later item is compared with what the earlier ones left in the
      // store.
      auto saving = store->saveSmart(std::move(entry));
      co_await saving;
      ++saved;
    } catch (...) {
      // One failed save costs only its own item.
    }
  }
  co_return saved;
}

}  // namespace

QCoro::Task<int> MemorySummarizer::summarize(QList<ChatMessage> messages) {
  return runSummary(client_, store_, std::move(messages));
}

QString MemorySummarizer::instruction() {
  return QStringList{
      u"你是一个记忆整理器。阅读下面这段对话，挑出**值得长期记住**的信息：用户的偏好、身份、在做的事、重要的人和日期、明确说过的结论。"_s,
      u"不要总结聊天过程，不要记\"用户问了一个问题\"这种话。"_s,
      u"只输出 JSON 数组，不要任何解释、不要代码块标记。格式："_s,
      u"[{\"content\":\"一句话，站在第三人称写\",\"kind\":\"fact|preference|event|relation|summary\",\"subject\":\"关于谁/关于什么\",\"importance\":1到5的整数}]"_s,
      u"没有值得记的就输出 []。最多 3 条，每条不超过 60 个字。"_s}
      .join(u'\n');
}

QString MemorySummarizer::buildTranscript(const QList<ChatMessage> &messages) {
  QStringList lines;
  for (const ChatMessage &message : messages) {
    const QString text = trim(message.content);
    if (text.isEmpty()) continue;
    if (message.role == Role::user)
      lines.append(u"用户："_s + text);
    else if (message.role == Role::assistant)
      lines.append(u"助手："_s + text);
  }
  qsizetype total = 0;
  qsizetype first = lines.size();
  // Walks back from the newest line and keeps whole lines. With sizes 3000, 2500 and 1000, oldest
  // first, the total runs 1000, 3500, 6500, so the oldest is dropped.
  while (first > 0) {
    total += lines[first - 1].size();
    if (total > kTranscriptLimit) break;
    --first;
  }
  return lines.mid(first).join(u'\n');
}

QList<SummaryItem> MemorySummarizer::parseSummary(const QString &text) {
  const QString trimmed = trim(text);
  QList<SummaryItem> items;
  if (trimmed.isEmpty()) return items;
  const qsizetype open = trimmed.indexOf(u'[');
  const qsizetype close = trimmed.lastIndexOf(u']');
  if (open < 0 || close <= open) return items;
  const std::optional<Json> parsed = parseJson(trimmed.mid(open, close - open + 1));
  if (!parsed || !parsed->is_array()) return items;
  for (const Json &element : *parsed) {
    // Counts accepted items, so skipped elements use up no place; elements after the third
    // accepted one are not looked at, not even for wrong types.
    if (items.size() >= kMaxItems) break;
    if (!element.is_object()) continue;
    const QString content = trim(textOf(element, "content").value_or(QString()));
    if (content.isEmpty() || content.size() > kContentLimit) continue;
    const std::optional<QString> kind = textOf(element, "kind");
    if (kind && !kindNames().contains(*kind)) continue;
    std::optional<QString> subject = textOf(element, "subject");
    if (subject) subject = trim(*subject);
    items.append({content, kind.value_or(u"fact"_s), subject, importanceOf(element)});
  }
  return items;
}

// With the defaults 10, 8 and 3, runs 10, 18 and 26 give true. The gap is measured from 0 before
// the first summary, so firstRun 3 with gap 8 starts at run 8.
bool SummarySchedule::tick() {
  ++runs_;
  if (runs_ < firstRun_) return false;
  if (runs_ - runsAtLastSummary_ < gap_) return false;
  if (summaries_ >= maxSummaries_) return false;
  runsAtLastSummary_ = runs_;
  ++summaries_;
  return true;
}

// All three go back together: an old runsAtLastSummary_ above the new runs_ would hold summaries
// back.
void SummarySchedule::reset() {
  runs_ = 0;
  runsAtLastSummary_ = 0;
  summaries_ = 0;
}

}  // namespace q7
