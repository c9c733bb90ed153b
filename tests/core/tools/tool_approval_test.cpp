/*
 * Checks the sentences the model gets when an approval is refused or a question to the user ends,
 * and the JSON of a single answer option. The two text tests walk a table and compare whole
 * strings, so one changed comma fails them. The option test compares compact JSON text, which
 * fixes the key order too.
 */
#include "core/tools/tool_approval.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(Approval, RefusalTexts) {
  struct Case {
    ApprovalOutcome outcome;
    std::optional<QString> note;
    QString text;
  } cases[] = {
      {ApprovalOutcome::approved, std::nullopt, u""_s},
      {ApprovalOutcome::denied, u"  别删  "_s,
       u"用户拒绝了这次操作，没有执行。用户说：别删。不要重试同一个操作——换个做法，或者直接问用户想怎么办。"_s},
      {ApprovalOutcome::denied, u"   "_s, u"用户拒绝了这次操作，没有执行。不要重试同一个操作——换个做法，或者直接问用户想怎么办。"_s},
      {ApprovalOutcome::denied, std::nullopt,
       u"用户拒绝了这次操作，没有执行。不要重试同一个操作——换个做法，或者直接问用户想怎么办。"_s},
      {ApprovalOutcome::timedOut, std::nullopt, u"等用户确认超时了，这次操作没有执行。不要重试同一个操作，先跟用户说一声。"_s},
      {ApprovalOutcome::unavailable, std::nullopt,
       u"这个操作需要用户确认，但现在没有确认的界面，所以没有执行。如实告诉用户：这个操作他这会儿确认不了。"_s},
  };
  // Approval gives an empty text. A note is trimmed before it is quoted, so "  别删  " comes out as
  // 别删, and a blank note gives the same text as no note.
  for (const auto &c : cases) EXPECT_EQ(approvalRefusalText({c.outcome, c.note, false, false}), c.text);
}

TEST(Approval, AnswerTexts) {
  struct Case {
    UserAnswer answer;
    QString text;
  } cases[] = {
      {{{u"A"_s}, std::nullopt, true, std::nullopt},
       u"用户没有回答这个问题就关掉了。不要反复追问同一句；要么换个更小的问法，要么先按最保守的做法继续，并跟用户说清楚你按什么假设做的。"_s},
      {{{}, std::nullopt, true, u" 超时 "_s},
       u"用户没有回答这个问题就关掉了（超时）。不要反复追问同一句；要么换个更小的问法，要么先按最保守的做法继续，并跟用户说清楚你按什么假设做的。"_s},
      {{{u"A"_s}, u"  周三  "_s, false, std::nullopt}, u"用户没有点选项，自己写了：周三"_s},
      {{{}, u"  "_s, false, std::nullopt}, u"用户没有做出选择。先别猜，把这个问题留给用户。"_s},
      {{{u"A"_s, u"B"_s}, std::nullopt, false, std::nullopt}, u"用户选了：A、B"_s},
  };
  // The order of the checks shows in the rows: an answer closed by the user ignores its selected
  // A, and a written 周三 wins over the selected A. Blank writing counts as none.
  for (const auto &c : cases) EXPECT_EQ(c.answer.toModelText(), c.text);
}

TEST(Approval, OptionJsonOmitsMissingDescription) {
  EXPECT_EQ(jsonText(UserQuestionOption{u"是"_s, std::nullopt}.toJson()), uR"({"label":"是"})"_s);
  EXPECT_EQ(jsonText(UserQuestionOption{u"是"_s, u"说明"_s}.toJson()), uR"({"label":"是","description":"说明"})"_s);
}

}  // namespace
}  // namespace q7
