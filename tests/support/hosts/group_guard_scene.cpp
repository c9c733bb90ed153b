// A process-group guard against a stranger that was given a number the
// application used, run as the first process of a pid namespace of its own
// (unshare --pid --fork --mount-proc), where it can choose who gets which
// number (/proc/sys/kernel/ns_last_pid).
//   group_guard_scene <group | leader | leader-unreleased | start-time>
//                     <leader | member | same-tick | same-tick-alive |
//                      same-tick-zombie | after-end>
// The first argument is how the guard proves a group ours: the kernel's
// group signal, a living leader's pidfd (as before Linux 6.9), or start
// times alone (as before 5.3); leader-unreleased is the pidfd way without
// the application telling the guard of its reaping, so the pidfd alone
// must tell. The second is what the stranger leaves under the reused
// number: its new session's leader alive, or only a member of that
// session once its leader has ended; same-tick is a stranger (a session
// with a member) given the number of a leader the application reaped
// within the clock tick the leader started in, so it has the very same
// start time. The guard first looks at that leader's record once the
// stranger holds the number (same-tick), while the leader still lives
// (same-tick-alive: its pidfd wakes the guard when it ends), or while it
// is an unreaped zombie (same-tick-zombie): each way its last proof is the
// one at stake. after-end is the application killed while a leader it had
// not reaped is a zombie; the judge, as init would, reaps it and gives its
// number to a stranger in a later tick, before the guard looks.
//
// This process (the judge) forks the application, which starts through the
// spawner and its own guard: a server that stays, two whose leaders end
// and leave a member, and every 0.5 s a server that ends at once. The
// first of those that is gone is the number given to the stranger, while
// the starts go on; then the application is killed (-9). The judge prints
// what was left standing once the guard has ended, one fact a line:
//   stranger alive|killed
//   server ended|alive          (the group whose leader lived)
//   leftover ended|alive        (the group whose leader had ended and
//                               was reaped)
//   held ended|alive            (the group whose leader had ended, not
//                               reaped yet)

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/process_spawner.h"
#include "services/platform/posix_group_guard.h"
#include "services/platform/posix_process_spawner.h"

namespace {

using namespace Qt::StringLiterals;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "group_guard_scene: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

void writeLine(int fd, const std::string &line) {
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
}

// --- the application ---------------------------------------------------

bool startTimeOf(pid_t pid, unsigned long long &start);

// The stranger of the same tick, started as fast as the application can
// start anything (posix_spawn shares its memory until the exec rather than
// copying its page tables): a shell in a session of its own, with a
// `sleep` member in its group. Returns the shell's pid.
pid_t spawnStranger(pid_t number, pid_t &member) {
  const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
  if (last < 0) fail("open ns_last_pid");
  int tell[2];
  if (::pipe2(tell, O_CLOEXEC) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, tell[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char shell[] = "/bin/sh";
  char dash[] = "-c";
  char script[] = "sleep 100000 & echo $!; exec sleep 100000";
  char *argv[] = {shell, dash, script, nullptr};
  char *envp[] = {nullptr};
  const std::string previous = std::to_string(number - 1);
  if (::write(last, previous.data(), previous.size()) < 0) fail("write ns_last_pid");
  pid_t stranger = 0;
  const int failed = ::posix_spawn(&stranger, shell, &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(last);
  ::close(tell[1]);
  if (failed != 0) fail("posix_spawn the stranger");
  char text[32] = {};
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(sizeof text - 1) && std::memchr(text, '\n', static_cast<size_t>(got)) == nullptr) {
    const ssize_t more = ::read(tell[0], text + got, sizeof text - 1 - static_cast<size_t>(got));
    if (more <= 0) break;
    got += more;
  }
  ::close(tell[0]);
  member = std::atoi(text);
  if (member <= 0) fail("read the stranger's member");
  return stranger;
}

// When the guard first looks at the brief leader's record.
enum class FirstLook { afterTheStranger, whileAlive, whileZombie };

// The guard holds a pidfd of pid: it has read the record (its fdinfo names
// the number while the process holds it), and it is back in its poll, so
// it has decided what the record is.
bool guardTook(pid_t guard, pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(guard) + "/fdinfo";
  DIR *fds = ::opendir(folder.c_str());
  if (!fds) fail("opendir the guard's fdinfo");
  const std::string wanted = "Pid:\t" + std::to_string(pid) + "\n";
  bool held = false;
  while (const dirent *entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = ::open((folder + "/" + entry->d_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got > 0 && std::strstr(text, wanted.c_str())) held = true;
  }
  ::closedir(fds);
  char stat[64];
  std::snprintf(stat, sizeof stat, "/proc/%d/stat", guard);
  FILE *file = std::fopen(stat, "r");
  char line[512] = {};
  const bool read = file && std::fgets(line, sizeof line, file);
  if (file) std::fclose(file);
  const char *close = read ? std::strrchr(line, ')') : nullptr;
  return held && close && close[1] == ' ' && close[2] == 'S';
}

// Spins (a sleep would spend the clock tick) until the guard took pid's
// record.
void waitForTheGuard(pid_t guard, pid_t pid) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!guardTook(guard, pid))
    if (std::chrono::steady_clock::now() > giveUp) fail("the guard did not take the leader's pidfd");
}

// The application hands the number of a leader it reaped to a stranger
// within the clock tick the leader started in; it tries until the two
// start times agree.
[[noreturn]] void runSameTick(int report, q7::GroupGuard &guard, q7::PosixProcessSpawner &spawner,
                              FirstLook look) {
  q7::SpawnRequest request;
  request.program = u"/bin/true"_s;
  // A leader that lives until its input ends.
  q7::SpawnRequest waiting;
  waiting.program = u"/bin/cat"_s;
  waiting.stdinMode = q7::StdinMode::open;
  // The guard runs from the first start on.
  auto first = spawner.start(request);
  while (!first->exited().isSet() || !first->stdoutEnded().isSet() || !first->stderrEnded().isSet())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  first.reset();
  if (guard.pid() <= 0) fail("no guard");
  // A loaded machine fits the whole round into one tick less often: the
  // rounds go on for a while rather than a count.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < giveUp) {
    // The guard looks at the group only once the stranger holds the
    // number: what it was told waits in its socket meanwhile. So the proof
    // it takes is the one at stake, never a look in between.
    const pid_t guardPid = guard.pid();
    if (look != FirstLook::whileAlive) ::kill(guardPid, SIGSTOP);
    auto brief = spawner.start(look == FirstLook::whileAlive ? waiting : request);
    const pid_t leader = static_cast<pid_t>(brief->pid());
    unsigned long long leaderStart = 0;
    if (!startTimeOf(leader, leaderStart)) continue;
    if (look == FirstLook::whileAlive) {
      waitForTheGuard(guardPid, leader);
      brief->closeStdin();
    }
    while (!brief->exited().isSet() || !brief->stdoutEnded().isSet() || !brief->stderrEnded().isSet())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (look == FirstLook::whileZombie) {
      ::kill(guardPid, SIGCONT);
      waitForTheGuard(guardPid, leader);
    }
    // Reaped once its last handle is gone, which the loop drops.
    brief.reset();
    for (int turns = 0; ::kill(leader, 0) == 0; ++turns) {
      if (turns == 10'000) fail("the brief leader was not reaped");
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    pid_t member = 0;
    const pid_t stranger = spawnStranger(leader, member);
    unsigned long long strangerStart = 0;
    const bool sameTick = stranger == leader && startTimeOf(stranger, strangerStart) && strangerStart == leaderStart;
    ::kill(guardPid, SIGCONT);
    if (sameTick) {
      writeLine(report, "guard " + std::to_string(guard.pid()));
      writeLine(report, "stranger " + std::to_string(stranger) + " " + std::to_string(member));
      for (;;) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (stranger > 0) {
      ::kill(-stranger, SIGKILL);
      ::waitpid(stranger, nullptr, 0);
    }
  }
  fail("no stranger started within its leader's tick");
}

// A leader that ended and is not reaped yet (its handle is held) when the
// application is killed.
[[noreturn]] void runZombieAtTheEnd(int report, q7::GroupGuard &guard, q7::PosixProcessSpawner &spawner) {
  q7::SpawnRequest request;
  request.program = u"/bin/true"_s;
  auto ended = spawner.start(request);
  while (!ended->exited().isSet() || !ended->stdoutEnded().isSet() || !ended->stderrEnded().isSet())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  unsigned long long start = 0;
  if (!startTimeOf(static_cast<pid_t>(ended->pid()), start)) fail("the ended leader's start time");
  writeLine(report, "guard " + std::to_string(guard.pid()));
  writeLine(report, "zombie " + std::to_string(ended->pid()) + " " + std::to_string(start));
  for (;;) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

[[noreturn]] void runApplication(int report, const std::string &mode, const std::string &stranger) {
  int argc = 1;
  char name[] = "group_guard_scene";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  q7::GroupGuard::Options options{q7::groupGuardProgram(), {}, true};
  if (mode == "leader" || mode == "leader-unreleased") options.arguments = {u"--through-leader"_s};
  if (mode == "leader-unreleased") options.sendReleases = false;
  if (mode == "start-time") options.sendPidfds = false;
  q7::GroupGuard guard(options);
  q7::PosixProcessSpawner spawner(&guard);
  if (stranger == "same-tick") runSameTick(report, guard, spawner, FirstLook::afterTheStranger);
  if (stranger == "same-tick-alive") runSameTick(report, guard, spawner, FirstLook::whileAlive);
  if (stranger == "same-tick-zombie") runSameTick(report, guard, spawner, FirstLook::whileZombie);
  if (stranger == "after-end") runZombieAtTheEnd(report, guard, spawner);
  const auto start = [&](const QString &script) {
    q7::SpawnRequest request;
    request.program = u"/bin/sh"_s;
    request.arguments = {u"-c"_s, script};
    return spawner.start(request);
  };
  auto server = start(u"trap '' HUP TERM; sleep 300 & wait"_s);
  // Its streams end with it, so it is reaped.
  auto leftover = start(u"sleep 301 >/dev/null 2>&1 & exit 0"_s);
  // Its member holds its streams open, so it stays an unreaped zombie.
  auto held = start(u"sleep 302 & exit 0"_s);
  writeLine(report, "guard " + std::to_string(guard.pid()));
  writeLine(report, "server " + std::to_string(server->pid()));
  writeLine(report, "leftover " + std::to_string(leftover->pid()));
  writeLine(report, "held " + std::to_string(held->pid()));
  std::vector<std::shared_ptr<q7::ChildProcess>> brief;
  QTimer every;
  QObject::connect(&every, &QTimer::timeout, [&] {
    if (leftover && leftover->exited().isSet()) leftover.reset();
    // Told once its handle is dropped, which lets the spawner reap it.
    std::erase_if(brief, [&](const std::shared_ptr<q7::ChildProcess> &child) {
      if (!child->exited().isSet() || !child->stdoutEnded().isSet() || !child->stderrEnded().isSet()) return false;
      writeLine(report, "ended " + std::to_string(child->pid()));
      return true;
    });
    brief.push_back(start(u"exit 0"_s));
  });
  every.start(500);
  app.exec();
  std::_Exit(0);
}

// --- the judge ---------------------------------------------------------

struct Stat {
  char state = 0;
  pid_t group = 0;
};

// The fields of /proc/<pid>/stat after the command name (from the state,
// field 3, on), or null.
const char *statFields(pid_t pid, char (&text)[1024]) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE *file = std::fopen(path, "r");
  if (!file) return nullptr;
  const size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[got] = 0;
  const char *close = std::strrchr(text, ')');
  return close ? close + 2 : nullptr;
}

bool startTimeOf(pid_t pid, unsigned long long &start) {
  char text[1024];
  const char *at = statFields(pid, text);
  if (!at) return false;
  // Field 22, counted from the state, which is field 3.
  for (int field = 3; field < 22; ++field) {
    at = std::strchr(at, ' ');
    if (!at) return false;
    ++at;
  }
  start = std::strtoull(at, nullptr, 10);
  return true;
}

bool readStat(pid_t pid, Stat &out) {
  char text[1024];
  const char *fields = statFields(pid, text);
  if (!fields) return false;
  int parent = 0;
  int group = 0;
  if (std::sscanf(fields, "%c %d %d", &out.state, &parent, &group) != 3) return false;
  out.group = group;
  return true;
}

bool alive(pid_t pid) {
  Stat stat;
  return readStat(pid, stat) && stat.state != 'Z';
}

// A living process of the group, or 0.
pid_t memberOf(pid_t group) {
  DIR *proc = ::opendir("/proc");
  if (!proc) fail("opendir /proc");
  pid_t found = 0;
  while (const dirent *entry = ::readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    Stat stat;
    if (pid > 0 && readStat(pid, stat) && stat.group == group && stat.state != 'Z') found = pid;
  }
  ::closedir(proc);
  return found;
}

// No process holds the number any more: not as its id, not as its group.
bool numberFree(pid_t number) {
  Stat stat;
  return !readStat(number, stat) && memberOf(number) == 0;
}

// Whether a SIGKILL is on its way to the process (pending for it or its
// thread group): a kill sent is seen even before it took effect.
bool killPending(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE *file = std::fopen(path, "r");
  if (!file) return false;
  char line[256];
  bool pending = false;
  while (std::fgets(line, sizeof line, file)) {
    unsigned long long mask = 0;
    if ((std::sscanf(line, "SigPnd: %llx", &mask) == 1 || std::sscanf(line, "ShdPnd: %llx", &mask) == 1) &&
        (mask & (1ULL << (SIGKILL - 1))) != 0)
      pending = true;
  }
  std::fclose(file);
  return pending;
}

void reapWhatEnded() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void waitUntil(const char *what, const std::function<bool()> &done) {
  for (int tries = 0; !done(); ++tries) {
    if (tries == 6000) {
      std::fprintf(stderr, "group_guard_scene: gave up waiting: %s\n", what);
      std::exit(4);
    }
    reapWhatEnded();
    ::usleep(10'000);
  }
}

// A stranger: a new session with a member, under the given number when no
// other process took it first. Its leader stays, or ends (reaped here) and
// leaves only the member. Returns the leader's pid; the member's goes to
// member.
pid_t startStranger(pid_t number, bool leaderStays, pid_t &member) {
  const int last = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
  if (last < 0) fail("open ns_last_pid");
  const std::string previous = std::to_string(number - 1);
  int tell[2];
  if (::pipe(tell) != 0) fail("pipe");
  if (::write(last, previous.data(), previous.size()) < 0) fail("write ns_last_pid");
  const pid_t stranger = ::fork();
  if (stranger < 0) fail("fork");
  if (stranger == 0) {
    // It keeps none of the judge's descriptors.
    ::dup2(tell[1], 3);
    ::close_range(4, ~0U, 0);
    ::setsid();
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(3);
      for (;;) ::pause();
    }
    char digits[16];
    int count = 0;
    for (unsigned value = static_cast<unsigned>(child); value > 0 || count == 0; value /= 10)
      digits[count++] = static_cast<char>('0' + value % 10);
    char text[18];
    int at = 0;
    while (count > 0) text[at++] = digits[--count];
    text[at++] = '\n';
    if (::write(3, text, static_cast<size_t>(at)) != at) ::_exit(3);
    ::close(3);
    if (!leaderStays) ::_exit(0);
    for (;;) ::pause();
  }
  ::close(last);
  ::close(tell[1]);
  char text[32] = {};
  const ssize_t got = ::read(tell[0], text, sizeof text - 1);
  ::close(tell[0]);
  if (got <= 0) fail("read the stranger");
  member = std::atoi(text);
  if (!leaderStays) ::waitpid(stranger, nullptr, 0);  // its leader ended and is reaped
  return stranger;
}

}  // namespace

// The same-tick stranger and its member outlive the application's end.
int judgeSameTick(FILE *lines, pid_t application) {
  pid_t guard = 0;
  pid_t stranger = 0;
  pid_t member = 0;
  char line[128];
  while (std::fgets(line, sizeof line, lines)) {
    int first = 0;
    int second = 0;
    if (std::sscanf(line, "guard %d", &first) == 1) guard = first;
    if (std::sscanf(line, "stranger %d %d", &first, &second) == 2) {
      stranger = first;
      member = second;
      break;
    }
  }
  if (guard <= 0 || stranger <= 0) fail("the application stopped reporting");
  ::kill(application, SIGKILL);
  while (::waitpid(application, nullptr, 0) < 0 && errno == EINTR) {
  }
  while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
  }
  std::printf("stranger %s\n", !alive(stranger) || killPending(stranger) ? "killed" : "alive");
  std::printf("member %s\n", !alive(member) || killPending(member) ? "killed" : "alive");
  std::fflush(stdout);
  return 0;
}

// A stranger given a number the application's killed end left to init,
// in a later clock tick than its leader's, outlives the guard's end.
int judgeAfterTheEnd(FILE *lines, pid_t application) {
  pid_t guard = 0;
  pid_t zombie = 0;
  unsigned long long zombieStart = 0;
  char line[128];
  while (std::fgets(line, sizeof line, lines)) {
    int pid = 0;
    if (std::sscanf(line, "guard %d", &pid) == 1) guard = pid;
    if (std::sscanf(line, "zombie %d %llu", &pid, &zombieStart) == 2) {
      zombie = pid;
      break;
    }
  }
  if (guard <= 0 || zombie <= 0) fail("the application stopped reporting");
  // The guard looks only once the stranger holds the number.
  ::kill(guard, SIGSTOP);
  waitUntil("the guard stopped", [&] {
    Stat stat;
    return readStat(guard, stat) && stat.state == 'T';
  });
  ::kill(application, SIGKILL);
  while (::waitpid(application, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Now an orphan of the judge, which reaps it as init would.
  if (::waitpid(zombie, nullptr, 0) != zombie) fail("reap the orphaned leader");
  pid_t stranger = 0;
  pid_t member = 0;
  for (unsigned long long strangerStart = zombieStart; strangerStart == zombieStart;) {
    if (stranger > 0) {
      ::kill(-stranger, SIGKILL);
      waitUntil("the stranger of the same tick gone", [&] { return numberFree(zombie); });
    }
    stranger = startStranger(zombie, true, member);
    if (stranger != zombie) fail("the stranger did not get the leader's number");
    if (!startTimeOf(stranger, strangerStart)) fail("the stranger's start time");
  }
  ::kill(guard, SIGCONT);
  while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
  }
  std::printf("stranger %s\n", !alive(stranger) || killPending(stranger) ? "killed" : "alive");
  std::printf("member %s\n", !alive(member) || killPending(member) ? "killed" : "alive");
  std::fflush(stdout);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string kind = argv[2];
  const bool leaveMember = kind == "member";
  const bool sameTick = kind.starts_with("same-tick");
  if (::getpid() != 1) {
    std::fprintf(stderr, "group_guard_scene: run me as a pid namespace's first process\n");
    return 2;
  }
  int report[2];
  if (::pipe(report) != 0) fail("pipe");
  const pid_t application = ::fork();
  if (application < 0) fail("fork");
  if (application == 0) {
    ::close(report[0]);
    runApplication(report[1], mode, kind);
  }
  ::close(report[1]);
  FILE *lines = ::fdopen(report[0], "r");
  if (sameTick) return judgeSameTick(lines, application);
  if (kind == "after-end") return judgeAfterTheEnd(lines, application);
  pid_t guard = 0;
  pid_t server = 0;
  pid_t leftover = 0;
  pid_t held = 0;
  const auto next = [&](const char *word) -> pid_t {
    char line[128];
    while (std::fgets(line, sizeof line, lines)) {
      char seen[32] = {};
      int pid = 0;
      if (std::sscanf(line, "%31s %d", seen, &pid) == 2 && std::strcmp(seen, word) == 0) return pid;
    }
    fail("the application stopped reporting");
  };
  guard = next("guard");
  server = next("server");
  leftover = next("leftover");
  held = next("held");
  if (guard <= 0) fail("no guard");

  pid_t stranger = 0;
  for (int tries = 0; stranger == 0; ++tries) {
    if (tries == 20) fail("no number could be handed over");
    const pid_t number = next("ended");
    waitUntil("the ended server's number free", [&] { return numberFree(number); });
    pid_t member = 0;
    const pid_t leader = startStranger(number, !leaveMember, member);
    if (leader != number) {
      ::kill(-leader, SIGKILL);  // another process took the number first
      continue;
    }
    stranger = leaveMember ? member : leader;
  }
  // The starts go on a while: a guard that forgets only in quiet spells
  // never would.
  for (int starts = 0; starts < 3; ++starts) next("ended");

  ::kill(application, SIGKILL);
  // Nothing else is reaped until the guard is done: the held leader, an
  // orphan of ours now, stays a zombie (as it would for a moment under
  // init).
  while (::waitpid(application, nullptr, 0) < 0 && errno == EINTR) {
  }
  while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
  }
  waitUntil("the server's group killed", [&] { return memberOf(server) == 0; });
  reapWhatEnded();
  const auto ended = [](pid_t group) {
    const pid_t member = memberOf(group);
    return member == 0 || killPending(member) ? "ended" : "alive";
  };
  const bool strangerKilled = !alive(stranger) || killPending(stranger);
  std::printf("stranger %s\n", strangerKilled ? "killed" : "alive");
  std::printf("server ended\n");
  std::printf("leftover %s\n", ended(leftover));
  std::printf("held %s\n", ended(held));
  std::fflush(stdout);
  return 0;
}
