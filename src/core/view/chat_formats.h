#pragma once
// How the chat screen writes counts, durations and sizes.

#include <QString>

#include <chrono>

namespace q7::view {

// Token counts of the usage line: 999, 1.2k, 10.0k, 10k.
QString shortCount(qint64 n);
// A tool call's duration: 42ms, 0.1s, 10.0s, 13s (whole milliseconds, cut).
QString formatDuration(std::chrono::microseconds elapsed);
// An attachment's size: 512 B, 1.5 KB, 10 KB, 2.0 MB.
QString prettyBytes(qint64 n);
// A file's size in the file pane and on file cards: 512 B, 2 KB, 1.5 MB.
QString prettySize(qint64 n);

}  // namespace q7::view
