#pragma once
// What a path's text says about the file, without asking the disk.

#include <QString>
#include <QStringView>

#include <optional>

namespace q7 {

// The lower-cased text after the last "." of the whole path, even when that
// dot lies in a folder name; "" when there is none or the path ends with it.
QString extensionOf(const QString &path);

// The refusal for a path holding U+0000, which the system would cut short
// there and so reach another file ("a.txt\0.bak" opens "a.txt"); nothing
// for any other path. Every path a feature takes from outside passes here.
std::optional<QString> nulInPath(QStringView path);

// The longest name one folder entry can have, in bytes as the system
// encodes names (Linux's NAME_MAX; NTFS counts 255 UTF-16 units).
inline constexpr qsizetype kLongestName = 255;

// The refusal for a path with a name longer than kLongestName: no such file
// can exist, and none can be made. Nothing for any other path. `path` is
// "/"-separated (and "\\" too when `backslashSeparates`).
std::optional<QString> overlongName(QStringView path, bool backslashSeparates = false);

}  // namespace q7
