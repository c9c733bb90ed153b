#pragma once
// A command line read the way a POSIX shell (bash) will run it, for the
// danger judge: every simple command the line starts, with quotes and
// backslashes taken out of its words, the assignments and redirections
// around it set aside, the programs that only run another command (sudo,
// env, xargs, setsid, eval, bash -c…) replaced by that command, and the
// commands inside ( ), { ; }, backticks, $( ) and find -exec read as
// commands of their own. It checks nothing itself; its answer is text for
// the judge's rules and two facts no rule can see in text.
//
// Pure; it never fails. An unfinished quote or bracket runs to the end of
// the text, as the shell would wait for more.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace q7 {

struct ShellReading {
  // Each command's words joined by blanks, original case, in reading order.
  // A command with backslashes in its words appears twice: as the shell
  // reads it ("r\m" is "rm") and with the backslashes kept, as cmd and
  // PowerShell read a folder path ("C:\Windows\shutdown.exe").
  QStringList commands;
  // A command word only known once the shell has expanded it: a variable,
  // a command substitution, a glob or a brace list ("$x", "$(echo rm)",
  // "/bin/r?", "{rm,-rf,~}"). "$HOME/", "${HOME}/" and "~/" open a path
  // in the home folder and are known.
  bool unknownCommand = false;
  // A function that runs itself at least twice, once in a pipe or in the
  // background, so the copies multiply: ":(){ :|:& };:".
  bool forkBomb = false;
};

ShellReading readShellLine(QStringView text);

// The characters that end a line of commands, as ECMAScript and Unicode
// count line breaks.
bool isCommandLineBreak(QChar c);

// For a program that only runs the command given to it ("sudo", "/usr/bin/
// env", "xargs", "eval"…), the index into args, the words after the
// program's name, of the first word of what it runs; -1 when it runs
// nothing it was given or `program` is no such program. Interpreters of a
// line (bash -c, cmd /c, pwsh -c) count as no such program: their text is
// the wrappers' business. Options are read as written, case and all:
// "sudo -P rm" keeps "-P", not "-p".
qsizetype openedCommandStart(QStringView program, const QList<QStringView> &args);

}  // namespace q7
