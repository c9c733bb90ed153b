#pragma once
// One reading of a shell line, for shell_reading.h: the walk over the tree,
// the words, the values set on the line, the redirections and
// here-documents, and settling. They share one reader's state (the commands
// read so far, the values set on the line, the source being read) and call
// each other in turn, since settling and the text between backticks read
// lines again into the same walk: one class, its members defined by concern
// in shell_reading.cpp (reading a line, the walk, a command's parts),
// shell_reading_words.cpp (a word's text, values put in, fields),
// shell_reading_values.cpp (assignments, loops, "set --", "read", builtins
// that set names), shell_reading_redirects.cpp (redirections and
// here-documents) and shell_reading_settling.cpp (openers set aside, what
// each command writes and runs, globs). Internal to the shell reading.

#include <tree_sitter/api.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "core/code/command_spelling.h"
#include "core/code/judgement_budget.h"
#include "core/code/shell_arithmetic.h"
#include "core/code/shell_command.h"
#include "core/code/shell_facts.h"
#include "core/code/shell_files.h"
#include "core/code/shell_program_input.h"
#include "core/code/shell_program_text.h"
#include "core/code/shell_run_files.h"
#include "core/code/shell_tree.h"

namespace q7::shell_reader {

using namespace Qt::StringLiterals;
using namespace shell_command;
using namespace shell_tree;

constexpr qsizetype kLongestParsed = 65535;
constexpr qint64 kMostHeredocColumns = qint64(1) << 24;  // squared lengths of the lines after "<<", summed
constexpr qsizetype kMostReread = 262144;  // characters of lines read again, in all
constexpr int kDeepestReread = 16;
constexpr int kDeepestFind = 4;
constexpr int kDeepestWord = 64;
constexpr int kMostOpeners = 64;
constexpr qsizetype kMostWords = 4096;  // words of one command
constexpr int kMostPositional = 64;     // "$1" to "$64" followed
constexpr qsizetype kMostLoopWords = 16;  // a loop's body read once a word, up to this many
constexpr std::chrono::milliseconds kReadingTime{40 * kBuildCost};  // of the thread's CPU time
constexpr qsizetype kUntimedLength = 1024;
constexpr qsizetype kMostUntimed = 2048;  // characters read without a timeout, in all

struct Context {
  int function = -1;
  bool concurrent = false;
  int group = -1;
  int slot = -1;
  bool fed = false;
  bool endless = false;  // in the body of a loop that never ends by itself
  // What the walk carries down instead of looking up the parents (each
  // look-up costs the tree's depth: a 4,000-term sum took half a minute).
  bool inDoubleBracket = false;  // inside "[[ ]]", not inside a nearer "[" or "test"
  bool underCommand = false;     // a direct child of a command: "X=v cmd"
  bool inString = false;         // a direct child of a double-quoted string
};

// Block devices as the rules name them: "/dev/xvda" and "/dev/nvme0n1"
// are disks as much as "/dev/sda".
inline QString deviceSpelling(const QString &path) {
  if (!isBlockDevice(path) || path.startsWith(u"/dev/disk/")) return path;
  return u"/dev/disk/"_s + path.mid(5);
}

class Reader final : public LineReader {
 public:
  Reader(ShellReading &out, const JudgementBudget &budget, ShellDialect runner)
      : runner(runner), out(out), parses(budget.firstOf(kReadingTime)), judgement(budget), parser(threadParser()) {}
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  void readLine(QStringView line, int level, int function, ShellDialect lineDialect = ShellDialect::bash) override;

  // A line read within `context`, after the line that holds it or while
  // that line is walked (the text between backticks): what belongs to the
  // outer line's walk is set aside and taken up again.
  void readLineIn(QStringView line, int level, const Context &context, ShellDialect lineDialect);

  // Settles every command, those that settling reads too, then what only
  // the whole line shows.
  void finish();

 private:
  const ShellDialect runner;
  ShellReading &out;
  const JudgementBudget parses;     // of the reading past its first short lines
  const JudgementBudget judgement;  // of everything
  bool timed = false;               // a line past the first short ones was read
  bool timeUp = false;
  TSParser *parser;

  // Whether the judgement's budget is spent, or the reading's once it read
  // past its first short lines; once it is, the line is unreadable and
  // every reading stops where it stands.
  bool outOfTime();

  // Whether the reading budget of the lines past the first short ones is
  // spent; the walk of such a line stops there, and the line is unreadable.
  bool pastBudget();

  // The tree of `text`, or null once `budget` is spent. The parser's own
  // timeout is wall time, so it gets slices within which the budget cannot
  // run out, and after each one that stops it, goes on from where it
  // stopped while the budget lasts: a parse slowed by the machine's load
  // takes more slices, not a different answer.
  TSTree *parse(QStringView text, const JudgementBudget &budget);

 public:
  // One parser a thread, kept: making one costs more than reading a
  // short line. A tree outlives the parse that made it, so lines read
  // again while a tree is walked use the same parser.
  static TSParser *threadParser();

 private:
  QStringView source;
  int currentLevel = 0;
  ShellDialect dialect = ShellDialect::bash;
  qsizetype reread = 0;
  qsizetype untimed = 0;
  std::deque<Simple> simples;  // settling appends; references stay valid
  std::vector<std::vector<int>> groups;
  QHash<const void *, std::pair<int, int>> pipelinesAfterHeredoc;  // node → group, first slot
  QHash<const void *, std::vector<TSNode>> redirectsOf;            // a command → the redirects after its list
  QStringList functionNames;
  QSet<QString> aliases;
  std::deque<Pending> pending;
  QHash<QString, QString> literalValues;  // variables set to a literal on the line
  QSet<QString> severalValues;            // of those, a loop's, holding its words joined
  QSet<QString> globValues;               // of those, a loop's word that is a glob
  std::optional<QString> ifs = u" \t\n"_s;  // the IFS in force; nullopt where the line set one it does not show
  bool homeSet = false;                   // the line set HOME: "$HOME" is no longer the user's home
  bool renderingValue = false;            // an assignment's value is being rendered
  qsizetype substituted = 0;              // characters of values put in for variables, in all
  int globs = 0;                          // globs matched against the rules' files
  QHash<QString, std::optional<QStringList>> globsRead;  // each glob's files, matched once a reading
  ArithmeticReading arithmetic{out, literalValues};  // where bash evaluates text as a number
  ProgramText text{out, *this, runner};              // program text read in its language
  RunFiles files{out, pending, globs, *this, text};  // files written on the line and then run
  ProgramInput input{out, text, files};              // what each program reads as its program
  QHash<QString, std::pair<std::optional<Word>, std::optional<Word>>> gitSettings;  // GIT_CONFIG_KEY_n, _VALUE_n

  // The settings given to git through its environment, paired up.
  void queueGitSettings();

  // "while true", "while :", "until false", "for ((;;))".
  bool endsNever(TSNode loop) const;

  QString expandedName(TSNode n) const;

  std::optional<std::pair<QString, Word>> assignmentOf(const std::vector<Child> &kids);

  // "X=v" anywhere: a literal value is remembered for "$X"; a variable
  // whose value runs as a line, or names a file the shell runs, is read so.
  // `forCommand`: "X=v cmd", where X is set in cmd's environment only and
  // the line's own X keeps its value.
  void readAssignment(const std::vector<Child> &kids, const Context &context, bool forCommand);

  // A word whose every part the line shows: no command's output, no value
  // from outside the line, nothing for the shell to match or split.
  static bool shown(const Word &w) { return !w.unknown && !w.substitution && !w.glob; }

  // A word that stays one word, as `dialect` reads it: to dash a brace
  // list is a word as written.
  bool oneWord(const Word &w) const;

  struct LoopWord {
    QString text;
    bool glob = false;
  };

  // A word's fields as the shell splits it at the IFS characters its
  // unquoted expansions put in: blanks run together, each other character
  // ends a field of its own ("a::b" by ":" is "a", "", "b").
  static QList<Word> fieldsOf(const Word &w);

  // Whether a folder's name ending at `end` goes on with a path ("$HOME/x",
  // "\"$HOME\"/x"), or, in a value, ends the word ("x=$HOME"); not "$HOME.bak".
  bool opensPath(qsizetype end, bool value) const;

  // "for f in a b; do …": each word in turn. One word is the value; several
  // are shown together, so the rules see each, but no command is read from
  // them (the walk reads the body once a word where it can). A word not
  // shown leaves the name unknown. The loop's variable and its words when
  // they are several and shown.
  //
  // A glob is its pattern, standing for each file it matches, as the
  // literal form reads it: "for d in /dev/sd?; do dd of=$d" is
  // "dd of=/dev/sd?". Values are split into fields as the shell splits them.
  std::pair<QString, QList<LoopWord>> readForWords(const std::vector<Child> &kids);

  // "set -- a b": the positional parameters, "$1" on and "$@", as far as
  // the line shows them.
  void readPositional(const QList<Word> &words);

  // "read a b <<< 'x y'" and from a here-document: the names take the
  // fields of the first line, as read splits them. False where read takes
  // its line from elsewhere, or in a way not followed here (an array, a
  // descriptor, a count of characters).
  bool readFromKnownInput(const Simple &s);

  // The same for an assignment written as a word: "env 'NAME=value' cmd",
  // "export 'NAME=value'", "declare -x NAME=value".
  void readAssignmentWord(const Word &word, int function, bool forCommand);

  void readAssignment(const QString &name, const Word &value, int function, bool forCommand);

  // The shell that reads the line a program is handed: /bin/sh is the
  // runner, "eval" and "trap" the shell they stand in; any other shell
  // reads it as bash does, or close enough (zsh, ksh), the more cautious
  // reading.
  ShellDialect dialectOf(const QString &program) const;

  // The arithmetic reading follows the line being read.
  void syncArithmetic();

  // Whether the line being read is bash's: dash's arithmetic takes a
  // variable's value as a number or fails ("Illegal number"), and knows no
  // arrays, "let", "declare" or "${!x}".
  bool bashEvaluates() const { return dialect == ShellDialect::bash; }

  QStringView textOf(TSNode n) const {
    const qsizetype start = ts_node_start_byte(n) / 2;
    const qsizetype end = ts_node_end_byte(n) / 2;
    return source.mid(start, std::max<qsizetype>(0, end - start));
  }
  QChar at(qsizetype i) const { return i >= 0 && i < source.size() ? source[i] : QChar(); }

  int functionIndex(const QString &name);

  // The command a redirect after a list or a pipeline applies to: the
  // last one, as bash reads "a && b 2>/dev/null".
  static std::optional<TSNode> commandBehind(TSNode n);

  void walk(TSNode root, Context top, bool budgeted);

  template <typename Item>
  static void pushReversed(std::vector<Item> &stack, std::vector<Item> &next) {
    stack.insert(stack.end(), next.rbegin(), next.rend());
  }

  void readCommand(TSNode n, const std::vector<Child> &kids, const Context &context);

  // Builtins that set variables from what they read, and "let", whose
  // operands are arithmetic.
  void readSettingBuiltin(const QList<Word> &words, int function);

  bool onlyContinuations(qsizetype from, qsizetype to) const;

  // Appends the words in source[from, to) that no node covers; whether any.
  bool gapWords(qsizetype from, qsizetype to, QList<Word> &words) const;

  void readRedirect(TSNode r, Simple &s, bool feedsInput);

  // An unquoted here-document's body with its backslash-newlines taken
  // out, or nullopt when it has none.
  static std::optional<QString> joinedLines(QStringView body);

  // A body whose joined lines hold expansions, read as the body of a
  // here-document of its own, so its substitutions are read as commands.
  void readJoinedBody(const QString &joined, const Simple &s);

  // Literal text of an unquoted here-document as the shell gives it: "\$",
  // "\`" and "\\" lose their backslash, a backslash-newline joins lines,
  // and a command between backticks runs (read later, as a line of its
  // own). Whether any backtick was found.
  bool expandHeredocText(QStringView text, QString &expanded, const Simple &s);

  // `quoted`: inside double quotes, where an expansion is not split.
  void render(TSNode n, Word &w, int depth, bool quoted = false);

  enum class Choice { none, value, done };

  // "${NAME op word}" with an operator that chooses between the value and
  // the word ("-", "=", "+", "?", with or without ":"): the word where the
  // shell takes it, or may take it (a value not shown: "${DISK:-/dev/sda}"
  // may well be its default), and "=" sets NAME to it; nothing for "+" of
  // a name not set. `value`: NAME's, where the line shows it. `value` when
  // the expansion is NAME's value itself, `none` for any other form.
  Choice readChoice(TSNode n, const QString &name, const QString *value, Word &w, int depth, bool quoted);

  static void readBare(QStringView raw, Word &w);

  static void readDoubleQuoted(QStringView raw, Word &w);

  // The command word of simples[index] once its openers are set aside, and
  // what it runs read in turn.
  void settle(std::size_t index);

  // Files an option's value or an operand names for writing ("sort -o x",
  // "time -o x"): written as a redirection's target is, and shown to the
  // rules as one.
  void recordNamedWrites(std::size_t index, const QString &program, const QList<QStringView> &args);

  static QString xargsReplacement(const QList<QStringView> &options);

  void emit(std::size_t index, const Simple &s, qsizetype from);

  // Globs reach the files they match: the shell's in the words, find's in
  // its tests. Each credential file one reaches is named for the rules.
  void readGlobs(const Simple &s, qsizetype from, const QStringList &texts);

  // The folders find walks: the words before its first test, "." if none.
  static QStringList findStarts(const QStringList &texts);

  // Whether find's walk from `start` may reach `file` (a sample, its home
  // "/home/u"). A folder relative to one nobody knows reaches a file below
  // a folder of that name; ".", "..", a glob or a value only known when
  // run reach anything.
  static bool walkReaches(const QString &start, const QString &file);

  // A line of redirections and no command: the targets are opened all the
  // same, those for writing emptied.
  void emitRedirections(std::size_t index, const Simple &s);

  // find's -exec and -ok run the words up to ";" or "+" for each file.
  void findExecs(const Simple &s, qsizetype head);
};

}  // namespace q7::shell_reader
