#pragma once
// What a program reads as its program, for the shell reading: for each
// settled command, the text it runs (its standard input, a here-document or
// here-string, "/dev/fd/N" and what the line gives that descriptor, the
// file a shell, an interpreter, "source", "make -f", "at -f" or a program of
// the table's file column names, the makefile of the folder, "--rcfile"),
// and that text read in its language. Internal to the shell reading.
//
// Text the line itself shows is read at once (ProgramText): shell text as
// a line, a makefile by its recipes and "$(shell …)", sed and awk programs
// as those programs, ninja's and ssh's commands as lines, Python and the
// other interpreters' code as a script for the judge; a language nobody
// here reads makes the line unreadable. A file is handed to the written
// files (RunFiles), read once every write on the line is known. Text only
// known when the line runs ("<( )", an expanding here-document, a pipe into
// a shell's input through ">( )") asks; a pipe's later stage reading its
// input as a program is told to the caller, who reads the pipeline whole.
//
// Bounded: shell text counts towards the reading's re-read bound, and every
// other text handed to a language here counts towards 256 K characters in
// all; past it the line is unreadable, so a program named a thousand times
// over the same here-document ("awk -f - -f - …") costs no more than one
// quarter megabyte of reading.

#include <QString>
#include <QStringView>

#include "core/code/command_spelling.h"
#include "core/code/program_table.h"
#include "core/code/shell_command.h"
#include "core/code/shell_reading.h"

namespace q7 {

class RunFiles;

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

class ProgramInput {
 public:
  ProgramInput(ShellReading &out, ProgramText &text, RunFiles &files) : out(out), text(text), files(files) {}

  // What the command s.words[from…] runs as a program. Whether it runs
  // the input the stage before it in a pipeline writes.
  bool read(const shell_command::Simple &s, qsizetype from, const SpelledCommand &spelled);

 private:
  ShellReading &out;
  ProgramText &text;
  RunFiles &files;

  void readNamedFiles(const program_table::FileRunner &runner, const shell_command::Simple &s, qsizetype from);
  static bool startsShell(const QString &program, const shell_command::Simple &s, qsizetype from);
};

}  // namespace q7
