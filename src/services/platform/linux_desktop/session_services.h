#pragma once
// The shell's services that live on D-Bus: the lock state (logind's
// LockedHint for our session, else the screen saver on the session bus),
// notifications (org.freedesktop.Notifications) and keep-awake (a logind
// inhibitor held while on). They work on X11, Wayland and without a
// display alike, as far as the services answer.
//
// Lock state, notifications and keep-awake over D-Bus (`SessionServices`,
// QCoro, 5 s per call): logind's `LockedHint` of our session, else the screen
// saver's `GetActive`, else a platform error; `Notify` as "Q7" with the
// server's default expiry, "&", "<", ">" escaped when the server reads markup;
// a logind "sleep:idle" inhibitor held while keep-awake is on.

#include <QDBusUnixFileDescriptor>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace q7 {

class SessionServices {
 public:
  // Time bound of every bus call: a hung service must not hold the shell.
  static constexpr int kCallTimeoutMs = 5000;

  // True while the session is locked; none when neither logind nor a
  // screen saver answers.
  QCoro::Task<std::optional<bool>> isLocked();
  // True when the notification server gave an id back.
  QCoro::Task<bool> notify(QString title, QString body);
  // Switching on twice holds one inhibitor; off closes it. False when
  // logind refused or is absent.
  QCoro::Task<bool> keepAwake(bool on);

 private:
  std::shared_ptr<QDBusUnixFileDescriptor> inhibitor_;
  bool inhibiting_ = false;
  // The last switch asked for: an "off" that comes while logind still
  // answers the "on" drops the inhibitor when it arrives.
  bool wanted_ = false;
};

// "&", "<" and ">" written as entities, for servers that read bodies as
// markup: notification bodies carry commands ("make && ./run <in.txt").
QString escapeNotificationMarkup(const QString &text);

}  // namespace q7
