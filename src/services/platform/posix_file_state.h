#pragma once
// A stat answer as the file tools compare it.

#include <sys/stat.h>

#include "core/platform/plain_files.h"

namespace q7 {

FileState stateFrom(const struct stat &info);

// openRegularFile for `name` inside the folder open as `folder` (or
// AT_FDCWD), with more open flags (O_NOFOLLOW).
OpenedFile openRegularFileAt(int folder, const char *name, int flags);
// The two halves of it: what a failed open's errno means, and a descriptor
// opened with O_NONBLOCK taken as a regular file (closed otherwise).
OpenedFile refusedOpening(int error);
OpenedFile regularFileFrom(int fd);

}  // namespace q7
