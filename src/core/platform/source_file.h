#pragma once
// A file the model names as input to read whole (a clip to copy, say),
// opened once and read only through what was opened. A name is only true
// at the instant it is looked up: a file judged by stat can be a named pipe
// (an open that waits for ever), a link to /dev/zero (a read that never
// ends) or a link into /proc by the time it is opened. POSIX only; touches
// the disk and belongs on a worker thread.

#include <QString>

#include "core/platform/plain_files.h"

namespace q7 {

// Opens `realPath`, a path whose links were followed a moment ago
// (realizePath), for reading. Nothing on the way is followed now: a link
// anywhere in it means the path changed since, and is Problem::missing. The
// open never waits (a pipe is judged, not read); only a regular file is
// taken, and never one of the system's process, kernel or device trees
// (procfs, sysfs and their kind), whatever name reached it: those are
// Problem::notRegular.
OpenedFile openSourceFile(const QString &realPath);

}  // namespace q7
