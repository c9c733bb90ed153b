/*
 * Hands QML copies of the runtime's state as plain maps, lists and texts, and runs its
 * asynchronous operations as tasks. A page reads the getters, which ask the runtime afresh, and
 * reads again when changed() fires: around connecting, after a login, logout or browser reload,
 * and after the project skills are refreshed. The coroutines hold their own share of the runtime
 * across a suspension and check that this object still exists before they touch it.
 */
#include "providers/runtime_state.h"

#include <QPointer>

#include "core/browser/browser_model.h"
#include "providers/state_values.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

QVariantMap answer(bool ok, const QString &text) { return {{u"ok"_s, ok}, {u"text"_s, text}}; }

}  // namespace

RuntimeState::RuntimeState(std::shared_ptr<Q7Runtime> runtime, QObject *parent)
    : QObject(parent), runtime_(std::move(runtime)) {}

QString RuntimeState::supportDir() const { return runtime_->supportDir(); }

QVariantMap RuntimeState::mcpErrors() const {
  QVariantMap map;
  for (auto it = runtime_->mcpErrors().begin(); it != runtime_->mcpErrors().end(); ++it) map.insert(it.key(), it.value());
  return map;
}

QVariantList RuntimeState::mcpConnections() const {
  QVariantList list;
  for (const McpServerConnection &connection : runtime_->mcpConnections())
    list.append(QVariantMap{{u"name"_s, connection.config.name}, {u"tools"_s, int(connection.tools.size())}});
  return list;
}

// An empty text stands for no error.
QString RuntimeState::jianyingError() const { return runtime_->jianyingError().value_or(QString()); }

QVariantList RuntimeState::projectSkillFailures() const {
  return toVariantList<ProjectSkillFailureValue>(runtime_->projectSkillFailures());
}

void RuntimeState::refreshProjectSkills() {
  runtime_->refreshProjectSkills();
  Q_EMIT changed();
}

QCoro::Task<> RuntimeState::ensureMcpReadyAsync(bool force) {
  QPointer<RuntimeState> self(this);
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  // A count, not a flag, because calls can overlap: two of them give 1, then 2, then 1 when the
  // first ends, and mcpBusy() stays true until it is 0 again.
  ++mcpBusy_;
  Q_EMIT changed();
  auto connecting = runtime->ensureMcpReady(force);
  co_await connecting;
  // The object may have been destroyed during the wait, and its counter with it.
  if (!self) co_return;
  --mcpBusy_;
  Q_EMIT changed();
}

namespace {

// Turns the outcome of a call into {ok, text}, so an exception reaches QML as a failure text. The
// callable is taken by value and so lives in this coroutine's frame to the end; a reference would
// dangle once the caller has returned.
template <typename Call>
QCoro::Task<QVariantMap> textAnswer(QPointer<RuntimeState> self, Call call) {
  QVariantMap result;
  try {
    auto running = call();
    QString text = co_await running;
    result = answer(true, text);
  } catch (...) {
    result = answer(false, failureText(std::current_exception()));
  }
  if (self) Q_EMIT self->changed();
  co_return result;
}

}  // namespace

QCoro::Task<QVariantMap> RuntimeState::browserLoginAsync() {
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  return textAnswer(QPointer(this), [runtime] { return runtime->browserLogin(); });
}

QCoro::Task<QVariantMap> RuntimeState::browserFinishLoginAsync() {
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  return textAnswer(QPointer(this), [runtime] { return runtime->browserFinishLogin(); });
}

QCoro::Task<QVariantMap> RuntimeState::browserLogoutAsync() {
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  return textAnswer(QPointer(this), [runtime] { return runtime->browserLogout(); });
}

QCoro::Task<QVariantMap> RuntimeState::reloadBrowserAsync() {
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  // This lambda is a coroutine itself and reads the captured runtime through its closure, which
  // textAnswer keeps until the reload is done. Success answers with an empty text.
  return textAnswer(QPointer(this), [runtime]() -> QCoro::Task<QString> {
    auto reloading = runtime->reloadBrowser();
    co_await reloading;
    co_return QString();
  });
}

QCoro::Task<QVariantMap> RuntimeState::browserStatusAsync() {
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  try {
    // Nothing of this object is touched after the wait, and changed() is not emitted, since asking
    // alters nothing here.
    auto asking = runtime->browserStatus();
    const BrowserSessionStatus status = co_await asking;
    co_return QVariantMap{
        {u"ok"_s, true},
        {u"mode"_s, status.mode == BrowserProfileMode::persistent ? u"persistent"_s : u"anonymous"_s},
        {u"profilePath"_s, status.persistentProfilePath},
        {u"hasCookies"_s, status.hasCookies},
        {u"headless"_s, status.headless},
        {u"running"_s, status.running},
        {u"loginWindowOpen"_s, status.loginWindowOpen},
        {u"currentUrl"_s, status.currentUrl.value_or(QString())},
    };
  } catch (...) {
    co_return answer(false, failureText(std::current_exception()));
  }
}

}  // namespace q7
