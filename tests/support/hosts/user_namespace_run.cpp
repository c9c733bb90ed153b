// Runs a program as root of a user namespace of its own whose root is the
// user id given outside:
//   user_namespace_run <outside uid> <program> [arguments...]
// The kernel counts the program's processes and threads for that user and
// holds it to the process limit (RLIMIT_NPROC) as any user, while inside it
// is root with a name the password database knows, which the session bus
// and the keyring need of their peers. Run by root; it waits for the
// program, hands it SIGTERM, SIGINT and SIGHUP, and ends with its status.

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

pid_t child = -1;

void forward(int signal) {
  if (child > 0) ::kill(child, signal);
}

bool writeFile(const std::string &path, const std::string &text) {
  FILE *file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  const std::string outside = argv[1];
  int ready[2], mapped[2];
  if (::pipe(ready) != 0 || ::pipe(mapped) != 0) return 3;
  child = ::fork();
  if (child < 0) return 3;
  if (child == 0) {
    ::close(ready[0]);
    ::close(mapped[1]);
    char byte = 0;
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(120);
    if (::write(ready[1], &byte, 1) != 1) ::_exit(121);
    if (::read(mapped[0], &byte, 1) != 1 || byte != 1) ::_exit(122);
    if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) ::_exit(123);
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  ::close(ready[1]);
  ::close(mapped[0]);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1) return 4;
  const std::string proc = "/proc/" + std::to_string(child);
  byte = writeFile(proc + "/uid_map", "0 " + outside + " 1\n") && writeFile(proc + "/setgroups", "deny\n") &&
                 writeFile(proc + "/gid_map", "0 " + outside + " 1\n")
             ? 1
             : 0;
  if (::write(mapped[1], &byte, 1) != 1) return 5;
  for (int each : {SIGTERM, SIGINT, SIGHUP}) ::signal(each, forward);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 6;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
