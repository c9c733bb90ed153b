#pragma once
// Program text in a language, given on the line or written to a file there,
// read as that language: shell text as a line, a makefile by its recipes
// and "$(shell …)", sed and awk programs as those programs, ninja's and
// ssh's commands as lines, Python and the other interpreters' code as a
// script for the judge; a language nobody here reads makes the line
// unreadable. Internal to the shell reading.
//
// Bounded: shell text counts towards the reading's re-read bound, and every
// other text handed to a language here counts towards 256 K characters in
// all; past it the line is unreadable, so a program named a thousand times
// over the same here-document ("awk -f - -f - …") costs no more than one
// quarter megabyte of reading.

#include <QString>

#include "core/code/command_spelling.h"
#include "core/code/shell_command.h"
#include "core/code/shell_facts.h"

namespace q7 {

// Program text in a language, given on the line or written to a file there.
class ProgramText {
 public:
  ProgramText(ShellReading &out, shell_command::LineReader &lines, ShellDialect runner)
      : out(out), lines(lines), runner(runner) {}

  // `level` and `function` are the running command's: shell text is read
  // one level deeper. "sh" is read as bash reads it, the safer reading.
  void read(const QString &language, const QString &text, int level, int function);
  // A makefile's recipes are lines for the shell: those after a tab, the
  // one after ";" on a rule's line ("x: ; rm y"), and the text of every
  // "$(shell …)".
  void readRecipes(const QString &makefile, int level, int function);

 private:
  ShellReading &out;
  shell_command::LineReader &lines;
  const ShellDialect runner;  // /bin/sh, which runs ninja's commands
  qsizetype handedOn = 0;  // characters of text other than shell's read here, in all

  void readSpelled(const SpelledCommand &spelled, int level, int function);
};

}  // namespace q7
