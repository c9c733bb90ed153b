/*
 * Parses the text of a skill file: the header between two --- marks gives name and description,
 * and the rest is the body. The first check that fails decides the error text, and parse drops
 * that text and keeps just the skill.
 */
#include "core/skills/skill.h"

#include <QStringList>

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

SkillParseResult failure(QString error) { return {std::nullopt, std::move(error)}; }

QString unquote(const QString &value) {
  if (value.size() >= 2) {
    for (QChar quote : {QChar(u'"'), QChar(u'\'')})
      if (value.startsWith(quote) && value.endsWith(quote)) return value.mid(1, value.size() - 2);
  }
  return value;
}

}  // namespace

SkillParseResult Skill::parseDetailed(const QString &raw) {
  QString text = raw;
  text.replace(u"\r\n"_s, u"\n"_s);
  if (!text.startsWith(u"---"_s)) return failure(u"开头没有 --- frontmatter"_s);
  // The search starts behind the opening dashes. In "---\nname: a\ndescription: b\n---\nBody"
  // close is 26, the line break before the second mark, and the body is read from 30.
  const qsizetype close = text.indexOf(u"\n---"_s, 3);
  if (close < 0) return failure(u"frontmatter 没有闭合（缺第二行 ---）"_s);

  const QString header = text.mid(3, close - 3);
  QString name;
  QString description;
  for (const QString &rawLine : header.split(u'\n')) {
    const QString line = trim(rawLine);
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const qsizetype colon = line.indexOf(u':');
    // Lines without a key are skipped; later colons stay in the value.
    if (colon <= 0) continue;
    const QString key = trim(QStringView(line).left(colon));
    const QString value = unquote(trim(QStringView(line).mid(colon + 1)));
    if (key == u"name"_s) name = value;
    else if (key == u"description"_s) description = value;
  }
  if (name.isEmpty()) return failure(u"frontmatter 里缺 name"_s);
  if (description.isEmpty()) return failure(u"frontmatter 里缺 description"_s);
  return {Skill{name, description, trim(QStringView(text).mid(close + 4))}, std::nullopt};
}

std::optional<Skill> Skill::parse(const QString &text) { return parseDetailed(text).skill; }

}  // namespace q7
