/*
 * Maps each language to its id, label and script extension through one table, and an id back to
 * its language by searching that table.
 */
#include "core/code/code_language.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {
struct LanguageRow {
  CodeLanguage language;
  QString id, label, extension;
};

const QList<LanguageRow> &table() {
  static const QList<LanguageRow> rows{
      {CodeLanguage::python, u"python"_s, u"Python"_s, u".py"_s},
      {CodeLanguage::node, u"node"_s, u"Node.js"_s, u".js"_s},
      {CodeLanguage::javascript, u"javascript"_s, u"JavaScript"_s, u".js"_s},
  };
  return rows;
}

// The enumerator's value is the row index, so the rows must keep the declaration order of
// CodeLanguage.
const LanguageRow &row(CodeLanguage language) { return table()[static_cast<qsizetype>(language)]; }
}  // namespace

const QList<CodeLanguage> &allCodeLanguages() {
  // Listed apart from the table, so a new language has to be added here as well.
  static const QList<CodeLanguage> all{CodeLanguage::python, CodeLanguage::node, CodeLanguage::javascript};
  return all;
}

QString codeLanguageId(CodeLanguage language) { return row(language).id; }
QString codeLanguageLabel(CodeLanguage language) { return row(language).label; }
QString codeLanguageExtension(CodeLanguage language) { return row(language).extension; }

std::optional<CodeLanguage> codeLanguageFromId(const QString &id) {
  for (const LanguageRow &entry : table())
    if (entry.id == id) return entry.language;
  return std::nullopt;
}

}  // namespace q7
