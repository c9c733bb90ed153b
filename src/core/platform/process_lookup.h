#pragma once
// Looking at a process by its id: is it there, and what is it. The id of a
// process that ended may have been given to another one since (after a
// restart of the machine, or simply later), so whoever kills or trusts a
// stored id first looks at what runs under it.
//
// `ProcessLookup` (`core/platform/process_lookup.h`; POSIX:
// `services/platform/posix_process_lookup`, reading /proc) tells whether a
// process id is running and what runs under it (its command line on POSIX; on
// Windows the image name from `tasklist`, whose arguments and output parser are
// pure functions there). A stored id is trusted only while the process under it
// is recognisably ours: anything else counts as gone and is never killed.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace q7 {

struct ProcessLook {
  enum class State {
    gone,     // no such process (or only its remains, waiting to be reaped)
    running,  // a live process has the id
    unknown,  // the platform could not tell
  };
  State state = State::unknown;
  // Its program and arguments, where the platform tells them (POSIX);
  // none where it does not.
  std::optional<QStringList> commandLine;
  // Its program's file name where that is all the platform tells (Windows).
  QString imageName;
};

class ProcessLookup {
 public:
  virtual ~ProcessLookup() = default;
  virtual QCoro::Task<ProcessLook> look(qint64 pid) = 0;
  // Whether a live process runs the program of this file name ("app.exe"),
  // compared ignoring case. A platform that cannot tell answers false.
  virtual QCoro::Task<bool> isImageRunning(QString imageName);
};

std::shared_ptr<ProcessLookup> defaultProcessLookup();

// Windows answers through tasklist: the arguments that list one process id
// without the header line.
QStringList tasklistArguments(qint64 pid);

// From tasklist's answer to tasklistArguments: the image name of the row
// that holds pid as a whole word, or none when no row does (tasklist then
// prints only a localized notice).
std::optional<QString> tasklistImageName(const QString &output, qint64 pid);

// The arguments that make tasklist list the processes of one image name.
QStringList tasklistImageArguments(const QString &imageName);
// Whether tasklist's answer to tasklistImageArguments shows that image (it
// prints only a localized notice when none runs).
bool tasklistShowsImage(const QString &output, const QString &imageName);

// Whether a process whose kernel name is `comm` and whose first argument is
// `argv0` runs imageName: either equals it ignoring case, argv0 after its
// last "/" or "\". The kernel keeps 15 characters of a name in comm.
bool processRunsImage(const QString &comm, const QString &argv0, const QString &imageName);

}  // namespace q7
