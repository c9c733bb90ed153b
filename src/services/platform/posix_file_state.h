#pragma once
// A stat answer as the file tools compare it.

#include <sys/stat.h>

#include "core/platform/plain_files.h"

namespace q7 {

FileState stateFrom(const struct stat &info);

}  // namespace q7
