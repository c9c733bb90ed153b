#pragma once

#include <QString>

namespace q7 {

// The effective user's id as text (POSIX); empty where there is none.
QString currentUserId();

// Running as the super-user: some peers refuse to start there unless told
// (Chromium without "--no-sandbox").
bool runningAsSuperUser();

}  // namespace q7
