#include "services/platform/linux_desktop/accessibility_switch.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <QCoro/QCoroDBusPendingCall>

#include "services/storage/private_data.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

const QString kMarker = u"accessibility-switched-on"_s;
const QString kNoticeShown = u"accessibility-notice-shown"_s;

QAtomicInteger<int> switchCount;

QDBusMessage property(const QString &method) {
  return QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties"_s,
                                        method);
}

QDBusMessage setEnabled(bool on) {
  QDBusMessage set = property(u"Set"_s);
  set << u"org.a11y.Status"_s << u"IsEnabled"_s << QVariant::fromValue(QDBusVariant(on));
  return set;
}

bool touch(const QString &path) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // Q7's own state is its user's alone, whatever the umask.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  return file.commit();
}

}  // namespace

AccessibilitySwitch::AccessibilitySwitch(QString stateFolder)
    : stateFolder_(std::move(stateFolder)),
      connectionName_(u"q7-accessibility-switch-%1"_s.arg(switchCount.fetchAndAddRelaxed(1))) {}

AccessibilitySwitch::~AccessibilitySwitch() {
  restore();
  if (connected_) QDBusConnection::disconnectFromBus(connectionName_);
}

QString AccessibilitySwitch::noticeTitle() { return u"tolvane 临时打开了无障碍接口"_s; }

QString AccessibilitySwitch::noticeBody() {
  return u"tolvane 要靠它看清窗口里的按钮和输入框，退出时会关回去。在 tolvane 之前就开着的程序（特别是 Qt 程序）"
         u"看不到控件，重新打开一次就好了。"_s;
}

QDBusConnection AccessibilitySwitch::session() {
  // The address is read here: the bus library keeps the first session
  // address it met for the whole process.
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (connected_) return QDBusConnection(connectionName_);
  if (address.isEmpty()) return QDBusConnection::sessionBus();
  connected_ = true;
  return QDBusConnection::connectToBus(address, connectionName_);
}

QString AccessibilitySwitch::markerPath() const {
  return stateFolder_.isEmpty() ? QString() : QDir(stateFolder_).filePath(kMarker);
}

QCoro::Task<AccessibilitySwitch::Outcome> AccessibilitySwitch::switchOn() {
  QDBusConnection bus = session();
  if (!bus.isConnected()) co_return Outcome::unavailable;
  QDBusMessage get = property(u"Get"_s);
  get << u"org.a11y.Status"_s << u"IsEnabled"_s;
  QDBusPendingCall asking = bus.asyncCall(get, kCallTimeoutMs);
  const QDBusMessage current = co_await asking;
  if (current.type() != QDBusMessage::ReplyMessage || current.arguments().isEmpty()) co_return Outcome::unavailable;
  const bool on = current.arguments().constFirst().value<QDBusVariant>().variant().toBool();
  const QString marker = markerPath();
  // On with our marker: a run that ended without switching it back.
  if (on && (marker.isEmpty() || !QFile::exists(marker))) co_return Outcome::alreadyOn;
  // The marker goes first: a crash between the two leaves a marker for a
  // flag still off, which the next run only switches off again.
  if (!marker.isEmpty() && (!makePrivateFolder(stateFolder_) || !touch(marker)))
    qWarning("[desktop] cannot keep the accessibility marker in %s", qUtf8Printable(stateFolder_));
  QDBusPendingCall setting = bus.asyncCall(setEnabled(true), kCallTimeoutMs);
  const QDBusMessage set = co_await setting;
  if (set.type() != QDBusMessage::ReplyMessage) {
    if (!on && !marker.isEmpty()) QFile::remove(marker);
    co_return Outcome::unavailable;
  }
  switched_ = true;
  noticeDue_ = !stateFolder_.isEmpty() && !QFile::exists(QDir(stateFolder_).filePath(kNoticeShown));
  co_return Outcome::switchedOn;
}

bool AccessibilitySwitch::takeNotice() {
  if (!noticeDue_) return false;
  noticeDue_ = false;
  touch(QDir(stateFolder_).filePath(kNoticeShown));
  return true;
}

void AccessibilitySwitch::restore() {
  // Without the application object the bus library is gone too; the
  // marker stays for the next run.
  if (!switched_ || !QCoreApplication::instance()) return;
  switched_ = false;
  QDBusConnection bus = session();
  const QDBusMessage reply = bus.call(setEnabled(false), QDBus::Block, kCallTimeoutMs);
  // Left in place when the bus did not take it: the next run tries again.
  if (reply.type() == QDBusMessage::ReplyMessage && !markerPath().isEmpty()) QFile::remove(markerPath());
}

}  // namespace q7
