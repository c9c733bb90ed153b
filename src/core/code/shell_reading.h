#pragma once
// A command line read the way a POSIX shell (bash, dash) will run it, for
// the danger judge. The line is parsed by tree-sitter's bash grammar and
// the tree walked: every simple command wherever it stands (pipelines,
// lists, subshells, groups, functions, if/for/case, command and process
// substitutions, arithmetic), with quotes and backslashes taken out of its
// words, the assignments and redirections around it set aside, the
// programs that only run another command (sudo, env, xargs, setsid, eval,
// bash -c…) replaced by that command, text handed to a shell or another
// interpreter (here-documents, here-strings, "-c" lines, option values)
// read in its own language, and each program's options read as that
// program reads them (command_spelling). It checks nothing itself; its
// answer is text for the judge's rules and the facts no rule can see.
//
// The grammar is bash's; the line is run by /bin/sh (runnerDialect: dash on
// Debian). Where the two read a construct apart the line is spelled for the
// grammar as dash reads it ("$'…'" and "$\"…\"" are "$" and a quoted word,
// "[[" a command, "((" two subshells) and read again, or it asks (the
// "function" keyword, a here-document delimiter or body line continued by
// a backslash-newline). Lines handed to "bash -c", a bash here-document or
// any shell not known are read as bash; "sh -c" as the runner. Arithmetic
// asks only where bash evaluates it and the line set the name from outside
// text (read, a command's output, a file): a name from the environment is
// the user's own, and dash takes a value as a number or fails. Files the
// line writes are read where a program of the table's file column
// (program_table::FileRunner) runs them.
//
// Files: the tree's helpers (shell_tree), the dash spelling and the
// here-documents as both shells read them (shell_dialect), where bash
// evaluates arithmetic (shell_arithmetic), the walk, settling and what
// each program runs (shell_reading.cpp).
//
// Pure and bounded: a line of more than 65,535 characters is not parsed
// (tree-sitter 0.20 mishandles a node of 2^16 children), nor are lines
// re-read past a depth or a total size, and beyond its first 2 KiB of short
// lines (read whole, so an everyday verdict never depends on the load) the
// reading stops 40 ms after it began; each of these gives `unreadable`.
// Every walk over a tree is linear in its size: what a node needs to know
// of the nodes around it (inside "[[ ]]", a command's own assignment) is
// carried down the walk, never looked up through the parents. On top, the
// caller's deadline covers the whole reading, parse, walk and settling.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>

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

// Past `deadline` the reading stops where it stands and the line is
// unreadable: one deadline for everything a judgement reads.
// The shells whose readings of a line differ ("$'…'", "[[", "((", arrays,
// arithmetic on a variable's value…).
enum class ShellDialect { dash, bash };

// How /bin/sh, which runs every command line here, reads a line: dash
// where it is dash (Debian), bash otherwise. Looked up once.
ShellDialect runnerDialect();

// Without a deadline nothing is timed, the parse budget neither: the
// reading as it is, for tests. `runner` reads the line itself; a line it hands to another shell ("bash
// -c", a here-document to bash) is read as that shell reads it, and as bash
// where the shell is not known.
ShellReading readShellLine(QStringView text,
                           std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
                           ShellDialect runner = runnerDialect());

// For tests: the walk over the tree never ends by itself, as a reading
// with a fault would not; only the deadline stops it.
void plantEndlessWalk(bool on);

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
