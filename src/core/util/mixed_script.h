#pragma once
// Sentences made of pieces in Chinese and Latin script.

#include <QString>
#include <QStringList>

namespace q7 {

// Pieces of a sentence joined as Chinese text sets them: one blank where a
// Han character meets a Latin letter or digit (or two Latin words meet),
// none between two Han characters or beside punctuation. A name (a
// provider's, a skill's) goes into a sentence without stray blanks around
// it whatever script it is in. Each piece is trimmed; empty ones drop out.
QString joinMixedScript(const QStringList &pieces);

}  // namespace q7
