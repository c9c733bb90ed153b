#pragma once
// Hands a file to the program the desktop opens it with.

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/platform/platform_profile.h"
#include "core/platform/process_spawner.h"

namespace q7 {

// The detached start that opens path: explorer on Windows, xdg-open here,
// either with the path as its only argument.
SpawnRequest openWithSystemRequest(const QString &path, const PlatformProfile &profile);

// Starts the opener detached and does not wait for it; a failed start is
// thrown (SpawnError).
QCoro::Task<> openWithSystem(QString path, std::shared_ptr<ProcessSpawner> spawner = defaultProcessSpawner(),
                             const PlatformProfile *profile = &PlatformProfile::current());

}  // namespace q7
