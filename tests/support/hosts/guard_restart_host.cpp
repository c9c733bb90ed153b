// The application's side of a hook that leaves a process behind, through
// a restart of the group guard: the hook starts `sleep` in its own group
// and ends; its end is read and it is reaped; then the guard is killed,
// and each replacement again, `kills` times in a row (1 when not given)
// with no child started in between; the last replacement takes over.
// Prints "ready" and waits to be killed (-9). Started by a test, it does
// not lead its process group, as an application started by a script or a
// launcher does not.
//   guard_restart_host <file for the left process's id> [kills]

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>

#include <cstdio>
#include <cstdlib>

#include <csignal>
#include <unistd.h>

#include "core/platform/process_spawner.h"
#include "services/platform/posix_group_guard.h"

namespace {

// Turns the loop until done, for a minute at most (the guard's restarts
// wait on timers).
template <typename Done>
bool turnUntil(Done done) {
  const QDeadlineTimer limit(60'000);
  while (!done() && !limit.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    ::usleep(1000);
  }
  return done();
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2 && argc != 3) return 2;
  const int kills = argc == 3 ? std::atoi(argv[2]) : 1;
  const QString pids = QString::fromLocal8Bit(argv[1]);
  q7::SpawnRequest request;
  request.kind = q7::ChildKind::hook;
  request.program = QStringLiteral("/bin/sh");
  request.arguments = {QStringLiteral("-c"),
                       QStringLiteral("trap '' HUP TERM; sleep 305 >/dev/null 2>&1 & echo $! > '%1'; exit 0").arg(pids)};
  auto hook = q7::defaultProcessSpawner()->start(request);
  const pid_t leader = static_cast<pid_t>(hook->pid());
  if (!turnUntil([&] { return hook->exited().isSet() && hook->stdoutEnded().isSet() && hook->stderrEnded().isSet(); }))
    return 3;
  hook.reset();
  if (!turnUntil([&] { return ::kill(leader, 0) != 0; })) return 4;  // reaped
  for (int kill = 0; kill < kills; ++kill) {
    const pid_t running = q7::groupGuardPid();
    if (running <= 0) return 5;
    ::kill(running, SIGKILL);
    if (!turnUntil([&] { return q7::groupGuardPid() > 0 && q7::groupGuardPid() != running; })) return 6;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
