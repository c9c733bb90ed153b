#pragma once
// Files written on the line and then run, for the shell reading: what each
// command writes where (echo, printf without "%", cat or tee of a literal
// here-document or here-string, appends joined, a line of redirections
// alone; any other writer, a download or a copy, leaves the file "only known
// when run"), and every file the line runs read once every write is known,
// in the language it runs in. Internal to the shell reading.
//
// A file is known by its last component (fileKey): "./a", "a", "././a" and
// "/tmp/a" are one file, whatever folder the line is in by then, so no alias
// a line can write hides what it wrote; a glob run ("sh *.sh") runs every
// written file whose name it matches. A file the line did not write is the
// user's own; one written with content only known when run asks, as does a
// path only known when run on a line that writes such a path ("f=$(mktemp);
// …; sh $f"). Every text the line left in a file is read where it is run,
// the one before an overwrite too: the reading does not follow the order
// the line runs in (a function may run a file before or after a write), so
// "echo 'rm …' > a; sh a; echo ls > a" reads both. Appends join the last
// text. What a file is run as: the language its runner reads, or its "#!"
// line, or shell. The same text of a file run again the same way (name,
// language, function) is read once.
//
// What the line writes where other programs run it is read at once: shell
// startup files, git hooks and config, cron folders and ".envrc" as shell,
// desktop entries and units by their Exec lines, package.json's scripts,
// Python's own files as Python; a write to the account files is spelled
// "visudo …", one to /proc/sysrq-trigger "reboot …". A program copied or
// linked under a new name, or bound to one by "hash -p", runs as itself
// under that name.
//
// Bounded: the written files' texts total at most 256 K characters, and a
// file keeps at most 64 texts (past either, its text is "only known when
// run", so a tee to thousands of files holds no copy in each and a file
// written a thousand times over is not read a thousand times); at most 64
// files a folder are remembered for "run-parts", in at most 1,024 folders;
// globs in targets share the reading's glob budget; the queue grows by at
// most 64 files a word.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

#include "core/code/shell_command.h"
#include "core/code/shell_facts.h"
#include "core/code/shell_program_text.h"

namespace q7 {

class RunFiles {
 public:
  RunFiles(ShellReading &out, std::deque<shell_command::Pending> &pending, int &globs,
           shell_command::LineReader &lines, ProgramText &text)
      : out(out), pending(pending), globs(globs), lines(lines), text(text) {}

  // A file run on the line, in `language` ("" for its "#!" line): queued,
  // and read once every write is known. A path from a command's output is
  // only known when run.
  void run(const shell_command::Word &path, const QString &language, int level, int function);
  void run(const QString &path, const QString &language, int level, int function);
  // Every file the line wrote in `folder`, as "run-parts" runs them.
  void runFolder(const QString &folder, int level, int function);
  // A file taken from the queue.
  void read(const shell_command::Pending &run);

  // What a settled command writes: its standard output's files, and the
  // files it names as a writer. `words` are the command's from its name on,
  // `texts` their texts.
  void recordWrites(const shell_command::Simple &s, const QList<shell_command::Word> &words, const QStringList &texts);
  void recordWrite(const QString &path, const shell_command::Input &content, bool append,
                   const shell_command::Simple &s);

  // A name the line binds to another program ("hash -p /bin/rm ls").
  void rebind(const QString &name, const shell_command::Word &program) { renamed.insert(name, program); }
  // The program a command word runs as, when the line rebound it, by its
  // bare name or by a path to the copy.
  std::optional<shell_command::Word> reboundProgram(const shell_command::Word &word) const;

 private:
  ShellReading &out;
  std::deque<shell_command::Pending> &pending;
  int &globs;
  shell_command::LineReader &lines;
  ProgramText &text;

  QHash<QString, QList<shell_command::Input>> written;  // files written on the line, by name: each text, oldest first
  qsizetype writtenText = 0;                            // the characters of their texts, in all
  QHash<QString, QStringList> writtenIn;                // their paths, by folder as written
  QSet<QString> readFiles;                              // file, language, function and text read
  QSet<QString> globsRun;                               // globs run, with their language and function
  bool writesUnknown = false;                    // to a file only known when the line runs
  QHash<QString, shell_command::Word> renamed;   // names the line rebinds to another program

  void readRunByOthers(const QString &kind, const shell_command::Input &content, const shell_command::Simple &s);
  static QString folderKey(const QString &folder);
};

}  // namespace q7
