#pragma once

#include <QLocalServer>
#include <QString>

namespace q7 {

// Makes server listen at path only when nothing is there yet: the bind
// itself refuses a name in use, so a file another process made at path
// (live or left over) is never replaced. Whether it listens.
bool listenAtFreshPath(QLocalServer &server, const QString &path);

}  // namespace q7
