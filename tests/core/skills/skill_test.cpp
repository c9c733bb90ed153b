/*
 * Runs the parser for skill files over a table of texts. A text opens with "---", holds "key:
 * value" lines up to the next line that starts with "---", and continues as the body. Faults are
 * looked for in a fixed order: opening, closing, name, description. The first one found is the one
 * reported.
 */
#include "core/skills/skill.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The messages are compared whole, so a change of wording in the parser has to be made here as
// well.
const QString kNoOpening = u"开头没有 --- frontmatter"_s;
const QString kNotClosed = u"frontmatter 没有闭合（缺第二行 ---）"_s;
const QString kNoName = u"frontmatter 里缺 name"_s;
const QString kNoDescription = u"frontmatter 里缺 description"_s;

TEST(Skill, ParsesHeaderAndBodyOrNamesTheFault) {
  struct Case {
    const char *name;
    QString text;
    std::optional<Skill> skill;
    std::optional<QString> error;
  };
  // Closing takes just three hyphens, so "----" leaves "-" at the start of the body and "---
  // extra" leaves "extra". Quotes are removed only as a matching pair, and "" then counts as a
  // missing name. A value may contain colons because the first one splits. Blanks trimmed from a
  // body include U+FEFF, yet the same character before the opening line makes the text invalid.
  const std::vector<Case> cases = {
      {"plain", u"---\nname: pdf\ndescription: 读 PDF\n---\n\n# 正文\n\n"_s, Skill{u"pdf"_s, u"读 PDF"_s, u"# 正文"_s}, {}},
      {"CR LF", u"---\r\nname: pdf\r\ndescription: 读 PDF\r\n---\r\n正文\r\n第二行"_s,
       Skill{u"pdf"_s, u"读 PDF"_s, u"正文\n第二行"_s}, {}},
      {"lone CR stays", u"---\nname: a\ndescription: b\n---\nx\ry"_s, Skill{u"a"_s, u"b"_s, u"x\ry"_s}, {}},
      {"empty header", u"---\n---\nText"_s, {}, kNoName},
      {"leading blank line", u"\n---\nname: a\ndescription: b\n---\n"_s, {}, kNoOpening},
      {"leading spaces", u"  ---\nname: a\ndescription: b\n---\n"_s, {}, kNoOpening},
      {"byte-order mark", u"\uFEFF---\nname: a\ndescription: b\n---\n"_s, {}, kNoOpening},
      {"not closed", u"---\nname: a\ndescription: b\n"_s, {}, kNotClosed},
      {"closing hyphens must start a line", u"---name: a\ndescription: b ---"_s, {}, kNotClosed},
      {"single quotes", u"---\nname: 'pdf'\ndescription: \"读\"\n---"_s, Skill{u"pdf"_s, u"读"_s, u""_s}, {}},
      {"one quote stays", u"---\nname: \"pdf\ndescription: d\n---"_s, Skill{u"\"pdf"_s, u"d"_s, u""_s}, {}},
      {"two quotes give an empty name", u"---\nname: \"\"\ndescription: d\n---"_s, {}, kNoName},
      {"mixed quotes stay", u"---\nname: 'a\"\ndescription: d\n---"_s, Skill{u"'a\""_s, u"d"_s, u""_s}, {}},
      {"first colon splits", u"---\nname: a\ndescription: a: b\n---"_s, Skill{u"a"_s, u"a: b"_s, u""_s}, {}},
      {"keys are case-sensitive", u"---\nName: x\ndescription: d\n---"_s, {}, kNoName},
      {"skipped lines", u"---\n: x\n# name: y\nno colon\nname: a\ndescription: d\n---"_s, Skill{u"a"_s, u"d"_s, u""_s}, {}},
      {"later key wins", u"---\nname: a\nname: b\ndescription: d\n---"_s, Skill{u"b"_s, u"d"_s, u""_s}, {}},
      {"name before description", u"---\nfoo: bar\n---"_s, {}, kNoName},
      {"no description", u"---\nname: a\ndescription:   \n---"_s, {}, kNoDescription},
      {"rest of the closing line starts the body", u"---\nname: a\ndescription: b\n--- extra\nBody"_s,
       Skill{u"a"_s, u"b"_s, u"extra\nBody"_s}, {}},
      {"four hyphens close too", u"---\nname: a\ndescription: b\n----\nBody"_s, Skill{u"a"_s, u"b"_s, u"-\nBody"_s}, {}},
      {"opening line's rest is header", u"--- name: a\ndescription: b\n---"_s, Skill{u"a"_s, u"b"_s, u""_s}, {}},
      {"unicode blanks trimmed", u"---\n\u3000name:\u00A0a\u3000\ndescription: b\n---\n\u2028body\uFEFF"_s,
       Skill{u"a"_s, u"b"_s, u"body"_s}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SkillParseResult result = Skill::parseDetailed(c.text);
    EXPECT_EQ(result.skill, c.skill);
    EXPECT_EQ(result.error, c.error);
    // The two flags must differ: a result holds either a skill or an error, not both and not
    // neither.
    EXPECT_NE(result.skill.has_value(), result.error.has_value());
    // parse() gives the same skill and leaves out the reason for a failure.
    EXPECT_EQ(Skill::parse(c.text), c.skill);
  }
}

}  // namespace
}  // namespace q7
