/*
 * Carries out the steps of a start that precede the window: settling and claiming the data folder,
 * reading the stored theme, and booting the runtime. The portable root has to be installed first,
 * because the preferences and the support folder are looked up after it.
 */
#include "services/app/app_start.h"

#include <QDebug>

#include "core/util/errors.h"
#include "services/logs/error_log.h"
#include "services/storage/data_root.h"
#include "services/storage/folder_provider.h"
#include "services/storage/preferences.h"
#include "services/storage/settings_store.h"

namespace q7 {

using namespace Qt::StringLiterals;

QCoro::Task<InstanceClaim> prepareDataFolder() {
  auto installing = installPortableDataRoot();
  co_await installing;
  // Started now, read on a worker while the claim is made: the portable
  // folder, if any, has put its store in place.
  auto preferences = Preferences::instance();
  auto claiming = claimDataFolder(folderProvider()->supportFolder());
  InstanceClaim claim = co_await claiming;
  // Awaited before the outcome is looked at, so the preferences have finished loading whether or
  // not the claim succeeded.
  co_await preferences;
  if (claim.outcome != InstanceClaim::Outcome::ours) co_return claim;
  // A log that cannot be installed does not stop the start; the claim is returned all the same.
  try {
    installErrorLogging(folderProvider()->supportFolder());
  } catch (...) {
    qDebug().noquote() << u"错误日志没装上："_s + describeException(std::current_exception());
  }
  co_return claim;
}

QCoro::Task<QString> storedThemeMode() {
  std::shared_ptr<Preferences> preferences = co_await Preferences::instance();
  co_return SettingsStore(std::move(preferences)).themeModeId();
}

QCoro::Task<std::shared_ptr<Q7Runtime>> bootForStart(BootOptions options) {
  std::exception_ptr failure;
  try {
    auto booting = Q7Runtime::boot(std::move(options));
    std::shared_ptr<Q7Runtime> runtime = co_await booting;
    co_return runtime;
  } catch (...) {
    failure = std::current_exception();
  }
  qDebug().noquote() << u"Q7 启动失败："_s + describeException(failure);
  if (const QString stack = exceptionStack(failure); !stack.isEmpty()) qDebug().noquote() << stack;
  // Rethrows the stored exception, so the caller can still catch it by its own type.
  std::rethrow_exception(failure);
}

}  // namespace q7
