#include "core/agent/llm_context_compactor.h"

#include <QStringList>

#include "core/llm/llm_client.h"
#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/errors.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kLineCut = 400;

enum class StreamEnd { finished, failed, idle, stopped };

// Shared by the reader of the model stream, the idle watch and the waiting
// caller; whoever ends the exchange first sets the end, and the reader runs
// on until the stopped stream has really finished.
struct SummaryRun {
  std::shared_ptr<LlmClient> client;
  Clock *clock = nullptr;
  StopSource streamStop;
  StopSource watchStop;
  QString text;
  // Of the answer, only this much is kept.
  qsizetype keep = 0;
  qint64 lastChunkAt = 0;
  QString failure;
  OneShot<StreamEnd> end;
};

QCoro::Task<> readStream(std::shared_ptr<SummaryRun> run, QList<ChatMessage> request) {
  try {
    QCoro::AsyncGenerator<LlmChunk> stream = run->client->stream(std::move(request), {}, run->streamStop.token());
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      run->lastChunkAt = run->clock->nowMillis();
      if (const auto *chunk = std::get_if<TextChunk>(&*it)) run->text += chunk->content;
      // Cut by the service before enough was in: no summary rather than half.
      if (endsUnfinished(*it) && run->end.set(StreamEnd::failed)) run->failure = unfinishedAnswerText();
      // A model caught in a loop never ends its answer, and the idle watch
      // only sees silence: once more is in than is kept (blank lead aside)
      // the answer is complete as far as it matters, and the stream is
      // stopped there.
      const qsizetype size = run->text.size();
      if (size > run->keep && (size > 8 * run->keep || trim(run->text).size() > run->keep) &&
          run->end.set(StreamEnd::finished))
        run->streamStop.requestStop();
      co_await ++it;
    }
    run->end.set(StreamEnd::finished);
  } catch (...) {
    run->failure = describeException(std::current_exception());
    run->end.set(StreamEnd::failed);
  }
  run->watchStop.requestStop();
}

// Stops the stream once no chunk came for idleMs. The stream is stopped,
// never dropped: its reader still owns it and lets it finish.
QCoro::Task<> watchIdle(std::shared_ptr<SummaryRun> run, qint64 idleMs) {
  while (!run->end.isSet()) {
    const qint64 left = run->lastChunkAt + idleMs - run->clock->nowMillis();
    if (left <= 0) {
      if (run->end.set(StreamEnd::idle)) run->streamStop.requestStop();
      co_return;
    }
    StopToken watchToken = run->watchStop.token();
    const bool slept = co_await run->clock->sleep(left, std::move(watchToken));
    if (!slept) co_return;
  }
}

}  // namespace

LlmContextCompactor::LlmContextCompactor(std::shared_ptr<LlmClient> client, Options options, Clock *clock)
    : client_(std::move(client)), options_(options), clock_(clock) {}

QString LlmContextCompactor::systemPrompt() {
  return u"你是一个对话压缩助手。用户会给你一段聊天记录，你要把它压成一段摘要，\n"
         u"好让另一个助手在丢掉原文之后还能接着干活。\n"
         u"\n"
         u"只写后面那个助手用得上的东西：\n"
         u"- 用户明确提过的要求、偏好、以及他说\"不要\"的事；\n"
         u"- 已经查实的事实和结论（谁、什么、在哪、什么值）；\n"
         u"- 改过或产生过哪些文件/命令，以及为什么；\n"
         u"- 还没做完的事、下一步打算。\n"
         u"\n"
         u"不要写：寒暄、你的分析过程、\"用户说……助手说……\"这种复述、任何客套话。\n"
         u"查不到的信息就略过，**不要编**。用第三人称陈述，不要用\"我\"。\n"
         u"\n"
         u"直接给摘要正文，不要加标题、不要加代码块。"_s;
}

QString LlmContextCompactor::transcript(const QList<ChatMessage> &messages, bool cutLines) const {
  QStringList lines;
  for (const ChatMessage &message : messages) {
    QString text = trim(message.content);
    if (message.hasToolCalls()) {
      QStringList names;
      for (const ToolCall &call : *message.toolCalls) names << call.name;
      text += u"（调用了 "_s + names.join(u"、"_s) + u"）"_s;
    }
    if (text.isEmpty()) continue;
    if (cutLines) text = clipWithSuffix(text, kLineCut);
    lines << roleLabel(message.role) + u"："_s + text;
  }

  // The newest lines that fit the window, each with its line break; the last
  // line stays whatever its length.
  qsizetype first = lines.size();
  qint64 used = 0;
  while (first > 0) {
    used += lines.at(first - 1).size() + 1;
    if (used > options_.transcriptChars && first < lines.size()) break;
    --first;
  }
  QString text = lines.mid(first).join(u'\n');
  if (first > 0) text.prepend(u"（这一段最前面还有 %1 条更早的记录，已经略去）\n"_s.arg(first));
  return text;
}

QString LlmContextCompactor::renderTranscript(const QList<ChatMessage> &messages) const {
  return transcript(messages, true);
}

QCoro::Task<std::optional<QString>> LlmContextCompactor::compact(QList<ChatMessage> messages, StopToken stop) {
  QString text = transcript(messages, true);
  std::optional<QString> summary = co_await summarise(std::move(text), std::move(stop));
  co_return summary;
}

QCoro::Task<std::optional<QString>> LlmContextCompactor::merge(QString older, QString newer, StopToken stop) {
  const QList<ChatMessage> request{ChatMessage::user(older + u'\n' + newer)};
  QString text = transcript(request, false);
  std::optional<QString> summary = co_await summarise(std::move(text), std::move(stop));
  co_return summary;
}

QCoro::Task<std::optional<QString>> LlmContextCompactor::summarise(QString transcript, StopToken stop) {
  if (trim(transcript).isEmpty() || stop.stopRequested()) co_return std::nullopt;
  auto run = std::make_shared<SummaryRun>();
  run->client = client_;
  run->clock = clock_ ? clock_ : &Clock::instance();
  run->lastChunkAt = run->clock->nowMillis();
  const int summaryChars = options_.summaryChars;
  const qsizetype keep = qsizetype(summaryChars) * 2;
  run->keep = keep;
  QList<ChatMessage> request{
      ChatMessage::system(systemPrompt()),
      ChatMessage::user(transcript + u"\n\n把上面这段压成不超过 %1 字的摘要。"_s.arg(summaryChars)),
  };
  runDetached(readStream(run, std::move(request)));
  runDetached(watchIdle(run, options_.timeoutMs));

  const std::optional<StreamEnd> end = co_await run->end.wait(stop);
  if (!end) {
    run->end.set(StreamEnd::stopped);
    run->streamStop.requestStop();
    run->watchStop.requestStop();
    co_return std::nullopt;
  }
  if (*end == StreamEnd::failed) debugLine(u"[context]", u"压缩摘要失败："_s + run->failure);
  if (*end == StreamEnd::idle) debugLine(u"[context]", u"压缩摘要超时，这次不压了"_s);
  if (*end != StreamEnd::finished) co_return std::nullopt;

  QString text = trim(run->text);
  if (text.isEmpty()) co_return std::nullopt;
  co_return clipWithSuffix(text, keep);
}

}  // namespace q7
