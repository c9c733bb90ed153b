#pragma once
// A simple command as the shell reading holds it between the walk and
// settling, and what the parts of the reading hand back to the walk: a
// line to read as a shell reads it, a file to read once every write is
// known. Internal to the shell reading.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

#include "core/code/shell_facts.h"

namespace q7::shell_command {

// Globs matched against the rules' files, in all: each costs a match per
// file, so a line of thousands asks.
constexpr int kMostGlobs = 256;

struct Word {
  QString text;     // as the shell reads it
  QString literal;  // with the backslashes the shell takes out
  bool quoted = false;
  bool expands = false;       // a variable, a substitution or an arithmetic
  bool unknown = false;       // one whose value the line does not show
  bool glob = false;          // a pattern or a brace list
  bool substitution = false;  // holds $( ), backticks or <( ): output of a command
  bool bracket = false;       // reading state across the word's pieces: "[" or "{" seen
  bool brace = false;
  // Where the shell splits it into fields: the IFS characters an unquoted
  // expansion put in its text, by index.
  QList<qsizetype> fieldBreaks = {};
};

// What a command reads on its standard input from the line itself.
struct Input {
  // compiled: a program a compiler built from the files `text` names, a line each.
  enum class Kind { none, literal, dynamic, compiled } kind = Kind::none;
  QString text;
  // The other shell's reading of the same text, where the two differ:
  // what echo and printf write under dash and under bash.
  std::optional<QString> other;

  // Each reading of a literal text: one, or both shells' apart.
  QStringList readings() const { return other ? QStringList{text, *other} : QStringList{text}; }
};

struct Simple {
  QList<Word> words;
  QStringList redirections;
  Input input;
  int function = -1;  // the function whose body holds it
  bool concurrent = false;
  int group = -1;  // its pipeline, and its place there
  int slot = -1;
  int level = 0;  // how many times its text was read again
  ShellDialect dialect = ShellDialect::bash;  // the shell that reads it
  bool findExec = false;
  QString head;  // its command word once settled
  QString text;  // as the rules read it
  bool runsInput = false;
  bool fed = false;                         // inside ">( )": reads what the command around it writes
  QString inputFile;                        // "< file"
  QList<std::pair<QString, bool>> outputs;  // files its standard output goes to, appended or not
  QHash<QString, Input> descriptors;        // what other descriptors read: "3<<<'…'"
  QList<std::pair<QString, Word>> assignments;

  // A later stage of a pipeline: its standard input is what the stage
  // before it writes.
  bool piped() const { return group >= 0 && slot > 0; }
};

// Reading left for after the walk: lines held in variables, files run.
// One queue for both, in the order the line named them: a file is read
// after every line queued before it has been read and settled.
struct Pending {
  QString text;      // the line, or the file's path
  QString language;  // a file's: "sh", "make", "python"…, "" for its "#!" line
  int level = 0;
  int function = -1;
  bool line = false;
  bool expands = false;  // a path only known when the line runs: "sh $f"
  ShellDialect dialect = ShellDialect::bash;  // a line's reader, when not known bash as the safer reading
};

// The walk, as the parts of the reading see it: a line of shell text read
// as `dialect` reads it, `level` times read again, inside `function`.
class LineReader {
 public:
  virtual void readLine(QStringView line, int level, int function, ShellDialect dialect = ShellDialect::bash) = 0;

 protected:
  ~LineReader() = default;
};

}  // namespace q7::shell_command
