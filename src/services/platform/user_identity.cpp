/*
 * Answers from the effective user id, so a set-uid program counts as the user whose rights it runs
 * with.
 */
#include "services/platform/user_identity.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace q7 {

QString currentUserId() {
#ifdef Q_OS_WIN
  return {};
#else
  return QString::number(::geteuid());
#endif
}

bool runningAsSuperUser() {
#ifdef Q_OS_WIN
  return false;
#else
  return ::geteuid() == 0;
#endif
}

}  // namespace q7
