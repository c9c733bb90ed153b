#pragma once

#include <QString>
#include <QStringView>

namespace q7 {

// What an errno value means for a file the user was told about, as a
// Chinese clause ("磁盘满了"); for a value without one, the system's text
// in brackets after a plain clause.
QString errnoClause(int error);

// The same clause with the failed call and the system's words in brackets
// after it: "磁盘满了（write: No space left on device）".
QString errnoClause(int error, QStringView call);

// Text a library or the system gave in its own words (Qt's errorString(),
// an exception's what()), kept only in brackets after a Chinese clause:
// "读的时候出错了（Permission denied）". Empty system text leaves the clause.
QString withSystemText(const QString &clause, const QString &systemText);

}  // namespace q7
