#pragma once
// What the programs the danger judge knows run when handed a command: the
// openers (sudo, env, xargs, timeout, docker run…) with the option letters
// that take a value, the subcommands and switches after which the command
// comes, and the shells and wrappers whose operand is a line. Read by the
// shell reading (which replaces an opener by what it runs) and by the
// judge's normalising of a text (which cuts one off, an interpreter of a
// line too: "bash -c", "cmd /c", "pwsh -command"). The shells are the
// entries that run a line given with -c: their option letters and names
// live here alone. Also the files programs run or write that an option or
// an operand names ("sed -f x", "sort -o x"). Pure.

#include <QList>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace q7::program_table {

// How a program hands over what it runs.
enum class Runs {
  command,            // the words from its first operand on: "sudo rm x"
  line,               // those words joined into a line the shell reads again: "eval", "watch"
  lineIfC,            // with -c the first operand is such a line, else a script file: "bash -c"
  firstOperandLine,   // the first operand is such a line: "trap 'rm x' EXIT"
  cmdSwitch,          // the words after /c or /k: "cmd /c del x"
  powershellCommand,  // the words after -command or an abbreviation of it: "pwsh -c"
  lineOnly,           // only an option's value is a line; operands are files: "script -c 'rm x' log"
  afterSwitch,        // only the words after one of its switches: "xterm -e rm x", "kubectl exec p -- rm x"
};

struct Opener {
  QStringView name;
  Runs runs = Runs::command;
  QStringView shortValues = {};      // letters of "-u root" and "-uroot", case as written
  QStringView shortOptional = {};    // letters whose value, if any, is glued: "-i", "-i{}"
  QStringView longValues = {};       // " --user " for "--user root" (and "--user=root")
  QStringView lineOptions = {};      // letters whose value is a line: "su -c 'rm x'", "env -S"
  QStringView longLineOptions = {};  // " --command "
  QStringView lookupOptions = {};    // "command -v" only looks the command up
  QStringView longPairs = {};        // " --bind " for "--bind /src /dest"
  QStringView switches = {};         // " -e -- " after which the command comes: "xterm -e rm x"
  QStringView subcommands = {};      // " run exec ": the first operand must be one, "uv run rm x"
  int operands = 0;                  // words before the command: a duration, a new root, a lock file
  bool userOperand = false;          // su: a user comes first unless -u names one
  bool skipsNumbers = false;         // "nice -10"
  bool skipsAssignments = false;     // "env FOO=1"
};

// The opener a command word names, whatever its case, folder or ".exe".
const Opener *openerNamed(QStringView word);

// What an opener runs, as a span of its argument words.
struct Opened {
  qsizetype start = -1;  // first word of the command or line; -1 for nothing
  qsizetype end = -1;    // for a line: one past its last word
  bool isLine = false;
  std::optional<QStringView> gluedLine;  // a line in the option's own word: "-c'rm x'", "--command=…"
  bool keepsBackslashes = false;         // a cmd or PowerShell line: "\" separates folders
};

Opened openedBy(const Opener &opener, const QList<QStringView> &args);

// "NAME=value", "NAME+=value".
bool isAssignment(QStringView w);

// The option letters of ssh that take a value ("-p 22", "-i key").
constexpr QStringView kSshValueLetters = u"BbcDEeFIiJLlmOoPpQRSWw";

// How an interpreter is handed code on its command line and which of its
// options take a value, by language family ("python", "node", "perl",
// "ruby", "php").
struct InterpreterOptions {
  QStringView valueLetters;  // options whose value is no code: "ruby -r x"
  QStringView codeLetters;   // "-c" for python, "-e" for perl…
  QStringView longCode;      // " --eval --print "
  QStringView stopLetters;   // a module or file named instead: "python -m", "php -f"
};
std::optional<InterpreterOptions> interpreterOptions(QStringView family);

// What a program runs from a file the line names, the table's column of
// files: "sed -f x.sed", "awk -f x.awk", "ninja -f x.ninja" (its rules'
// commands), "ssh -F x" (ProxyCommand and its kin), "cmake -P x.cmake",
// "run-parts folder" (every file in it), "python3 -m mod" (mod.py). A file
// the line wrote is read in its language, or asked about where nobody here
// reads that language; a file the line did not write is the user's own,
// and the program is judged by its name.
struct FileRunner {
  QStringView name;
  QStringView language;        // "sed", "awk", "ninja", "ssh", "python"; "" for one nobody here reads
  QStringView shortOptions;    // letters whose value names the file: "-f x", "-fx"
  QStringView longOptions;     // " --file ": "--file x", "--file=x", abbreviations too
  bool folder = false;         // the operand is a folder whose every file runs
  bool module = false;         // the option's value is a module: "a.b" is a/b.py or a/b/__main__.py
};
const FileRunner *fileRunnerNamed(QStringView program);

// Files a program writes that an option's value or an operand names, as a
// redirection would: "sort -o x", "time -o x", "uniq in out", "cc -o x".
struct FileWriter {
  QStringView name;
  QStringView shortOptions;   // letters whose value is a file written: "-o x", "-ox"
  QStringView longOptions;    // " --output ": "--output x", "--output=x"
  QStringView valueLetters;   // its other letters that take a value, so operands count right
  QStringView longValues;     // " --key "
  QStringView appendLetters;  // letters that make the writes appends: "time -a"
  int operand = 0;            // the operand it writes, from 1; 0 for none
  bool clusters = true;       // "-ao x" is "-a -o x"; not so for a compiler's "-fno-…"
};
struct WrittenFile {
  QStringView path;
  bool append = false;
};
// What `program` writes, given the words after it (an opener's: those
// before the command it runs).
QList<WrittenFile> writtenFiles(QStringView program, const QList<QStringView> &args);

// The sources a C compiler of the table builds its output from, as the
// words after it name them ("cc -o app main.c util.c"): the program the
// line then runs is the user's own code, as long as the line wrote none of
// them. nullopt for no compiler, or for a source no word shows (standard
// input, a response file, a value only known when run).
std::optional<QStringList> compiledSources(QStringView program, const QList<QStringView> &args);

}  // namespace q7::program_table
