/*
 * Decides which stretch of a conversation to summarise and asks the model for that summary. The
 * schedule picks a range that ends before a user message; the digester turns messages into a
 * bounded transcript, puts an earlier summary in front of it, streams the answer and cleans it. An
 * empty transcript, an exception, an unfinished answer or a stop gives none, so a partial text is
 * not returned as a summary.
 */
#include "core/agent/conversation_digest.h"

#include <QStringList>

#include <exception>

#include "core/llm/llm_client.h"
#include "core/util/debug_log.h"
#include "core/util/errors.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// The last n units, never starting with the second half of a pair.
QString tailUnits(const QString &text, qsizetype n) {
  QString tail = text.right(n);
  if (!tail.isEmpty() && tail.front().isLowSurrogate()) tail.remove(0, 1);
  return tail;
}

}  // namespace

// The range includes from and excludes to, which is the user message opening the part left alone.
// With keepRecent 4, minBatch 6 and 12 messages from 0, to starts at 8; if the nearest user
// message is 7, the range is 0 to 7. Moving back shrinks the batch, so its size is checked again.
std::optional<std::pair<int, int>> DigestSchedule::plan(const QList<ChatMessage> &messages, int from,
                                                        int attempts) const {
  if (attempts >= maxDigests || from < 0) return std::nullopt;
  const int n = int(messages.size());
  if (from > n || n - from < keepRecent + minBatch) return std::nullopt;
  int to = n - keepRecent;
  while (to > from && messages[to].role != Role::user) --to;
  if (to <= from || to - from < minBatch) return std::nullopt;
  return std::pair{from, to};
}

QString ConversationDigester::compressorPrompt() {
  return QStringList{
      u"你是一个对话压缩器。把下面这段对话压成一段摘要，供助手之后继续对话时当背景用。"_s,
      u"必须保留：用户是谁、正在做什么、已经做过的决定和结论、还没做完的事、用户的偏好和称呼、重要的路径/名字/数字。"_s,
      u"不要保留：寒暄、重复的客套、工具调用的过程（只留结果）。"_s,
      u"如果给了「已有摘要」，把新内容合并进去，输出一份完整的新摘要，不要分「旧」「新」两段，也不要说\"上次提到\"。"_s,
      u"只输出摘要正文，不要标题、不要 JSON、不要代码块标记，不超过 400 字。"_s,
  }
      .join(u'\n');
}

QString ConversationDigester::transcriptOf(const QList<ChatMessage> &messages) {
  QStringList lines;
  for (const ChatMessage &message : messages) {
    if (message.role == Role::system) continue;
    QString content = trim(message.content);
    // A message with only tool calls and no text leaves no line.
    if (content.isEmpty()) continue;
    lines.append(roleLabel(message.role) + u'：' + clipWithSuffix(content, kMessageLimit));
  }
  const QString whole = lines.join(u'\n');
  if (whole.size() <= kTranscriptLimit) return whole;
  const qsizetype half = kTranscriptLimit / 2;
  // Keeps both ends, so the start of the stretch and its latest state survive; the marker comes on
  // top of the two halves.
  return clipAtCodeUnit(whole, half) + u"\n…（中间略）…\n"_s + tailUnits(whole, half);
}

QString ConversationDigester::requestText(const QString &transcript, const std::optional<QString> &previousSummary) {
  const QString previous = trim(previousSummary.value_or(QString()));
  if (previous.isEmpty()) return transcript;
  return u"已有摘要：\n"_s + previous + u"\n\n新增对话：\n"_s + transcript;
}

std::optional<QString> ConversationDigester::cleanAnswer(const QString &answer) {
  QString text = trim(answer);
  // Models may wrap the text in a code fence despite the prompt. The whole opening line goes, with
  // a language name on it, then the closing backticks if the text ends in them; a fence around
  // nothing gives none.
  if (text.startsWith(u"```"_s)) {
    const qsizetype lineEnd = text.indexOf(u'\n');
    if (lineEnd >= 0) text = text.mid(lineEnd + 1);
    if (text.endsWith(u"```"_s)) text.chop(3);
    text = trim(text);
  }
  if (text.isEmpty()) return std::nullopt;
  return clipWithSuffix(text, kSummaryLimit);
}

QCoro::Task<std::optional<QString>> ConversationDigester::digest(QList<ChatMessage> messages,
                                                                  std::optional<QString> previousSummary,
                                                                  StopToken stop) {
  // Taken before the first suspension: the digester may be gone by the time
  // the answer streams in.
  const std::shared_ptr<LlmClient> client = client_;
  const QString transcript = transcriptOf(messages);
  if (trim(transcript).isEmpty() || !client) co_return std::nullopt;
  const QList<ChatMessage> request{ChatMessage::system(compressorPrompt()),
                                   ChatMessage::user(requestText(transcript, previousSummary))};
  QString answer;
  try {
    // The stream gets the stop token, and the messages were taken by value, so they outlive the
    // caller's copies across each suspension.
    auto stream = client->stream(request, {}, stop);
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      if (const auto *text = std::get_if<TextChunk>(&*it)) answer += text->content;
      // A cut summary would stand for the whole stretch from then on.
      if (endsUnfinished(*it)) {
        debugLine(u"[digest]"_s, u"对话摘要没做成："_s + unfinishedAnswerText());
        co_return std::nullopt;
      }
      // Only the summary's first part is kept: a model that never ends its
      // answer is left there.
      if (answer.size() > kAnswerLimit) break;
      co_await ++it;
    }
  } catch (...) {
    debugLine(u"[digest]"_s, u"对话摘要没做成："_s + describeException(std::current_exception()));
    co_return std::nullopt;
  }
  // A stop during streaming discards the collected text, even when the loop ended without an
  // exception.
  if (stop.stopRequested()) co_return std::nullopt;
  co_return cleanAnswer(answer);
}

}  // namespace q7
