#include "services/storage/platform_secure_key_backend.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>

#include <QCoro/QCoroDBusPendingCall>

#include <qt6keychain/keychain.h>

#include "core/util/async.h"
#include "core/util/debug_log.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

struct Outcome {
  QKeychain::Error error = QKeychain::NoError;
  QString errorText;
  QString text;
};

// Runs one job to its end. The outcome is taken inside the finished signal:
// the job deletes itself afterwards, and may finish inside start().
template <typename Job, typename Prepare>
QCoro::Task<Outcome> run(QString service, QString name, Prepare prepare) {
  auto *job = new Job(service);
  job->setKey(name);
  job->setInsecureFallback(false);
  prepare(*job);
  OneShot<Outcome> done;
  QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job *finished) mutable {
    Outcome outcome{finished->error(), finished->errorString(), {}};
    if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(finished)) outcome.text = reader->textData();
    done.set(std::move(outcome));
  });
  job->start();
  const OneShot<Outcome> finished = done;
  Outcome outcome = co_await finished.wait();
  co_return outcome;
}

bool noService(const Outcome &outcome) { return outcome.error == QKeychain::NoBackendAvailable; }

void enterMemoryOnly(PlatformSecureKeyBackend::State &state, const QString &why) {
  if (state.memoryOnly) return;
  state.memoryOnly = true;
  debugLine(u"[storage]", u"系统钥匙串用不了，Key 只留在内存里："_s + why);
}

// Why no keyring can answer on this session bus, or nothing when one can
// (running or started on demand). Without this QtKeychain only reports a
// generic error, which must not be taken for a failing keyring.
std::optional<QString> missingKeyring() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return u"没有会话总线（"_s + bus.lastError().message() + u"）"_s;
  QDBusConnectionInterface *names = bus.interface();
  if (!names) return u"会话总线不回应"_s;
  const QStringList keyrings = {u"org.freedesktop.secrets"_s, u"org.kde.kwalletd6"_s, u"org.kde.kwalletd5"_s,
                                u"org.kde.kwalletd"_s};
  for (const QString &name : keyrings)
    if (names->isServiceRegistered(name).value()) return std::nullopt;
  const QDBusReply<QStringList> activatable = names->call(u"ListActivatableNames"_s);
  if (activatable.isValid()) {
    for (const QString &name : keyrings)
      if (activatable.value().contains(name)) return std::nullopt;
  }
  return u"会话总线上没有 Secret Service"_s;
}

// Decided once per backend, before the first use of the keyring.
bool useMemory(PlatformSecureKeyBackend::State &state) {
  if (!state.checked) {
    state.checked = true;
    if (std::optional<QString> missing = missingKeyring()) enterMemoryOnly(state, *missing);
  }
  return state.memoryOnly;
}

// Whether the keyring holds this entry in a locked collection: a read that
// found nothing may have met an unlock prompt the user dismissed. The search
// itself never prompts.
QCoro::Task<bool> lockedEntryExists(QString service, QString name) {
  QDBusMessage search = QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                                       u"org.freedesktop.Secret.Service"_s, u"SearchItems"_s);
  static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
  Q_UNUSED(registered);
  QMap<QString, QString> attributes{{u"server"_s, service}, {u"user"_s, name}};
  search << QVariant::fromValue(attributes);
  QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(search, 5'000);
  const QDBusMessage reply = co_await pending;
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) co_return false;
  const QList<QDBusObjectPath> locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
  co_return !locked.isEmpty();
}

[[noreturn]] void fail(const QString &what, const Outcome &outcome) {
  throw SecureStoreError(what + u"："_s + outcome.errorText);
}

}  // namespace

PlatformSecureKeyBackend::PlatformSecureKeyBackend(QString service) : state_(std::make_shared<State>()) {
  state_->service = std::move(service);
}

bool PlatformSecureKeyBackend::memoryOnly() const { return useMemory(*state_); }

QCoro::Task<std::optional<QString>> PlatformSecureKeyBackend::read(QString name) {
  std::shared_ptr<State> state = state_;
  if (!useMemory(*state)) {
    QCoro::Task<Outcome> job = run<QKeychain::ReadPasswordJob>(state->service, name, [](auto &) {});
    const Outcome outcome = co_await job;
    if (outcome.error == QKeychain::NoError) co_return outcome.text;
    if (!noService(outcome)) {
      QCoro::Task<bool> looking = lockedEntryExists(state->service, name);
      if (co_await looking) throw KeyringLockedError(QString::fromUtf16(SecureStore::kKeyringLocked));
    }
    if (outcome.error == QKeychain::EntryNotFound) co_return std::nullopt;
    if (!noService(outcome)) fail(u"从系统钥匙串读 Key 失败"_s, outcome);
    enterMemoryOnly(*state, outcome.errorText);
  }
  auto found = state->memory.find(name);
  if (found == state->memory.end()) co_return std::nullopt;
  // A copy: QCoro 0.8 moves from a non-const lvalue it returns, which here
  // would empty the entry, so the first read of a key was also its last.
  const QString key = found->second;
  co_return key;
}

QCoro::Task<> PlatformSecureKeyBackend::write(QString name, QString value) {
  std::shared_ptr<State> state = state_;
  if (!useMemory(*state)) {
    QCoro::Task<Outcome> job =
        run<QKeychain::WritePasswordJob>(state->service, name, [value](QKeychain::WritePasswordJob &writer) {
          writer.setTextData(value);
        });
    const Outcome outcome = co_await job;
    if (outcome.error == QKeychain::NoError) co_return;
    if (!noService(outcome)) fail(u"Key 没能存进系统钥匙串"_s, outcome);
    enterMemoryOnly(*state, outcome.errorText);
  }
  state->memory[name] = value;
}

QCoro::Task<> PlatformSecureKeyBackend::remove(QString name) {
  std::shared_ptr<State> state = state_;
  state->memory.erase(name);
  if (useMemory(*state)) co_return;
  QCoro::Task<Outcome> job = run<QKeychain::DeletePasswordJob>(state->service, name, [](auto &) {});
  const Outcome outcome = co_await job;
  if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound) co_return;
  if (!noService(outcome)) fail(u"没能从系统钥匙串删掉 Key"_s, outcome);
  enterMemoryOnly(*state, outcome.errorText);
}

}  // namespace q7
