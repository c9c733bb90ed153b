#pragma once
// What differs between Windows and POSIX in running scripts, as pure texts:
// the script files, their quoting and how they are started. Both profiles
// are compiled everywhere so the Windows texts are tested byte for byte on
// any machine; current() is the one this build runs.
//
// `PlatformProfile` holds the script texts, quoting (`cmdQuote`,
// `windowsArgument`, `shellQuote`) and invocations of both platforms.

#include <QString>
#include <QStringList>

#include <optional>

namespace q7 {

// How to start a script: program and arguments for the spawner, and on
// Windows the exact command line the process receives.
struct ScriptInvocation {
  QString program;
  QStringList arguments;
  QString windowsCommandLine;  // empty on POSIX
};

// A double quote, the text with every double quote doubled, a double quote.
// What the Windows command interpreter reads as one word of a script line.
QString cmdQuote(const QString &text);

// One argument of a Windows command line as the C runtime splits it again
// (backslashes doubled only before a double quote).
QString windowsArgument(const QString &text);

// A single-quoted word for /bin/sh.
QString shellQuote(const QString &text);

// What a background command's wrapper appends to its log when the command
// has ended: this text, the exit code in brackets, a line end.
inline constexpr char backgroundExitMarker[] = "__TOLVANE_EXIT__=";

class PlatformProfile {
 public:
  enum class Kind { windows, posix };

  static const PlatformProfile &windows();
  static const PlatformProfile &posix();
  // The profile of this build.
  static const PlatformProfile &current();

  Kind kind() const { return kind_; }

  // Extension of command scripts and launcher invocation scripts.
  QString scriptExtension() const;
  // A command run's script around the trimmed command line.
  QString commandScriptText(const QString &command) const;
  // A script that runs the interpreter words on a program file (through the
  // launcher).
  QString invocationScriptText(const QStringList &interpreter, const QString &programPath) const;
  // The wrapper of a background command: runs the command script with both
  // output streams appended to the log, then appends the exit marker line.
  QString backgroundWrapperText(const QString &scriptPath, const QString &logPath) const;
  // A script quoted as one word of a script line.
  QString quote(const QString &text) const;

  // A command script started without the launcher.
  ScriptInvocation scriptInvocation(const QString &scriptPath) const;
  // A script started through the launcher: exactly two arguments, the script
  // and the working folder (empty for none).
  ScriptInvocation launcherInvocation(const QString &launcherPath, const QString &scriptPath,
                                      const QString &workingFolder) const;

  // The taskkill arguments that end a process tree on Windows.
  QStringList treeKillArguments(qint64 pid) const;

  // The launcher's file name beside the executable; none where the platform
  // has no launcher.
  std::optional<QString> launcherFileName() const;

 private:
  explicit PlatformProfile(Kind kind) : kind_(kind) {}
  Kind kind_;
};

}  // namespace q7
