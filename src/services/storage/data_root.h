#pragma once
// Picks where Q7 keeps its data, once, before anything else runs: the
// "userdata" folder beside the executable when it can be written (the whole
// installation then travels together), else the desktop's per-user folders.
// On Windows the folder is made when missing; elsewhere only a folder the
// user made counts, so a program started from a build folder or a shared
// installation keeps its data in the per-user folders.
//
// `installPortableDataRoot` (`services/storage/data_root`) runs first at
// start-up: when a "userdata" folder beside the executable exists and can be
// written (a probe file of a name of its own proves it, so starts at once never
// remove each other's probe and end up in different folders), a
// `PortableFolderProvider` replaces the platform's `FolderProvider`
// (`folderProvider()`: the support folder, ~/.local/share/Q7, and the temporary
// folder) and the preferences layer loads that folder's file; otherwise the
// platform folders stay and the preferences file lies in ~/.config/Q7. Only
// Windows creates "userdata": here the program often runs from a build or
// shared folder, so only a folder the user made counts. Ask `folderProvider()`
// for the data folder; never compute it.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace q7 {

inline constexpr char16_t kPortableFolderName[] = u"userdata";
inline constexpr char16_t kWriteProbeName[] = u".q7-write-probe";

// Makes "userdata" inside folder (parents too; on Windows only, elsewhere it
// must exist already and is narrowed to its owner), proves it writable with
// a probe file of its own name (kWriteProbeName and a unique end) that is
// removed again, and gives its path; nothing when it
// is missing (outside Windows), and nothing with a debug line when any step
// fails.
QCoro::Task<std::optional<QString>> tryPreparePortableRoot(QString folder);

// True when portable mode is in force: the folder provider answers the
// portable folder and the preferences layer will load the file there.
// executableFolder is the running program's folder unless given.
QCoro::Task<bool> installPortableDataRoot(std::optional<QString> executableFolder = std::nullopt);

}  // namespace q7
