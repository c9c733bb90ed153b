#pragma once
// Whether the chat goes on by itself after a run that stopped before its
// task was done, and how a run's progress is measured for that.

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include "core/models/chat_message.h"

namespace q7 {

class Clock;

// Tools that change something outside the conversation. Every browser tool
// counts, also those that only look.
bool isMutatingTool(const QString &name);

// True unless the text carries the failure prefix of tool results.
bool isSuccessfulToolText(const QString &content);

struct RoundProgress {
  int toolResults = 0;
  int successes = 0;
  int mutatingSuccesses = 0;
  bool listAdvanced = true;
  int repeatedFailures = 0;  // trailing streak of failures of the same action

  // From a run's new messages.
  static RoundProgress fromMessages(const QList<ChatMessage> &messages);
  RoundProgress withListAdvanced(bool flag) const {
    RoundProgress copy = *this;
    copy.listAdvanced = flag;
    return copy;
  }

  friend bool operator==(const RoundProgress &, const RoundProgress &) = default;
};

class AutoContinuePolicy {
 public:
  static constexpr std::chrono::minutes kWindow{30};
  static constexpr qint64 kTokenCap = 300000;

  // The process clock unless one is given.
  explicit AutoContinuePolicy(Clock *clock = nullptr) : clock_(clock) {}

  int maxRounds = 1;  // 6 with automatic approval on, else 1

  // Only after a run that hit its turn limit; counts a continuation when true.
  bool shouldContinue(const QString &stopReason, const RoundProgress &progress);
  // For a run whose task verdict is not complete, whatever its stop reason.
  bool shouldContinueIncomplete(const RoundProgress &progress);
  void noteUsage(qint64 tokens) {
    if (tokens > 0) tokens_ += tokens;
  }
  // The user started something new: counts from zero, window from now.
  void reset();

  int rounds() const { return rounds_; }
  qint64 tokens() const { return tokens_; }
  std::optional<qint64> windowStart() const { return windowStart_; }  // microseconds since the epoch

 private:
  qint64 now() const;

  Clock *clock_;
  int rounds_ = 0;
  qint64 tokens_ = 0;
  std::optional<qint64> windowStart_;
};

// The user message sent in the user's place: "继续", with the goal (one
// line, at most 200 units) when there is one.
QString autoContinueMessage(const std::optional<QString> &goal);

}  // namespace q7
