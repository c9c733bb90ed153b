#pragma once
// Whatever the model and the user read of a failure is in the product's voice:
// the system's or a library's own words (an errno's text, Qt's `errorString()`,
// an exception's `what()`) appear only in brackets behind a Chinese clause,
// through `errnoClause(error, call)` for errno values and
// `withSystemText(clause, text)` for other texts (`core/util/errno_clause.h`).
// The platform layers build their reasons that way (atomic writes, opened
// files, backups, the process spawner: "程序或工作目录不存在（No such file or
// directory）"), so the tools pass them on as they are. A tool that throws
// reaches the model through the registry as "没做成：" and `exceptionClause`: a
// `Q7Error`'s own message, anything else "出了意外的错误" with its description in
// brackets. `ErrorTexts` drives the file tools into missing files, folders,
// files under files, immutable files and folders, a full and a read-only tmpfs,
// and checks each answer opens in Chinese with no two English words outside
// brackets and quoted names.

#include <QString>
#include <QStringView>

namespace q7 {

// The system's text for an errno value ("No such file or directory"); safe
// on any thread, unlike strerror.
QString errnoText(int error);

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
