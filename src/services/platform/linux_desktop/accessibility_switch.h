#pragma once
// The desktop's accessibility flag (org.a11y.Status.IsEnabled). Qt programs
// expose their control tree only when they find it set as they start, and
// the bus launcher keeps it as the user's setting (GNOME's
// toolkit-accessibility), so setting it would change every later session
// too. It is switched on only while Q7 runs, when it was off; a marker file
// remembers that switching it off is ours, so a run that ended without
// doing so (a crash) is mended by the next one.

#include <QString>

#include <QCoro/QCoroTask>

class QDBusConnection;

namespace q7 {

class AccessibilitySwitch {
 public:
  static constexpr int kCallTimeoutMs = 1500;

  // stateFolder keeps the marker and whether the user was told; empty keeps
  // nothing (the flag is still put back at the end of this run).
  explicit AccessibilitySwitch(QString stateFolder);
  ~AccessibilitySwitch();
  AccessibilitySwitch(const AccessibilitySwitch &) = delete;
  AccessibilitySwitch &operator=(const AccessibilitySwitch &) = delete;

  enum class Outcome { unavailable, alreadyOn, switchedOn };
  // Switches the flag on unless the user has it on. switchedOn the first
  // time also asks for the one notice that explains it.
  QCoro::Task<Outcome> switchOn();
  // Whether the user should now be told once, and remembers it was.
  bool takeNotice();
  // Puts the flag back when this run switched it on. Blocks for at most a
  // call's time-out: it runs as the program ends.
  void restore();

  static QString noticeTitle();
  static QString noticeBody();

 private:
  QDBusConnection session();
  QString markerPath() const;

  QString stateFolder_;
  QString connectionName_;
  // A connection of our own, made at first use.
  bool connected_ = false;
  bool switched_ = false;
  bool noticeDue_ = false;
};

}  // namespace q7
