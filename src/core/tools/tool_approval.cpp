/*
 * Words what the model is told after the user was asked to approve a call or answer a question.
 * Each outcome gets its own text, so the model can tell a refusal from a timeout or from having
 * nobody to ask.
 */
#include "core/tools/tool_approval.h"

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {
// Text of white space alone counts as absent, so no empty quotation lands in a message.
std::optional<QString> nonBlank(const std::optional<QString> &text) {
  if (!text) return std::nullopt;
  QString trimmed = trim(*text);
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}
}  // namespace

QString approvalRefusalText(const ToolApprovalDecision &decision) {
  switch (decision.outcome) {
    case ApprovalOutcome::approved:
      return {};
    case ApprovalOutcome::denied: {
      QString text = u"用户拒绝了这次操作，没有执行。"_s;
      if (auto note = nonBlank(decision.note)) text += u"用户说："_s + *note + u"。"_s;
      return text + u"不要重试同一个操作——换个做法，或者直接问用户想怎么办。"_s;
    }
    case ApprovalOutcome::timedOut:
      return u"等用户确认超时了，这次操作没有执行。不要重试同一个操作，先跟用户说一声。"_s;
    case ApprovalOutcome::unavailable:
      return u"这个操作需要用户确认，但现在没有确认的界面，所以没有执行。如实告诉用户：这个操作他这会儿确认不了。"_s;
  }
  return {};
}

Json UserQuestionOption::toJson() const {
  Json object = Json::object();
  object["label"] = toStd(label);
  if (description) object["description"] = toStd(*description);
  return object;
}

// The order decides: dismissal hides everything else, and the user's own words hide the selected
// options. Without either, "A" and "C" are joined as "A、C".
QString UserAnswer::toModelText() const {
  if (dismissed) {
    QString text = u"用户没有回答这个问题就关掉了"_s;
    if (auto why = nonBlank(note)) text += u"（"_s + *why + u"）"_s;
    return text + u"。不要反复追问同一句；要么换个更小的问法，要么先按最保守的做法继续，并跟用户说清楚你按什么假设做的。"_s;
  }
  if (auto custom = nonBlank(customText)) return u"用户没有点选项，自己写了："_s + *custom;
  if (selected.isEmpty()) return u"用户没有做出选择。先别猜，把这个问题留给用户。"_s;
  return u"用户选了："_s + selected.join(u"、"_s);
}

}  // namespace q7
