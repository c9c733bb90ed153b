#pragma once
// Now and then the recent conversation is read back and the model picks out
// what is worth keeping for good; the items are saved through saveSmart so
// repeated facts merge instead of piling up.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/models/chat_message.h"
#include "core/util/errors.h"

namespace q7 {

class LlmClient;
class MemoryStore;

// An element of the model's answer with a value of the wrong type.
Q7_DECLARE_ERROR(SummaryFormatError);

struct SummaryItem {
  QString content;  // trimmed, 1 to 200 units
  QString kind;     // one of the memory kind names
  std::optional<QString> subject;
  int importance = 3;  // 1 to 5

  friend bool operator==(const SummaryItem &, const SummaryItem &) = default;
};

class MemorySummarizer {
 public:
  static constexpr qsizetype kTranscriptLimit = 6000;
  static constexpr qsizetype kContentLimit = 200;
  static constexpr int kMaxItems = 3;
  // The most of the model's answer that is read.
  static constexpr qsizetype kMaxAnswerChars = 64 * 1024;

  MemorySummarizer(std::shared_ptr<LlmClient> client, std::shared_ptr<MemoryStore> store)
      : client_(std::move(client)), store_(std::move(store)) {}

  // The number of memories saved, 0 to 3. A failed model request gives 0;
  // only a SummaryFormatError of the answer escapes. The task holds the
  // client and the store, so the caller may drop the summariser and not wait.
  QCoro::Task<int> summarize(QList<ChatMessage> messages);

  static QString instruction();
  // "用户：" and "助手：" lines, the newest that fit in 6000 units.
  static QString buildTranscript(const QList<ChatMessage> &messages);
  // At most three items from the first "[" to the last "]"; throws
  // SummaryFormatError for a content, kind or subject that is not a text.
  static QList<SummaryItem> parseSummary(const QString &text);

 private:
  std::shared_ptr<LlmClient> client_;
  std::shared_ptr<MemoryStore> store_;
};

// After which runs a summary starts: not before the first, then only after
// gap more runs, and at most max times until reset.
class SummarySchedule {
 public:
  explicit SummarySchedule(int firstRun = 10, int gap = 8, int maxSummaries = 3)
      : firstRun_(firstRun), gap_(gap), maxSummaries_(maxSummaries) {}

  // Counts the run that just ended; true when a summary is to start now.
  bool tick();
  void reset();

 private:
  int firstRun_;
  int gap_;
  int maxSummaries_;
  int runs_ = 0;
  int runsAtLastSummary_ = 0;
  int summaries_ = 0;
};

}  // namespace q7
