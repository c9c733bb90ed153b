#pragma once
// What a program reads as its program, for the shell reading: for each
// settled command, the text it runs (its standard input, a here-document or
// here-string, "/dev/fd/N" and what the line gives that descriptor, the
// file a shell, an interpreter, "source", "make -f", "at -f" or a program of
// the table's file column names, the makefile of the folder, "--rcfile"),
// and that text read in its language. Internal to the shell reading.
//
// Text the line itself shows is read at once, in its language
// (shell_program_text). A file is handed to the written files (RunFiles),
// read once every write on the line is known. Text only known when the
// line runs ("<( )", an expanding here-document, a pipe into a shell's
// input through ">( )") asks; a pipe's later stage reading its input as a
// program is told to the caller, who reads the pipeline whole.

#include <QString>
#include <QStringView>

#include "core/code/command_spelling.h"
#include "core/code/program_table.h"
#include "core/code/shell_command.h"
#include "core/code/shell_facts.h"
#include "core/code/shell_program_text.h"
#include "core/code/shell_run_files.h"

namespace q7 {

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
