#include "core/code/code_language.h"

using namespace Qt::StringLiterals;

namespace q7 {

const QList<CodeLanguage> &allCodeLanguages() {
  static const QList<CodeLanguage> all{CodeLanguage::python, CodeLanguage::node, CodeLanguage::javascript};
  return all;
}

QString codeLanguageId(CodeLanguage language) {
  switch (language) {
    case CodeLanguage::python: return u"python"_s;
    case CodeLanguage::node: return u"node"_s;
    case CodeLanguage::javascript: return u"javascript"_s;
  }
  return {};
}

QString codeLanguageLabel(CodeLanguage language) {
  switch (language) {
    case CodeLanguage::python: return u"Python"_s;
    case CodeLanguage::node: return u"Node.js"_s;
    case CodeLanguage::javascript: return u"JavaScript"_s;
  }
  return {};
}

QString codeLanguageExtension(CodeLanguage language) {
  return language == CodeLanguage::python ? u".py"_s : u".js"_s;
}

std::optional<CodeLanguage> codeLanguageFromId(const QString &id) {
  for (CodeLanguage language : allCodeLanguages())
    if (codeLanguageId(language) == id) return language;
  return std::nullopt;
}

}  // namespace q7
