#pragma once
// What a reading of a shell line tells the judge, and the shells that read
// a line apart. Apart from the reading itself (shell_reading.h) so that its
// parts, which fill these in, never include the walk that uses them.

#include <QStringList>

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
  // background, so the copies multiply: ":(){ :|:& };:", also through
  // other functions that call it back.
  bool forkBomb = false;
  // The line could not be read to its end: the grammar found an error or a
  // missing piece, a form the reading does not model ("time { …; }",
  // "coproc"), nesting or re-reading past the bounds, a text too long, or
  // the time ran out. What was read is still in `commands`.
  bool unreadable = false;
  // Program text handed to another language's interpreter on the line
  // ("python3 - <<'EOF'", "node -e '…'"), to be judged as that language.
  QStringList scripts;
};

// The shells whose readings of a line differ ("$'…'", "[[", "((", arrays,
// arithmetic on a variable's value…).
enum class ShellDialect { dash, bash };

}  // namespace q7
