#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace q7 {

// In look-up order.
enum class CodeLanguage { python, node, javascript };

const QList<CodeLanguage> &allCodeLanguages();
QString codeLanguageId(CodeLanguage language);
// Shown to the model and the user.
QString codeLanguageLabel(CodeLanguage language);
// Of the script file, with the dot.
QString codeLanguageExtension(CodeLanguage language);
// Exact, case-sensitive match of the id; no trimming.
std::optional<CodeLanguage> codeLanguageFromId(const QString &id);

}  // namespace q7
