// Switches the desktop's accessibility flag on as the program does at
// start, prints the outcome ("unavailable", "alreadyOn", "switchedOn",
// followed by " notice" when the user is due the one notice), and puts the
// flag back when its standard input closes, as the program does when it
// quits. Killed, it leaves the flag as a crashed program would.
//   accessibility_switch_host <state folder>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

#include "core/util/detached.h"
#include "services/platform/linux_desktop/accessibility_switch.h"

namespace {

QCoro::Task<> report(q7::AccessibilitySwitch &accessibility) {
  using Outcome = q7::AccessibilitySwitch::Outcome;
  auto switching = accessibility.switchOn();
  const Outcome outcome = co_await switching;
  const char *word = outcome == Outcome::switchedOn ? "switchedOn" : outcome == Outcome::alreadyOn ? "alreadyOn" : "unavailable";
  std::printf("%s%s\n", word, accessibility.takeNotice() ? " notice" : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  if (argc < 2) return 2;
  q7::AccessibilitySwitch accessibility(QString::fromLocal8Bit(argv[1]));
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) QCoreApplication::quit();
  });
  QTimer::singleShot(0, [&] { q7::runDetached(report(accessibility)); });
  const int code = application.exec();
  accessibility.restore();
  return code;
}
