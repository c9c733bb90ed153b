/*
 * Chooses the desktop's opener for the platform and launches it with the path. Building the
 * request apart from starting it lets the choice be checked without launching anything.
 */
#include "services/intake/open_with_system.h"

using namespace Qt::StringLiterals;

namespace q7 {

SpawnRequest openWithSystemRequest(const QString &path, const PlatformProfile &profile) {
  SpawnRequest request;
  request.program = profile.kind() == PlatformProfile::Kind::windows ? u"explorer"_s : u"xdg-open"_s;
  request.arguments = {path};
  return request;
}

QCoro::Task<> openWithSystem(QString path, std::shared_ptr<ProcessSpawner> spawner, const PlatformProfile *profile) {
  spawner->startDetached(openWithSystemRequest(path, *profile));
  co_return;
}

}  // namespace q7
