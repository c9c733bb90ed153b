/*
 * Asks system services over D-Bus on behalf of the shell, as coroutines that suspend until a
 * reply, an error or the time bound arrives. Each method builds its messages, sends them through
 * one helper and judges the reply with one test, so a missing bus, a refusal and a timeout all
 * look alike to it. Only the keep-awake switch has state, which it shares between overlapping
 * calls.
 */
#include "services/platform/linux_desktop/session_services.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <QCoro/QCoroDBusPendingCall>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

const QString kLogin1 = u"org.freedesktop.login1"_s;

// Both parameters are taken by value because the coroutine's frame must own them across the
// suspension. A bus that is not connected yields an error message, so callers have one kind of
// failure to handle.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message) {
  if (!bus.isConnected()) co_return QDBusMessage::createError(u"org.q7.NoBus"_s, u"no bus"_s);
  QDBusPendingCall pending = bus.asyncCall(message, SessionServices::kCallTimeoutMs);
  QDBusMessage reply = co_await pending;
  co_return reply;
}

// An empty list sent as the reply still counts as one argument, so it passes.
bool answered(const QDBusMessage &reply) {
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

}  // namespace

QString escapeNotificationMarkup(const QString &text) {
  QString escaped = text;
  // The ampersand goes first: replaced last, it would turn the "&lt;" made from "<" into
  // "&amp;lt;".
  escaped.replace(u'&', u"&amp;"_s).replace(u'<', u"&lt;"_s).replace(u'>', u"&gt;"_s);
  return escaped;
}

QCoro::Task<std::optional<bool>> SessionServices::isLocked() {
  const QDBusConnection system = QDBusConnection::systemBus();
  QDBusMessage find = QDBusMessage::createMethodCall(kLogin1, u"/org/freedesktop/login1"_s,
                                                     u"org.freedesktop.login1.Manager"_s, u"GetSessionByPID"_s);
  find << quint32(QCoreApplication::applicationPid());
  auto finding = call(system, find);
  const QDBusMessage session = co_await finding;
  // A failure at either logind step falls through to the screen saver.
  if (answered(session)) {
    const QDBusObjectPath path = session.arguments().constFirst().value<QDBusObjectPath>();
    QDBusMessage get = QDBusMessage::createMethodCall(kLogin1, path.path(), u"org.freedesktop.DBus.Properties"_s,
                                                      u"Get"_s);
    get << u"org.freedesktop.login1.Session"_s << u"LockedHint"_s;
    auto getting = call(system, get);
    const QDBusMessage hint = co_await getting;
    // Properties.Get wraps the value in a D-Bus variant, hence the double unwrapping.
    if (answered(hint)) co_return hint.arguments().constFirst().value<QDBusVariant>().variant().toBool();
  }
  QDBusMessage active = QDBusMessage::createMethodCall(u"org.freedesktop.ScreenSaver"_s, u"/org/freedesktop/ScreenSaver"_s,
                                                       u"org.freedesktop.ScreenSaver"_s, u"GetActive"_s);
  auto asking = call(QDBusConnection::sessionBus(), active);
  const QDBusMessage saver = co_await asking;
  if (answered(saver)) co_return saver.arguments().constFirst().toBool();
  co_return std::nullopt;
}

QCoro::Task<bool> SessionServices::notify(QString title, QString body) {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  const QString service = u"org.freedesktop.Notifications"_s, path = u"/org/freedesktop/Notifications"_s;
  auto asking = call(bus, QDBusMessage::createMethodCall(service, path, service, u"GetCapabilities"_s));
  const QDBusMessage capabilities = co_await asking;
  // This first question doubles as a probe: without an answer, nothing is sent.
  if (!answered(capabilities)) co_return false;
  if (capabilities.arguments().constFirst().toStringList().contains(u"body-markup"_s))
    body = escapeNotificationMarkup(body);
  QDBusMessage notify = QDBusMessage::createMethodCall(service, path, service, u"Notify"_s);
  // The server's default expiry (-1), no actions, no hints.
  notify << u"tolvane"_s << quint32(0) << QString() << title << body << QStringList() << QVariantMap() << qint32(-1);
  auto sending = call(bus, notify);
  const QDBusMessage id = co_await sending;
  co_return answered(id);
}

// Resumes into member fields after the wait, so the object must outlive a pending call.
QCoro::Task<bool> SessionServices::keepAwake(bool on) {
  wanted_ = on;
  if (!on) {
    inhibitor_.reset();
    co_return true;
  }
  // A second "on" while the first is still asking holds one inhibitor too.
  if (inhibitor_ || inhibiting_) co_return true;
  // Set before suspending, so that a second call sees the request under way.
  inhibiting_ = true;
  QDBusMessage inhibit = QDBusMessage::createMethodCall(kLogin1, u"/org/freedesktop/login1"_s,
                                                       u"org.freedesktop.login1.Manager"_s, u"Inhibit"_s);
  inhibit << u"sleep:idle"_s << u"tolvane"_s << u"无人值守任务进行中"_s << u"block"_s;
  auto asking = call(QDBusConnection::systemBus(), inhibit);
  const QDBusMessage reply = co_await asking;
  // Cleared ahead of the failure returns, so a later "on" can ask again.
  inhibiting_ = false;
  if (!answered(reply)) co_return false;
  auto descriptor = std::make_shared<QDBusUnixFileDescriptor>(reply.arguments().constFirst().value<QDBusUnixFileDescriptor>());
  if (!descriptor->isValid()) co_return false;
  // Returning here drops the last hold on the descriptor, which closes it and ends the inhibitor.
  // On, off, on during one request leaves the switch on, and the single reply is kept.
  if (!wanted_) co_return true;
  inhibitor_ = std::move(descriptor);
  co_return true;
}

}  // namespace q7
