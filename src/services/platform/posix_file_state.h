#pragma once
// A stat answer as the file tools compare it.

#include <sys/stat.h>

#include "core/platform/plain_files.h"

namespace q7 {

FileState stateFrom(const struct stat &info);

// openRegularFile for `name` inside the folder open as `folder` (or
// AT_FDCWD), with more open flags (O_NOFOLLOW).
OpenedFile openRegularFileAt(int folder, const char *name, int flags);

}  // namespace q7
