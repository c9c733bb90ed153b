/*
 * Reduces tool calls to comparable keys and keeps the counters that decide when an unattended run
 * must end. argsKeyOf turns arguments into one canonical JSON text, and endTurn counts failures
 * under the key built from it, raising first a reminder and later a stuck verdict. checkStop only
 * reads what beginTurn and endTurn have booked, so a finished round must be booked before it is
 * asked.
 */
#include "core/agent/unattended_state.h"

#include <algorithm>
#include <vector>

#include "core/agent/short_form.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kTextLimit = 200;
constexpr int kMaxDepth = 3;

Json normalizedText(const QString &text) { return toStd(shortForm(text, kTextLimit)); }

}  // namespace

Json UnattendedToolAttempt::normalize(const Json &value, int depth) {
  if (value.is_null() || value.is_boolean() || value.is_number()) return value;
  if (value.is_string()) return normalizedText(fromStd(value.get_ref<const std::string &>()));
  // Tested after the scalars, so those survive at any depth. With the arguments at depth 0, an
  // object or array at depth 4 is replaced, while a number there stays.
  if (depth > kMaxDepth) return toStd(u"…"_s);
  if (value.is_object()) {
    std::vector<std::pair<QString, const Json *>> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(fromStd(it.key()), &it.value());
    std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return codeUnitLess(a.first, b.first); });
    Json out = Json::object();
    for (const auto &[key, member] : members) out[toStd(key)] = normalize(*member, depth + 1);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json &element : value) out.push_back(normalize(element, depth + 1));
    return out;
  }
  return normalizedText(jsonText(value));
}

QString UnattendedToolAttempt::argsKeyOf(const Json &arguments) { return jsonText(normalize(arguments, 0)); }

std::chrono::microseconds UnattendedState::elapsed(qint64 now) const {
  return std::chrono::microseconds(std::max<qint64>(0, now - startedAt_));
}

void UnattendedState::endTurn(const QList<UnattendedToolAttempt> &attempts, qint64 completionTokens,
                              qint64 promptTokens) {
  promptTokens_ += promptTokens;
  completionTokens_ += completionTokens;
  bool anySuccess = false;
  for (const UnattendedToolAttempt &attempt : attempts) {
    const QString key = attempt.key();
    // One success wipes the key's count and lets it be reminded about again: three failures, a
    // success and two failures leave a count of 2. The standing reminder goes only if it was about
    // this key.
    if (attempt.ok) {
      failures_.remove(key);
      nudged_.remove(key);
      if (nudgeKey_ == key) {
        nudge_.reset();
        nudgeKey_.reset();
      }
      anySuccess = true;
      continue;
    }
    const int count = ++failures_[key];
    if (count >= kNudgeAfterFailures && !nudged_.contains(key)) {
      nudged_.insert(key);
      nudgeKey_ = key;
      nudge_ = u"你在 `"_s + key + u"` 上已经连续失败 "_s + QString::number(kNudgeAfterFailures) +
               u" 次，换一种做法，别原样重试"_s;
    }
    // The first verdict is kept and no later success clears it.
    if (count >= kStuckAfterFailures && !stuckStop_) {
      stuckStop_ = UnattendedStop{UnattendedStopReason::stuck,
                                  u"同一件事（"_s + key + u"）连续失败 "_s +
                                      QString::number(kStuckAfterFailures) + u" 次，判定卡住"_s};
    }
  }
  // A round without tool calls has no success either, so it counts as barren too.
  if (anySuccess) {
    roundsWithoutSuccess_ = 0;
  } else if (++roundsWithoutSuccess_ >= kStuckAfterBarrenRounds && !stuckStop_) {
    stuckStop_ = UnattendedStop{UnattendedStopReason::stuck,
                                u"连续 %1 轮没有一次工具调用成功，判定卡住"_s.arg(kStuckAfterBarrenRounds)};
  }
}

std::optional<UnattendedStop> UnattendedState::checkStop(qint64 now) const {
  if (stuckStop_) return stuckStop_;
  if (elapsed(now) >= budget_.wallTime)
    return UnattendedStop{UnattendedStopReason::budgetTime, u"跑满 %1，到时间了"_s.arg(wallText(budget_.wallTime))};
  if (promptTokens_ + completionTokens_ >= budget_.tokens)
    return UnattendedStop{UnattendedStopReason::budgetTokens, u"token 花超了预算，停下来"_s};
  if (turns_ >= budget_.turns)
    return UnattendedStop{UnattendedStopReason::budgetTurns, u"跑满 %1 轮了"_s.arg(budget_.turns)};
  return std::nullopt;
}

}  // namespace q7
