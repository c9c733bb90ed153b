#pragma once

#include <QString>

#include <map>

namespace q7 {

enum class KnownFolder { desktop, documents, downloads };

inline constexpr KnownFolder kKnownFolders[] = {KnownFolder::desktop, KnownFolder::documents, KnownFolder::downloads};

// Absolute folder per known folder; a folder that was not found is absent.
using KnownFolderMap = std::map<KnownFolder, QString>;

}  // namespace q7
