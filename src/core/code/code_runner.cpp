/*
 * Fallbacks for a runner without background commands: starting, reading or stopping one throws a
 * CodeException, while listing gives an empty list and restoring and updates finish at once.
 */
#include "core/code/code_runner.h"

using namespace Qt::StringLiterals;

namespace q7 {

bool CodeRunner::canRunCode() const { return !availableLanguages().isEmpty(); }

std::optional<QString> CodeRunner::unavailableReason() const { return u"这个平台上还不能跑代码。"_s; }

QCoro::Task<BackgroundTask> CodeRunner::startBackground(CommandRequest) {
  throw CodeException(u"这台设备不支持后台跑命令。"_s);
  // Never reached, but a body without a co_return is no coroutine: the exception would leave the
  // call itself instead of travelling in the returned task.
  co_return BackgroundTask{};
}

QCoro::Task<BackgroundTask> CodeRunner::readBackground(QString id, bool) {
  throw CodeException(u"没有这个后台任务："_s + id);
  co_return BackgroundTask{};
}

QCoro::Task<BackgroundTask> CodeRunner::stopBackground(QString id) {
  throw CodeException(u"没有这个后台任务："_s + id);
  co_return BackgroundTask{};
}

QCoro::Task<QList<BackgroundTask>> CodeRunner::listBackground() { co_return QList<BackgroundTask>{}; }

QCoro::Task<> CodeRunner::restoreBackground() { co_return; }

QCoro::AsyncGenerator<BackgroundTask> CodeRunner::backgroundUpdates(StopToken) { co_return; }

}  // namespace q7
