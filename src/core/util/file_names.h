#pragma once
// What a path's text says about the file, without asking the disk.

#include <QString>

namespace q7 {

// The lower-cased text after the last "." of the whole path, even when that
// dot lies in a folder name; "" when there is none or the path ends with it.
QString extensionOf(const QString &path);

}  // namespace q7
