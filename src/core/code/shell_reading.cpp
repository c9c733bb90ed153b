// The walk over the tree, the words, and settling stay in one file: they
// are one reader's state (the commands read so far, the values set on the
// line, the source being read) changed by each other in turn, since
// settling reads lines again into the same walk. The parts with a state of
// their own live beside it (shell_arithmetic, shell_run_files,
// shell_program_input, shell_program_text, shell_fork_bomb).

#include "core/code/shell_reading.h"

#include <tree_sitter/api.h>

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/code/bash_grammar.h"
#include "core/code/command_spelling.h"
#include "core/code/program_table.h"
#include "core/code/shell_arithmetic.h"
#include "core/code/shell_command.h"
#include "core/code/shell_dialect.h"
#include "core/code/shell_escapes.h"
#include "core/code/shell_files.h"
#include "core/code/shell_fork_bomb.h"
#include "core/code/shell_program_input.h"
#include "core/code/shell_program_text.h"
#include "core/code/shell_run_files.h"
#include "core/code/shell_tree.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

using namespace program_table;
using namespace shell_command;
using namespace shell_files;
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

// The text between backticks as the shell runs it: a backslash before "$",
// "`" or a backslash is taken out (inside double quotes, before '"' too),
// any other stays. What is left is read as a line, and an escaped backtick
// there opens the next level.
QString backtickBody(QStringView node, bool inDoubleQuotes) {
  QStringView inside = node.mid(1);
  if (inside.endsWith(u'`')) inside.chop(1);
  QString body;
  body.reserve(inside.size());
  for (qsizetype k = 0; k < inside.size(); ++k) {
    if (inside[k] == u'\\' && k + 1 < inside.size() &&
        (QStringView(u"$`\\").contains(inside[k + 1]) || (inDoubleQuotes && inside[k + 1] == u'"')))
      ++k;
    body += inside[k];
  }
  return body;
}

bool isReserved(QStringView w) {
  static const QSet<QString> words = {u"{"_s,      u"}"_s,  u"!"_s,    u"if"_s,   u"then"_s,   u"else"_s,
                                      u"elif"_s,   u"fi"_s, u"do"_s,   u"done"_s, u"while"_s,  u"until"_s,
                                      u"for"_s,    u"in"_s, u"case"_s, u"esac"_s, u"select"_s, u"function"_s,
                                      u"coproc"_s, u"[["_s, u"]]"_s};
  return words.contains(w.toString());
}

// Block devices as the rules name them: "/dev/xvda" and "/dev/nvme0n1"
// are disks as much as "/dev/sda".
QString deviceSpelling(const QString &path) {
  if (!isBlockDevice(path) || path.startsWith(u"/dev/disk/")) return path;
  return u"/dev/disk/"_s + path.mid(5);
}

// The grammar's scanner asks for its column at every character of a
// here-document's body, and tree-sitter 0.20 counts the column from the
// line's start each time: a body line of L characters costs L²/2 steps
// inside one call of the scanner, where no parse budget reaches (one line of
// 60,000 characters took 10 s). A text whose lines after its first "<<",
// their lengths squared and summed, pass the bound is not parsed; a text of
// at most 4 KiB always fits.
bool heredocLinesFit(QStringView line) {
  const qsizetype heredoc = line.indexOf(u"<<");
  if (heredoc < 0) return true;
  qint64 columns = 0;
  for (qsizetype from = line.indexOf(u'\n', heredoc); from >= 0;) {
    const qsizetype end = line.indexOf(u'\n', from + 1);
    const qint64 length = (end < 0 ? line.size() : end) - from - 1;
    columns += length * length;
    if (columns > kMostHeredocColumns) return false;
    from = end;
  }
  return true;
}

std::atomic<bool> endlessWalk{false};

class Reader final : public LineReader {
 public:
  Reader(ShellReading &out, const JudgementBudget &budget, ShellDialect runner)
      : runner(runner), out(out), parses(budget.firstOf(kReadingTime)), judgement(budget), parser(threadParser()) {}
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  void readLine(QStringView line, int level, int function, ShellDialect lineDialect = ShellDialect::bash) override {
    readLineIn(line, level, Context{.function = function}, lineDialect);
  }

  // A line read within `context`, after the line that holds it or while
  // that line is walked (the text between backticks): what belongs to the
  // outer line's walk is set aside and taken up again.
  void readLineIn(QStringView line, int level, const Context &context, ShellDialect lineDialect) {
    if (outOfTime()) return;
    if (level > kDeepestReread || line.size() > kLongestParsed) {
      out.unreadable = true;
      return;
    }
    if (level > 0) {
      reread += line.size();
      if (reread > kMostReread) {
        out.unreadable = true;
        return;
      }
    }
    // Measured after the re-read bound, so a line it turns away costs nothing.
    if (!heredocLinesFit(line)) {
      out.unreadable = true;
      return;
    }
    // The first short lines are read whole, so an everyday command's
    // verdict depends on no machine: they are bounded by the judgement's own
    // budget alone, which no everyday line comes near. The rest share the
    // parses' budget (the grammar's error recovery is superlinear on some
    // inputs: 2 KiB of "x=(" take 150 ms).
    const JudgementBudget *parseBudget = &parses;
    if (line.size() <= kUntimedLength && untimed + line.size() <= kMostUntimed) {
      untimed += line.size();
      parseBudget = &judgement;
    } else {
      // From here on the whole reading, walk and settling too, is within
      // the reading's budget: a long line read to its end would otherwise
      // cost the judgement's whole budget.
      timed = true;
    }
    TSTree *tree = parse(line, *parseBudget);
    if (!tree) {
      out.unreadable = true;
      return;
    }
    std::unique_ptr<TSTree, void (*)(TSTree *)> owner(tree, ts_tree_delete);
    // Node ids are addresses in a tree: the outer line's are kept apart.
    struct Outer {
      QStringView source;
      int level;
      ShellDialect dialect;
      QHash<const void *, std::pair<int, int>> pipelinesAfterHeredoc;
      QHash<const void *, std::vector<TSNode>> redirectsOf;
      ArithmeticReading::Line arithmetic;
    } outer{source,
            currentLevel,
            dialect,
            std::exchange(pipelinesAfterHeredoc, {}),
            std::exchange(redirectsOf, {}),
            arithmetic.setAside()};
    const auto resume = qScopeGuard([this, &outer] {
      source = outer.source;
      currentLevel = outer.level;
      dialect = outer.dialect;
      pipelinesAfterHeredoc = std::move(outer.pipelinesAfterHeredoc);
      redirectsOf = std::move(outer.redirectsOf);
      arithmetic.resume(std::move(outer.arithmetic));
    });
    source = line;
    currentLevel = level;
    dialect = lineDialect;
    syncArithmetic();
    // Read as dash reads it: the constructs only bash's grammar knows are
    // spelled so that the grammar reads them as dash does, and read again.
    QString asDash;
    if (dialect == ShellDialect::dash) {
      const shell_dialect::DashSpelling spelled = shell_dialect::dashSpelling(ts_tree_root_node(tree), source);
      if (spelled.asks) out.unreadable = true;
      asDash = spelled.text;
      if (!asDash.isEmpty()) {
        // The second parse has what is left of the first one's budget.
        TSTree *again = parse(asDash, *parseBudget);
        if (!again) {
          out.unreadable = true;
          return;
        }
        owner.reset(again);
        tree = again;
        source = asDash;
        syncArithmetic();
      }
    }
    // A here-document needs "<<" in the text; without it the tree holds
    // none, or only one the grammar made up, which is an error all the same.
    if (line.contains(u"<<") && !shell_dialect::heredocsAgree(ts_tree_root_node(tree), source)) out.unreadable = true;
    // A line read within the parse budget is walked within it too.
    walk(ts_tree_root_node(tree), context, timed);
  }

  // Settles every command, those that settling reads too, then what only
  // the whole line shows.
  void finish() {
    // Files run on the line are read once every write is known.
    for (std::size_t i = 0;;) {
      while (i < simples.size() && !outOfTime()) settle(i++);
      if (outOfTime()) return;
      queueGitSettings();
      if (pending.empty()) break;
      const Pending run = pending.front();
      pending.pop_front();
      if (run.line)
        readLine(run.text, run.level + 1, run.function, run.dialect);
      else
        files.read(run);
    }
    for (const std::vector<int> &members : groups) {
      if (members.size() < 2) continue;
      QStringList parts;
      for (int m : members) {
        if (m < 0 || simples[std::size_t(m)].text.isEmpty())
          parts.append(u"(…)"_s);
        else
          parts.append(simples[std::size_t(m)].runsInput ? u"sh"_s : simples[std::size_t(m)].text);
      }
      out.commands.append(parts.join(u" | "_s));
    }
    out.forkBomb = out.forkBomb || multiplies(functionNames, simples);
    arithmetic.finish();
  }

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
  bool outOfTime() {
    if (!timeUp && ((timed && parses.over()) || judgement.over())) {
      timeUp = true;
      out.unreadable = true;
    }
    return timeUp;
  }

  // Whether the reading budget of the lines past the first short ones is
  // spent; the walk of such a line stops there, and the line is unreadable.
  bool pastBudget() {
    if (!parses.over()) return false;
    out.unreadable = true;
    return true;
  }

  // The tree of `text`, or null once `budget` is spent. The parser's own
  // timeout is wall time, so it gets slices within which the budget cannot
  // run out, and after each one that stops it, goes on from where it
  // stopped while the budget lasts: a parse slowed by the machine's load
  // takes more slices, not a different answer.
  TSTree *parse(QStringView text, const JudgementBudget &budget) {
    for (;;) {
      const std::optional<JudgementBudget::Work> safe = budget.safeFor();
      if (!safe) {
        ts_parser_reset(parser);
        return nullptr;
      }
      // In the parser's microseconds; 0 is no timeout at all.
      const uint64_t slice =
          *safe == JudgementBudget::Work::max()
              ? 0
              : std::max<uint64_t>(1, uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(*safe).count()));
      ts_parser_set_timeout_micros(parser, slice);
      TSTree *tree = ts_parser_parse_string_encoding(parser, nullptr, reinterpret_cast<const char *>(text.utf16()),
                                                     uint32_t(text.size() * 2), TSInputEncodingUTF16);
      if (tree) return tree;
      if (slice == 0) {
        ts_parser_reset(parser);
        return nullptr;
      }
    }
  }

 public:
  // One parser a thread, kept: making one costs more than reading a
  // short line. A tree outlives the parse that made it, so lines read
  // again while a tree is walked use the same parser.
  static TSParser *threadParser() {
    thread_local const std::unique_ptr<TSParser, void (*)(TSParser *)> parser = [] {
      std::unique_ptr<TSParser, void (*)(TSParser *)> made(ts_parser_new(), ts_parser_delete);
      ts_parser_set_language(made.get(), bashGrammar());
      return made;
    }();
    return parser.get();
  }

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
  void queueGitSettings() {
    for (auto it = gitSettings.constBegin(); it != gitSettings.constEnd(); ++it) {
      const auto &[key, value] = it.value();
      if (!key || !value) continue;
      if (key->expands || value->expands) {
        out.unknownCommand = true;
        continue;
      }
      const std::optional<QStringList> lines = gitSettingLines(key->text, value->text);
      if (!lines) out.unknownCommand = true;
      for (const QString &line : lines.value_or(QStringList()))
        pending.push_back(Pending{line, {}, currentLevel, -1, true});
    }
    gitSettings.clear();
  }

  // "while true", "while :", "until false", "for ((;;))".
  bool endsNever(TSNode loop) const {
    // Only the loop's own words are looked at: a loop nested in another's
    // condition is looked at where the walk reaches it.
    if (isType(loop, "c_style_for_statement")) {
      for (const Child &k : childrenOf(loop))
        if (fieldIs(k, "condition")) return false;
      return true;
    }
    const bool until = textOf(loop).startsWith(u"until");
    for (const Child &k : childrenOf(loop)) {
      if (!fieldIs(k, "condition")) continue;
      if (textOf(k.node).size() > 16) return false;  // longer than any condition below
      QString condition = textOf(k.node).toString().trimmed();
      while (condition.endsWith(u';') || condition.endsWith(u'&')) condition.chop(1);
      condition = condition.trimmed();
      if (until) return condition == u"false"_s || condition == u"! true"_s || condition == u"! :"_s;
      return condition == u"true"_s || condition == u":"_s || condition == u"[ 1 ]"_s || condition == u"(( 1 ))"_s ||
             condition == u"((1))"_s || condition == u"/bin/true"_s;
    }
    return false;
  }

  QString expandedName(TSNode n) const {
    for (const Child &k : childrenOf(n))
      if (isType(k.node, "variable_name") ||
          isType(k.node, "special_variable_name"))
        return textOf(k.node).toString();
    return {};
  }

  std::optional<std::pair<QString, Word>> assignmentOf(const std::vector<Child> &kids) {
    QString name;
    Word value;
    for (const Child &k : kids) {
      if (fieldIs(k, "name")) {
        name = textOf(k.node).toString();
      } else if (fieldIs(k, "value")) {
        renderingValue = true;
        render(k.node, value, 0);
        renderingValue = false;
      }
    }
    if (name.isEmpty()) return std::nullopt;
    return std::pair{name, value};
  }

  // "X=v" anywhere: a literal value is remembered for "$X"; a variable
  // whose value runs as a line, or names a file the shell runs, is read so.
  // `forCommand`: "X=v cmd", where X is set in cmd's environment only and
  // the line's own X keeps its value.
  void readAssignment(const std::vector<Child> &kids, const Context &context, bool forCommand) {
    const auto assignment = assignmentOf(kids);
    if (!assignment) return;
    readAssignment(assignment->first, assignment->second, context.function, forCommand);
  }

  // A word whose every part the line shows: no command's output, no value
  // from outside the line, nothing for the shell to match or split.
  static bool shown(const Word &w) { return !w.unknown && !w.substitution && !w.glob; }

  // A word that stays one word, as `dialect` reads it: to dash a brace
  // list is a word as written.
  bool oneWord(const Word &w) const {
    if (w.unknown || w.substitution) return false;
    if (!w.glob) return true;
    return dialect == ShellDialect::dash && w.brace && !w.text.contains(u'*') && !w.text.contains(u'?') &&
           !w.text.contains(u'[');
  }

  struct LoopWord {
    QString text;
    bool glob = false;
  };

  // A word's fields as the shell splits it at the IFS characters its
  // unquoted expansions put in: blanks run together, each other character
  // ends a field of its own ("a::b" by ":" is "a", "", "b").
  static QList<Word> fieldsOf(const Word &w) {
    if (w.fieldBreaks.isEmpty()) return {w};
    QList<Word> fields;
    QString field;
    auto close = [&] {
      Word f = w;
      f.text = field;
      f.literal = field;
      f.fieldBreaks.clear();
      fields.append(std::move(f));
      field.clear();
    };
    bool open = false;
    bool afterBlank = false;  // a field just ended at a blank
    qsizetype b = 0;
    for (qsizetype k = 0; k < w.text.size(); ++k) {
      const QChar c = w.text[k];
      const bool breaks = b < w.fieldBreaks.size() && w.fieldBreaks[b] == k;
      if (breaks) ++b;
      if (!breaks) {
        field += c;
        open = true;
        afterBlank = false;
      } else if (c == u' ' || c == u'\t' || c == u'\n') {
        if (open) close();
        afterBlank = afterBlank || open;
        open = false;
      } else {
        if (open || !afterBlank) close();
        open = false;
        afterBlank = false;
      }
    }
    if (open || (fields.isEmpty() && w.quoted)) close();
    return fields;
  }

  // Whether a folder's name ending at `end` goes on with a path ("$HOME/x",
  // "\"$HOME\"/x"), or, in a value, ends the word ("x=$HOME"); not "$HOME.bak".
  bool opensPath(qsizetype end, bool value) const {
    QChar c = at(end);
    if (c == u'"') c = at(end + 1);
    return c == u'/' || (value && (c.isNull() || c.isSpace() || QStringView(u";&|)`").contains(c)));
  }

  // "for f in a b; do …": each word in turn. One word is the value; several
  // are shown together, so the rules see each, but no command is read from
  // them (the walk reads the body once a word where it can). A word not
  // shown leaves the name unknown. The loop's variable and its words when
  // they are several and shown.
  //
  // A glob is its pattern, standing for each file it matches, as the
  // literal form reads it: "for d in /dev/sd?; do dd of=$d" is
  // "dd of=/dev/sd?". Values are split into fields as the shell splits them.
  std::pair<QString, QList<LoopWord>> readForWords(const std::vector<Child> &kids) {
    QString variable;
    QList<LoopWord> values;
    bool known = true;
    bool listed = false;
    for (const Child &k : kids) {
      if (fieldIs(k, "variable")) {
        variable = textOf(k.node).toString();
      } else if (fieldIs(k, "value") && known) {
        listed = true;
        Word w;
        render(k.node, w, 0);
        for (const Word &field : fieldsOf(w)) {
          known = known && (oneWord(field) || (field.glob && !field.unknown && !field.substitution));
          values.append(LoopWord{field.text, !oneWord(field)});
        }
      }
    }
    if (variable.isEmpty()) return {};
    severalValues.remove(variable);
    globValues.remove(variable);
    if (!listed || !known || values.isEmpty()) {
      literalValues.remove(variable);
      return {};
    }
    QStringList texts;
    for (const LoopWord &v : std::as_const(values)) texts.append(v.text);
    literalValues.insert(variable, texts.join(u' '));
    if (values.size() == 1) {
      if (values.first().glob) globValues.insert(variable);
      return {};
    }
    severalValues.insert(variable);
    return {variable, values};
  }

  // "set -- a b": the positional parameters, "$1" on and "$@", as far as
  // the line shows them.
  void readPositional(const QList<Word> &words) {
    qsizetype k = 1;
    bool operands = false;
    for (; k < words.size(); ++k) {
      const QString &a = words[k].text;
      if (a == u"--"_s) {
        ++k;
        operands = true;
        break;
      }
      if (a.size() < 2 || (!a.startsWith(u'-') && !a.startsWith(u'+'))) {
        operands = true;
        break;
      }
      if (a.contains(u'o')) ++k;  // "-euo pipefail": the option's name
    }
    if (!operands) return;  // "set -e": options alone
    QStringList given;
    bool known = true;
    for (; k < words.size() && given.size() < kMostPositional; ++k) {
      known = known && oneWord(words[k]);
      if (!known) break;
      given.append(words[k].text);
    }
    known = known && k >= words.size();
    for (int p = 1; p <= kMostPositional; ++p) {
      if (p <= given.size())
        literalValues.insert(QString::number(p), given[p - 1]);
      else if (known)
        literalValues.insert(QString::number(p), QString());
      else
        literalValues.remove(QString::number(p));
    }
    for (const QString &all : {u"@"_s, u"*"_s}) {
      if (known)
        literalValues.insert(all, given.join(u' '));
      else
        literalValues.remove(all);
    }
    if (known)
      literalValues.insert(u"#"_s, QString::number(given.size()));
    else
      literalValues.remove(u"#"_s);
  }

  // "read a b <<< 'x y'" and from a here-document: the names take the
  // fields of the first line, as read splits them. False where read takes
  // its line from elsewhere, or in a way not followed here (an array, a
  // descriptor, a count of characters).
  bool readFromKnownInput(const Simple &s) {
    const QList<Word> &words = s.words;
    if (words.isEmpty() || words.first().quoted || words.first().text != u"read"_s ||
        s.input.kind != Input::Kind::literal)
      return false;
    bool raw = false;
    QChar delimiter = u'\n';
    QStringList names;
    for (qsizetype k = 1; k < words.size(); ++k) {
      const QString &a = words[k].text;
      if (!a.startsWith(u'-') || a.size() < 2 || !names.isEmpty()) {
        if (!shown(words[k])) return false;
        names.append(a);
        continue;
      }
      for (qsizetype j = 1; j < a.size(); ++j) {
        const QChar letter = a[j];
        if (letter == u'r') {
          raw = true;
        } else if (letter == u'd' || letter == u'p' || letter == u't' || letter == u'i') {
          const QString value = j + 1 < a.size() ? a.mid(j + 1) : k + 1 < words.size() ? words[++k].text : QString();
          if (letter == u'd') delimiter = value.isEmpty() ? QChar(u'\0') : value.front();
          break;
        } else if (letter != u's' && letter != u'e') {
          return false;  // -a, -u, -n, -N and what no read knows
        }
      }
    }
    if (names.isEmpty()) names.append(u"REPLY"_s);
    // The line up to the delimiter; without -r a backslash keeps the next
    // character and a backslash-newline joins lines.
    const QString &input = s.input.text;
    QString line;
    for (qsizetype k = 0; k < input.size() && input[k] != delimiter; ++k) {
      if (!raw && input[k] == u'\\' && k + 1 < input.size()) {
        if (input[++k] != u'\n') line += input[k];
        continue;
      }
      line += input[k];
    }
    QString separators = u" \t\n"_s;
    for (const auto &[name, value] : s.assignments)
      if (name == u"IFS"_s) {
        if (!shown(value)) return false;
        separators = value.text;
      }
    auto separates = [&separators](QChar c) { return separators.contains(c); };
    qsizetype k = 0;
    auto skipBlanks = [&] {
      while (k < line.size() && separates(line[k]) && line[k].isSpace()) ++k;
    };
    skipBlanks();
    for (qsizetype n = 0; n < names.size(); ++n) {
      QString field;
      if (n + 1 == names.size()) {
        field = line.mid(k);
        while (!field.isEmpty() && separates(field.back()) && field.back().isSpace()) field.chop(1);
      } else {
        while (k < line.size() && !separates(line[k])) field += line[k++];
        if (k < line.size() && !line[k].isSpace()) ++k;  // one separator that is no blank
        skipBlanks();
      }
      literalValues.insert(names[n], field);
      severalValues.remove(names[n]);
      globValues.remove(names[n]);
      arithmetic.noteValue(names[n], ArithmeticReading::isNumber(field));
      arithmetic.readNameOperand(names[n]);
    }
    return true;
  }

  // The same for an assignment written as a word: "env 'NAME=value' cmd",
  // "export 'NAME=value'", "declare -x NAME=value".
  void readAssignmentWord(const Word &word, int function, bool forCommand) {
    if (!isAssignment(word.text)) return;
    const qsizetype eq = word.text.indexOf(u'=');
    QString name = word.text.first(eq);
    if (name.endsWith(u'+')) name.chop(1);
    Word value = word;
    value.text = word.text.mid(eq + 1);
    value.literal = value.text;
    readAssignment(name, value, function, forCommand);
  }

  void readAssignment(const QString &name, const Word &value, int function, bool forCommand) {
    const Context context{.function = function};
    // A value made of values the line shows is shown too: "a=~; b=$a/.ssh".
    if (shown(value))
      literalValues.insert(name, value.text);
    else
      literalValues.remove(name);
    severalValues.remove(name);
    globValues.remove(name);
    if (!forCommand && name == u"IFS"_s) ifs = shown(value) ? std::optional<QString>(value.text) : std::nullopt;
    if (!forCommand && name == u"HOME"_s) homeSet = true;
    if (!forCommand) arithmetic.noteValue(name, ArithmeticReading::isNumber(value.text) || value.text == u"$((…))"_s);
    // git takes settings from the environment: "GIT_CONFIG_KEY_0=core.pager".
    static const QRegularExpression gitPair(uR"(^GIT_CONFIG_(KEY|VALUE)_(\d+)$)"_s);
    if (const QRegularExpressionMatch m = gitPair.match(name); m.hasMatch()) {
      std::pair<std::optional<Word>, std::optional<Word>> &pair = gitSettings[m.captured(2)];
      (m.captured(1) == u"KEY"_s ? pair.first : pair.second) = value;
    } else if (name == u"GIT_CONFIG_PARAMETERS"_s ||
               ((name == u"GIT_CONFIG_GLOBAL"_s || name == u"GIT_CONFIG_SYSTEM"_s || name == u"GIT_CONFIG"_s) &&
                value.text != u"/dev/null"_s)) {
      out.unknownCommand = true;  // settings from a text or a file the line does not show
    }
    if (isPrompt(name) || name == u"BASH_ENV"_s || name == u"ENV"_s) {
      // A prompt is expanded as a double-quoted word: its substitutions
      // run. So is the name of the file a shell reads first.
      QString word = value.text;
      word.replace(u'"', u"\\\""_s);
      pending.push_back(Pending{u"echo \""_s + word + u'"', {}, currentLevel, context.function, true});
    } else if (holdsCommand(name)) {
      QString line = value.text;
      while (line.startsWith(u'|')) line = line.mid(1);  // LESSOPEN="|cmd %s"
      pending.push_back(Pending{line, {}, currentLevel, context.function, true});
    }
    if (namesStartupFile(name)) files.run(value, u"sh"_s, currentLevel, context.function);
  }

  // The shell that reads the line a program is handed: /bin/sh is the
  // runner, "eval" and "trap" the shell they stand in; any other shell
  // reads it as bash does, or close enough (zsh, ksh), the more cautious
  // reading.
  ShellDialect dialectOf(const QString &program) const {
    const QString name = programName(program);
    if (name == u"sh"_s) return runner;
    if (name == u"dash"_s) return ShellDialect::dash;
    if (name == u"eval"_s || name == u"trap"_s) return dialect;
    return ShellDialect::bash;
  }

  // The arithmetic reading follows the line being read.
  void syncArithmetic() {
    arithmetic.startLine(source, bashEvaluates());
  }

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

  int functionIndex(const QString &name) {
    const qsizetype known = functionNames.indexOf(name);
    if (known >= 0) return int(known);
    functionNames.append(name);
    return int(functionNames.size() - 1);
  }

  // The command a redirect after a list or a pipeline applies to: the
  // last one, as bash reads "a && b 2>/dev/null".
  static std::optional<TSNode> commandBehind(TSNode n) {
    for (int guard = 0; guard < 1000; ++guard) {
      if (isType(n, "command")) return n;
      if (isType(n, "list") || isType(n, "pipeline")) {
        const uint32_t count = ts_node_named_child_count(n);
        if (count == 0) return std::nullopt;
        n = ts_node_named_child(n, count - 1);
      } else if (isType(n, "redirected_statement") || isType(n, "negated_command")) {
        const uint32_t count = ts_node_named_child_count(n);
        if (count == 0) return std::nullopt;
        n = ts_node_named_child(n, isType(n, "negated_command") ? count - 1 : 0);
      } else {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  void walk(TSNode root, Context top, bool budgeted) {
    // An error or a missing piece anywhere, a closing quote included.
    if (ts_node_has_error(root)) out.unreadable = true;
    struct Item {
      TSNode node;
      Context context;
      int binding = -1;  // instead of a node: a loop's variable takes its next word
    };
    std::vector<Item> stack{{root, top}};
    std::vector<Item> next;  // a node's children, kept for its capacity
    std::vector<std::pair<QString, LoopWord>> bindings;
    for (std::uint32_t steps = 1; !stack.empty(); ++steps) {
      if (steps % 256 == 0 && (outOfTime() || (budgeted && pastBudget()))) return;
      const Item item = stack.back();
      if (endlessWalk.load(std::memory_order_relaxed)) continue;  // planted by a test
      stack.pop_back();
      if (item.binding >= 0) {
        const auto &[variable, value] = bindings[std::size_t(item.binding)];
        literalValues.insert(variable, value.text);
        severalValues.remove(variable);
        if (value.glob)
          globValues.insert(variable);
        else
          globValues.remove(variable);
        continue;
      }
      const TSNode n = item.node;
      const char *const type = ts_node_type(n);
      auto is = [type](const char *name) { return typeIs(type, name); };
      if (ts_node_is_missing(n) || is("ERROR")) out.unreadable = true;
      if (ts_node_child_count(n) == 0) continue;
      const std::vector<Child> kids = childrenOf(n);
      Context inner{.function = item.context.function,
                    .concurrent = item.context.concurrent,
                    .fed = item.context.fed,
                    .endless = item.context.endless,
                    .inDoubleBracket = is("test_command") ? textOf(n).startsWith(u"[[") : item.context.inDoubleBracket,
                    .underCommand = is("command"),
                    .inString = is("string")};
      if (is("while_statement") || is("c_style_for_statement"))
        inner.endless = inner.endless || endsNever(n);
      if (is("function_definition") || is("subshell"))
        inner.endless = inner.endless && !is("function_definition");
      if (is("process_substitution") && textOf(n).startsWith(u'>')) inner.fed = true;
      if (is("command_substitution") && textOf(n).startsWith(u'`')) {
        // The grammar reads a backslash-backtick inside as a character, where
        // the shell opens a substitution one level deeper.
        readLineIn(backtickBody(textOf(n), item.context.inString), currentLevel + 1,
                   Context{.function = inner.function,
                           .concurrent = inner.concurrent,
                           .fed = inner.fed,
                           .endless = inner.endless},
                   dialect);
        continue;
      }
      if (is("variable_assignment"))
        readAssignment(kids, item.context, item.context.underCommand);
      // A loop over several shown words: its body is read once a word, as
      // long as the re-read bound allows.
      std::pair<QString, QList<LoopWord>> loop;
      if (is("for_statement")) loop = readForWords(kids);
      arithmetic.read(n, kids, item.context.inDoubleBracket);
      if (is("declaration_command")) {
        // "export 'NAME=value'": the grammar reads a plain "NAME=value" as
        // an assignment; a quoted or built word is one all the same.
        for (const Child &k : kids) {
          if (!ts_node_is_named(k.node) || isType(k.node, "variable_assignment") || isType(k.node, "variable_name"))
            continue;
          Word w;
          render(k.node, w, 0);
          if (!w.text.startsWith(u'-')) readAssignmentWord(w, item.context.function, false);
        }
      }
      next.clear();
      if (is("command")) {
        readCommand(n, kids, item.context);
      } else if (is("function_definition")) {
        for (const Child &k : kids)
          if (fieldIs(k, "name")) inner.function = functionIndex(textOf(k.node).toString());
        inner.concurrent = false;
      } else if (is("redirected_statement")) {
        std::vector<TSNode> redirects;
        std::optional<TSNode> body;
        for (const Child &k : kids) {
          if (fieldIs(k, "body"))
            body = k.node;
          else if (fieldIs(k, "redirect"))
            redirects.push_back(k.node);
        }
        const std::optional<TSNode> target = body ? commandBehind(*body) : std::nullopt;
        if (target) {
          // Once each, though a loop's body is walked once a word.
          std::vector<TSNode> &list = redirectsOf[target->id];
          for (TSNode r : redirects)
            if (std::none_of(list.begin(), list.end(), [&r](TSNode known) { return known.id == r.id; }))
              list.push_back(r);
        } else {
          // A group's or a loop's redirections: "{ …; } > /dev/sda"; with
          // no command at all, the redirections alone still open (and
          // truncate) their targets: "> ~/.bash_history".
          Simple group{.function = item.context.function, .level = currentLevel, .dialect = dialect};
          if (body) group.words.append(Word{u"{…}"_s, u"{…}"_s, true});
          for (TSNode r : redirects) readRedirect(r, group, !body);
          simples.push_back(std::move(group));
        }
        for (const Child &k : kids) {
          const bool isBody = fieldIs(k, "body");
          Context c = inner;
          if (isBody) c = item.context;
          if (ts_node_is_named(k.node)) next.push_back({k.node, c});
        }
        pushReversed(stack, next);
        continue;
      } else if (is("pipeline")) {
        int group = -1;
        int slot = 0;
        if (const auto after = pipelinesAfterHeredoc.constFind(n.id); after != pipelinesAfterHeredoc.constEnd()) {
          group = after->first;
          slot = after->second;
        } else {
          group = int(groups.size());
          groups.emplace_back();
        }
        for (const Child &k : kids) {
          if (!ts_node_is_named(k.node)) continue;
          Context c{.function = item.context.function, .concurrent = true, .group = group, .slot = slot};
          std::vector<int> &members = groups[std::size_t(group)];
          if (members.size() <= std::size_t(slot)) members.resize(std::size_t(slot) + 1, -1);
          ++slot;
          next.push_back({k.node, c});
        }
        pushReversed(stack, next);
        continue;
      } else if (is("negated_command")) {
        // "! a | b" keeps the pipeline's places.
        for (const Child &k : kids)
          if (ts_node_is_named(k.node)) next.push_back({k.node, item.context});
        pushReversed(stack, next);
        continue;
      }
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (!ts_node_is_named(kids[i].node) && ts_node_child_count(kids[i].node) == 0) continue;
        Context c = inner;
        if (i + 1 < kids.size() && !ts_node_is_named(kids[i + 1].node) && isType(kids[i + 1].node, "&")) {
          c.concurrent = true;
          // "while :; do sleep 1 & done": processes without end.
          if (c.endless) out.forkBomb = true;
        }
        if (!loop.second.isEmpty() && fieldIs(kids[i], "body") &&
            loop.second.size() <= kMostLoopWords &&
            reread + textOf(kids[i].node).size() * (loop.second.size() - 1) <= kMostReread) {
          reread += textOf(kids[i].node).size() * (loop.second.size() - 1);
          for (const LoopWord &value : std::as_const(loop.second)) {
            next.push_back({root, c, int(bindings.size())});
            bindings.emplace_back(loop.first, value);
            next.push_back({kids[i].node, c});
          }
          continue;
        }
        next.push_back({kids[i].node, c});
      }
      pushReversed(stack, next);
    }
  }

  template <typename Item>
  static void pushReversed(std::vector<Item> &stack, std::vector<Item> &next) {
    stack.insert(stack.end(), next.rbegin(), next.rend());
  }

  void readCommand(TSNode n, const std::vector<Child> &kids, const Context &context) {
    Simple s{.function = context.function,
             .concurrent = context.concurrent,
             .group = context.group,
             .slot = context.slot,
             .level = currentLevel,
             .dialect = dialect,
             .fed = context.fed};
    qsizetype lastEnd = ts_node_start_byte(n) / 2;
    bool joinable = false;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const Child &k = kids[i];
      const char *type = ts_node_type(k.node);
      const qsizetype start = ts_node_start_byte(k.node) / 2;
      // Words the grammar leaves out of the tree (a lone "-") still count.
      if (gapWords(lastEnd, start, s.words)) joinable = false;
      const bool touching = joinable && onlyContinuations(lastEnd, start);
      lastEnd = std::max(lastEnd, qsizetype(ts_node_end_byte(k.node) / 2));
      if (fieldIs(k, "redirect") || std::strstr(type, "_redirect")) {
        // The grammar reads "0<<<x" as a word "0" and a here-string; the
        // shell, as a here-string on descriptor 0.
        QString descriptor;
        if (i > 0 && fieldIs(kids[i - 1], "argument") && !s.words.isEmpty() &&
            ts_node_end_byte(kids[i - 1].node) == ts_node_start_byte(k.node)) {
          const QStringView digits = textOf(kids[i - 1].node);
          if (!digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); })) {
            descriptor = digits.toString();
            s.words.removeLast();
          }
        }
        const Input before = s.input;
        readRedirect(k.node, s, true);
        if (!descriptor.isEmpty() && descriptor != u"0"_s &&
            (isType(k.node, "herestring_redirect") || isType(k.node, "heredoc_redirect"))) {
          s.descriptors.insert(descriptor, s.input);
          s.input = before;
        }
        joinable = false;
        continue;
      }
      if (std::strcmp(type, "variable_assignment") == 0) {
        if (const auto assignment = assignmentOf(childrenOf(k.node))) s.assignments.append(*assignment);
        continue;
      }
      if (std::strcmp(type, "variable_assignments") == 0) continue;
      if (std::strcmp(type, "command_name") == 0) {
        const uint32_t count = ts_node_named_child_count(k.node);
        if (count == 1 && isType(ts_node_named_child(k.node, 0), "arithmetic_expansion")) return;  // (( … ))
      }
      if (!fieldIs(k, "name") && !fieldIs(k, "argument")) continue;
      if (s.words.size() >= kMostWords) {
        out.unreadable = true;
        lastEnd = ts_node_end_byte(n) / 2;
        break;
      }
      // "$" right before a string: bash's translated text, $"rm".
      if (!ts_node_is_named(k.node) && textOf(k.node) == u"$"_s && i + 1 < kids.size() &&
          isType(kids[i + 1].node, "string") && ts_node_start_byte(kids[i + 1].node) == ts_node_end_byte(k.node)) {
        if (!touching) s.words.append(Word{});
        joinable = true;
        continue;
      }
      if (touching) {
        render(k.node, s.words.last(), 0);
      } else {
        Word w;
        render(k.node, w, 0);
        s.words.append(std::move(w));
      }
      joinable = true;
    }
    const auto after = redirectsOf.constFind(n.id);
    const bool redirected = after != redirectsOf.constEnd() && !after->empty();
    gapWords(lastEnd, redirected ? ts_node_start_byte(after->front()) / 2 : ts_node_end_byte(n) / 2, s.words);
    if (redirected)
      for (TSNode r : *after) readRedirect(r, s, true);
    if (std::any_of(s.words.begin(), s.words.end(), [](const Word &w) { return !w.fieldBreaks.isEmpty(); })) {
      QList<Word> fields;
      for (const Word &w : std::as_const(s.words)) fields.append(fieldsOf(w));
      if (fields.size() > kMostWords) {
        out.unreadable = true;
        fields.resize(kMostWords);
      }
      s.words = std::move(fields);
    }
    if (!readFromKnownInput(s)) readSettingBuiltin(s.words, s.function);
    if (!s.words.isEmpty() && s.words.first().text == u"alias"_s && !s.words.first().quoted) {
      for (const Word &w : s.words.mid(1)) {
        const qsizetype eq = w.text.indexOf(u'=');
        if (eq > 0) aliases.insert(w.text.first(eq));
      }
    }
    const int index = int(simples.size());
    if (s.group >= 0) groups[std::size_t(s.group)][std::size_t(s.slot)] = index;
    simples.push_back(std::move(s));
    // A pipeline that goes on after a here-document's start line.
    std::vector<TSNode> heredocs;
    for (const Child &k : kids)
      if (isType(k.node, "heredoc_redirect")) heredocs.push_back(k.node);
    if (const auto after = redirectsOf.constFind(n.id); after != redirectsOf.constEnd())
      for (TSNode r : *after)
        if (isType(r, "heredoc_redirect")) heredocs.push_back(r);
    for (TSNode heredoc : heredocs) {
      for (const Child &h : childrenOf(heredoc)) {
        if (!isType(h.node, "pipeline")) continue;
        Simple &self = simples[std::size_t(index)];
        if (self.group < 0) {
          self.group = int(groups.size());
          self.slot = 0;
          groups.push_back({index});
        }
        pipelinesAfterHeredoc.insert(h.node.id, {self.group, self.slot + 1});
      }
    }
  }

  // Builtins that set variables from what they read, and "let", whose
  // operands are arithmetic.
  void readSettingBuiltin(const QList<Word> &words, int function) {
    if (words.isEmpty() || words.first().quoted) return;
    const QString &head = words.first().text;
    if (head == u"export"_s || head == u"declare"_s || head == u"typeset"_s || head == u"local"_s ||
        head == u"readonly"_s) {
      // The grammar reads a plain "NAME=value" as an assignment; a quoted
      // or built word is one all the same.
      for (const Word &w : words.mid(1))
        if (w.quoted || w.expands) readAssignmentWord(w, function, false);
      return;
    }
    if ((head == u"mapfile"_s || head == u"readarray"_s || head == u"compgen"_s || head == u"complete"_s) &&
        bashEvaluates()) {
      // A callback run as a line: "mapfile -C 'cmd' -c 1", "compgen -C 'cmd'".
      for (qsizetype k = 1; k < words.size(); ++k) {
        const QString &a = words[k].text;
        if (a == u"-C"_s && k + 1 < words.size())
          pending.push_back(Pending{words[k + 1].text, {}, currentLevel, function, true});
        else if (a.startsWith(u"-C") && a.size() > 2)
          pending.push_back(Pending{a.mid(2), {}, currentLevel, function, true});
      }
    }
    if (head == u"set"_s) {
      readPositional(words);
      return;
    }
    if (head == u"hash"_s) {
      for (qsizetype k = 1; k + 2 < words.size(); ++k)
        if (words[k].text == u"-p"_s) files.rebind(words[k + 2].text, words[k + 1]);
      for (qsizetype k = 1; k < words.size(); ++k)
        if (words[k].text.startsWith(u"-p") && words[k].text.size() > 2 && k + 1 < words.size()) {
          Word program = words[k];
          program.text = program.text.mid(2);
          files.rebind(words[k + 1].text, program);
        }
      return;
    }
    if (head == u"enable"_s) {
      // A builtin loaded from a shared object: its code runs under any name.
      for (const Word &w : words.mid(1))
        if (w.text.startsWith(u'-') && w.text.contains(u'f')) out.unknownCommand = true;
      return;
    }
    if (head == u"let"_s) {
      if (bashEvaluates())
        for (const Word &w : words.mid(1)) arithmetic.readText(w.text);
      return;
    }
    if (head == u"unset"_s && std::any_of(words.begin() + 1, words.end(), [](const Word &w) { return w.text == u"IFS"_s; }))
      ifs = u" \t\n"_s;
    if (head == u"test"_s || head == u"["_s || head == u"unset"_s) {
      for (qsizetype k = 1; k < words.size(); ++k)
        if (head == u"unset"_s || (words[k - 1].text == u"-v"_s)) arithmetic.readNameOperand(words[k].text);
      return;
    }
    QStringView valued;
    if (head == u"read"_s)
      valued = u"adinNptu";
    else if (head == u"printf"_s)
      valued = u"v";
    else if (head == u"mapfile"_s || head == u"readarray"_s)
      valued = u"dnOsuCc";
    else if (head == u"wait"_s)
      valued = u"p";
    else if (head != u"getopts"_s)
      return;
    for (qsizetype k = 1; k < words.size(); ++k) {
      const QString &a = words[k].text;
      if (a.startsWith(u'-') && a.size() > 1) {
        const QChar letter = a.back();
        if (valued.contains(letter) && k + 1 < words.size()) {
          if (letter == u'a' || letter == u'v' || (letter == u'p' && head == u"wait"_s)) {
            arithmetic.noteValue(words[k + 1].text, false);
            arithmetic.readNameOperand(words[k + 1].text);
          }
          ++k;
        }
        continue;
      }
      if (head != u"printf"_s && head != u"wait"_s) {
        arithmetic.noteValue(a, false);
        arithmetic.readNameOperand(a);
      }
    }
  }

  bool onlyContinuations(qsizetype from, qsizetype to) const {
    for (qsizetype k = from; k < to; k += 2)
      if (at(k) != u'\\' || at(k + 1) != u'\n') return false;
    return true;
  }

  // Appends the words in source[from, to) that no node covers; whether any.
  bool gapWords(qsizetype from, qsizetype to, QList<Word> &words) const {
    bool any = false;
    for (qsizetype k = from; k < to;) {
      if (source[k].isSpace() || (source[k] == u'\\' && at(k + 1) == u'\n')) {
        k += source[k] == u'\\' ? 2 : 1;
        continue;
      }
      if (source[k] == u'#') break;
      if (words.size() >= kMostWords) return any;
      const qsizetype start = k;
      while (k < to && !source[k].isSpace()) ++k;
      Word w;
      readBare(source.mid(start, k - start), w);
      words.append(std::move(w));
      any = true;
    }
    return any;
  }

  void readRedirect(TSNode r, Simple &s, bool feedsInput) {
    const std::vector<Child> kids = childrenOf(r);
    if (isType(r, "file_redirect")) {
      QString op;
      Word target;
      bool hasTarget = false;
      for (const Child &k : kids) {
        if (fieldIs(k, "destination") && !hasTarget) {
          render(k.node, target, 0);
          hasTarget = true;
        } else if (hasTarget && ts_node_is_named(k.node)) {
          // The grammar hangs the words after a redirection's target on
          // the redirection: "exec 2>/dev/null rm -rf ~" runs rm.
          Word w;
          render(k.node, w, 0);
          s.words.append(std::move(w));
        } else if (fieldIs(k, "descriptor")) {
          op += textOf(k.node);
        } else if (!ts_node_is_named(k.node)) {
          op += textOf(k.node);
        }
      }
      op.remove(u'|');  // ">|" writes as ">" does, past noclobber
      if (hasTarget && target.glob && !target.unknown) {
        // bash opens the one file a glob there names: "> ~/.ssh/auth*".
        const bool caret = s.dialect == ShellDialect::bash;
        const std::optional<QStringList> credentials = globbedSamples(target.text, credentialSamples(), caret);
        const std::optional<QStringList> startup = globbedSamples(target.text, startupSamples(), caret);
        for (const QString &file : credentials.value_or(QStringList())) s.redirections.append(op + u' ' + file);
        if (!credentials || (op.contains(u'>') && (!startup || !startup->isEmpty()))) out.unknownCommand = true;
      }
      if (op.startsWith(u"&>")) op = u'>' + op.mid(2);
      if (hasTarget && (op == u">"_s || op == u">>"_s || op == u"1>"_s || op == u"1>>"_s || op == u"<>"_s || op == u"1<>"_s))
        s.outputs.append({target.unknown ? QString() : target.text, op.endsWith(u">>")});
      if (target.substitution && op.contains(u'<') && feedsInput) s.input = Input{Input::Kind::dynamic, {}};
      if ((op == u"<"_s || op == u"0<"_s) && !target.unknown && feedsInput) s.inputFile = target.text;
      s.redirections.append(hasTarget ? op + u' ' + deviceSpelling(target.text) : op);
    } else if (isType(r, "herestring_redirect")) {
      Word w;
      QString descriptor;
      for (const Child &k : kids) {
        if (fieldIs(k, "descriptor") || isType(k.node, "file_descriptor"))
          descriptor = textOf(k.node).toString();
        else if (ts_node_is_named(k.node))
          render(k.node, w, 0);
      }
      const Input given = w.expands ? Input{Input::Kind::dynamic, {}} : Input{Input::Kind::literal, w.text + u'\n'};
      if (feedsInput && (descriptor.isEmpty() || descriptor == u"0"_s))
        s.input = given;
      else if (feedsInput)
        s.descriptors.insert(descriptor, given);
      s.redirections.append(u"<<<"_s);
    } else if (isType(r, "heredoc_redirect")) {
      bool quotedDelimiter = false;
      std::optional<TSNode> body;
      QString descriptor;
      for (const Child &k : kids) {
        if (fieldIs(k, "descriptor") || isType(k.node, "file_descriptor")) {
          descriptor = textOf(k.node).toString();
        } else if (isType(k.node, "heredoc_start")) {
          const QStringView d = textOf(k.node);
          quotedDelimiter = d.contains(u'\'') || d.contains(u'"') || d.contains(u'\\');
        } else if (isType(k.node, "heredoc_body")) {
          body = k.node;
        } else if (isType(k.node, "file_redirect") || isType(k.node, "herestring_redirect")) {
          readRedirect(k.node, s, feedsInput);
        }
      }
      // Words on the start line after the delimiter are the command's.
      for (const Child &k : kids)
        if (fieldIs(k, "argument")) {
          Word w;
          render(k.node, w, 0);
          s.words.append(std::move(w));
        }
      if (body) {
        // An unquoted body is expanded first: its substitutions run, and the
        // program reads it without the backslashes the shell takes out.
        bool expands = false;
        QString expanded;
        if (!quotedDelimiter) {
          qsizetype pos = ts_node_start_byte(*body) / 2;
          for (const Child &k : childrenOf(*body)) {
            if (!ts_node_is_named(k.node) || isType(k.node, "heredoc_content")) continue;
            const qsizetype from = ts_node_start_byte(k.node) / 2;
            expands = expandHeredocText(source.mid(pos, std::max<qsizetype>(0, from - pos)), expanded, s) || expands;
            // A value the line shows stands for itself: "read f <<EOF" of "$d/.netrc".
            Word part;
            render(k.node, part, 0);
            if (shown(part))
              expanded += part.text;
            else
              expands = true;
            pos = std::max(pos, qsizetype(ts_node_end_byte(k.node) / 2));
          }
          const qsizetype end = ts_node_end_byte(*body) / 2;
          expands = expandHeredocText(source.mid(pos, std::max<qsizetype>(0, end - pos)), expanded, s) || expands;
          // Backslash-newlines go first: "$\" and "(cmd)" on the next line
          // are "$(cmd)", which the tree of the lines apart does not hold.
          if (const std::optional<QString> joined = joinedLines(textOf(*body));
              joined && (joined->contains(u'$') || joined->contains(u'`'))) {
            readJoinedBody(*joined, s);
            expands = true;
          }
        }
        const Input given = quotedDelimiter ? Input{Input::Kind::literal, textOf(*body).toString()}
                            : expands       ? Input{Input::Kind::dynamic, {}}
                                            : Input{Input::Kind::literal, expanded};
        if (!feedsInput) {
          s.redirections.append(u"<<"_s);
          return;
        }
        if (descriptor.isEmpty() || descriptor == u"0"_s)
          s.input = given;
        else
          s.descriptors.insert(descriptor, given);
      }
      s.redirections.append(u"<<"_s);
    }
  }

  // An unquoted here-document's body with its backslash-newlines taken
  // out, or nullopt when it has none.
  static std::optional<QString> joinedLines(QStringView body) {
    QString joined;
    bool any = false;
    for (qsizetype k = 0; k < body.size(); ++k) {
      if (body[k] == u'\\' && k + 1 < body.size()) {
        if (body[k + 1] == u'\n') {
          any = true;
          ++k;
          continue;
        }
        if (QStringView(u"$`\\").contains(body[k + 1])) joined += body[k++];
      }
      joined += body[k];
    }
    if (!any) return std::nullopt;
    return joined;
  }

  // A body whose joined lines hold expansions, read as the body of a
  // here-document of its own, so its substitutions are read as commands.
  void readJoinedBody(const QString &joined, const Simple &s) {
    QString delimiter = u"Q7_JOINED"_s;
    const QStringList lines = joined.split(u'\n');
    while (lines.contains(delimiter)) delimiter += u'_';
    QString line = u": <<"_s + delimiter + u'\n' + joined;
    if (!joined.endsWith(u'\n')) line += u'\n';
    readLineIn(line + delimiter + u'\n', currentLevel + 1, Context{.function = s.function}, dialect);
  }

  // Literal text of an unquoted here-document as the shell gives it: "\$",
  // "\`" and "\\" lose their backslash, a backslash-newline joins lines,
  // and a command between backticks runs (read later, as a line of its
  // own). Whether any backtick was found.
  bool expandHeredocText(QStringView text, QString &expanded, const Simple &s) {
    bool ran = false;
    for (qsizetype k = 0; k < text.size(); ++k) {
      const QChar c = text[k];
      if (c == u'\\' && k + 1 < text.size() && QStringView(u"$`\\\n").contains(text[k + 1])) {
        if (text[k + 1] != u'\n') expanded += text[k + 1];
        ++k;
        continue;
      }
      if (c != u'`') {
        expanded += c;
        continue;
      }
      ran = true;
      QString line;
      for (++k; k < text.size() && text[k] != u'`'; ++k) {
        if (text[k] == u'\\' && k + 1 < text.size() && QStringView(u"$`\\").contains(text[k + 1])) ++k;
        line += text[k];
      }
      pending.push_back(Pending{line, {}, currentLevel, s.function, true, false, dialect});
    }
    return ran;
  }

  // `quoted`: inside double quotes, where an expansion is not split.
  void render(TSNode n, Word &w, int depth, bool quoted = false) {
    if (depth > kDeepestWord) {
      out.unreadable = true;
      return;
    }
    const QStringView raw = textOf(n);
    auto appendRaw = [&w](QStringView text) {
      w.text += text;
      w.literal += text;
    };
    if (isType(n, "word")) {
      readBare(raw, w);
    } else if (isType(n, "raw_string")) {
      const QStringView inside = raw.size() >= 2 && raw.endsWith(u'\'') ? raw.mid(1, raw.size() - 2) : raw.mid(1);
      appendRaw(inside);
      w.quoted = true;
    } else if (isType(n, "string")) {
      w.quoted = true;
      const qsizetype start = ts_node_start_byte(n) / 2;
      qsizetype end = ts_node_end_byte(n) / 2;
      if (end - start >= 2 && at(end - 1) == u'"') --end;
      qsizetype pos = start + 1;
      for (const Child &k : childrenOf(n)) {
        if (!ts_node_is_named(k.node) || isType(k.node, "string_content")) continue;
        const qsizetype kidStart = ts_node_start_byte(k.node) / 2;
        readDoubleQuoted(source.mid(pos, std::max<qsizetype>(0, kidStart - pos)), w);
        render(k.node, w, depth + 1, true);
        pos = ts_node_end_byte(k.node) / 2;
      }
      readDoubleQuoted(source.mid(pos, std::max<qsizetype>(0, end - pos)), w);
    } else if (isType(n, "ansi_c_string")) {
      const QStringView inside = raw.size() >= 3 && raw.endsWith(u'\'') ? raw.mid(2, raw.size() - 3) : raw.mid(2);
      const QString decoded = shell_escapes::ansiC(inside);
      w.text += decoded;
      w.literal += decoded;
      w.quoted = true;
    } else if (isType(n, "command_name") || isType(n, "translated_string") || isType(n, "concatenation")) {
      const std::vector<Child> kids = childrenOf(n);
      for (std::size_t i = 0; i < kids.size(); ++i) {
        // "$" right before a string: bash's translated text, "$"rm"".
        if (!ts_node_is_named(kids[i].node) && textOf(kids[i].node) == u"$"_s && i + 1 < kids.size() &&
            isType(kids[i + 1].node, "string"))
          continue;
        render(kids[i].node, w, depth + 1, quoted);
      }
    } else if (isType(n, "simple_expansion") || isType(n, "expansion")) {
      const qsizetype end = ts_node_end_byte(n) / 2;
      // The home folder, unless the line set HOME itself, where it opens a
      // path ("k=$HOME/.ssh", "-o$HOME/.bashrc") or is a value ("x=$HOME").
      if ((raw == u"$HOME"_s || raw == u"${HOME}"_s) && !homeSet && opensPath(end, renderingValue)) {
        appendRaw(u"~");
        return;
      }
      w.expands = true;
      // A variable set to a literal earlier on the line: "D=/dev/sda; dd of=$D".
      const QString name = expandedName(n);
      const auto found = literalValues.constFind(name);
      const QString *value = found != literalValues.constEnd() && substituted + found->size() <= kMostReread &&
                                     !severalValues.contains(name)
                                 ? &*found
                                 : nullptr;
      const Choice choice = isType(n, "expansion") ? readChoice(n, name, value, w, depth, quoted) : Choice::none;
      if (choice == Choice::done) return;
      if (found != literalValues.constEnd() && substituted + found->size() <= kMostReread) {
        substituted += found->size();
        if (!quoted) {
          // Split by the IFS in force; by one the line does not show, into
          // fields nobody knows.
          if (!ifs)
            w.unknown = true;
          else
            for (qsizetype k = 0; k < found->size(); ++k)
              if (ifs->contains(found->at(k))) w.fieldBreaks.append(w.text.size() + k);
        }
        appendRaw(*found);
        // A loop's word that is a glob: each file it matches in turn.
        if (globValues.contains(name)) w.glob = true;
        // Only "$x", "${x}" and a choice of the value are the value itself;
        // "${x#…}" and its kin make another text of it. A loop's several
        // words are each the value in turn.
        if ((raw != u'$' + name && raw != u"${"_s + name + u'}' && choice != Choice::value) ||
            severalValues.contains(name))
          w.unknown = true;
        return;
      }
      w.unknown = true;
      appendRaw(raw);
    } else if (isType(n, "command_substitution")) {
      w.expands = true;
      w.unknown = true;
      w.substitution = true;
      appendRaw(u"$(…)");
    } else if (isType(n, "process_substitution")) {
      w.expands = true;
      w.unknown = true;
      w.substitution = true;
      appendRaw(raw.startsWith(u'>') ? u">(…)" : u"<(…)");
    } else if (isType(n, "arithmetic_expansion")) {
      w.expands = true;
      // Arithmetic on numbers and values the line shows is their result:
      // "x=1; kill -9 -$((x))".
      QStringView inner = raw;
      if (inner.startsWith(u"$((") && inner.endsWith(u"))"))
        inner = inner.sliced(3, inner.size() - 5);
      else if (inner.startsWith(u"$[") && inner.endsWith(u"]"))
        inner = inner.sliced(2, inner.size() - 3);
      else
        inner = {};
      if (const std::optional<qint64> value = inner.isEmpty() ? std::nullopt : arithmetic.evaluate(inner)) {
        appendRaw(QString::number(*value));
        return;
      }
      w.unknown = true;
      appendRaw(u"$((…))");
    } else if (isType(n, "brace_expression") || isType(n, "extglob_pattern")) {
      w.glob = true;
      w.brace = w.brace || isType(n, "brace_expression");
      appendRaw(raw);
    } else {
      appendRaw(raw);
    }
  }

  enum class Choice { none, value, done };

  // "${NAME op word}" with an operator that chooses between the value and
  // the word ("-", "=", "+", "?", with or without ":"): the word where the
  // shell takes it, or may take it (a value not shown: "${DISK:-/dev/sda}"
  // may well be its default), and "=" sets NAME to it; nothing for "+" of
  // a name not set. `value`: NAME's, where the line shows it. `value` when
  // the expansion is NAME's value itself, `none` for any other form.
  Choice readChoice(TSNode n, const QString &name, const QString *value, Word &w, int depth, bool quoted) {
    const std::vector<Child> kids = childrenOf(n);
    std::size_t at = kids.size();
    QStringView op;
    // The operator stands right after the name: "${x#-y}" is no choice.
    for (std::size_t i = 0; i + 1 < kids.size(); ++i) {
      if (!isType(kids[i].node, "variable_name") && !isType(kids[i].node, "special_variable_name")) continue;
      const QStringView t = textOf(kids[i + 1].node);
      if (!ts_node_is_named(kids[i + 1].node) &&
          (t == u":-"_s || t == u"-"_s || t == u":="_s || t == u"="_s || t == u":+"_s || t == u"+"_s ||
           t == u":?"_s || t == u"?"_s)) {
        op = t;
        at = i + 2;
      }
      break;
    }
    if (op.isEmpty()) return Choice::none;
    const bool colon = op.size() == 2;
    const QChar kind = op.back();
    const bool full = value && !value->isEmpty();
    bool takesWord = true;  // a value not shown may be anything
    if (value) takesWord = kind == u'+' ? (!colon || full) : kind == u'?' ? false : colon && !full;
    if (!takesWord) {
      if (kind != u'+') return Choice::value;
      return Choice::done;  // "${x:+w}" of an empty x: nothing
    }
    if (kind == u'?') return Choice::none;
    Word word;
    for (std::size_t j = at; j < kids.size(); ++j)
      if (ts_node_is_named(kids[j].node)) render(kids[j].node, word, depth + 1, quoted);
    for (qsizetype b : std::as_const(word.fieldBreaks)) w.fieldBreaks.append(w.text.size() + b);
    w.text += word.text;
    w.literal += word.literal;
    w.unknown = w.unknown || word.unknown || !value;
    w.substitution = w.substitution || word.substitution;
    w.glob = w.glob || word.glob;
    if (kind == u'=') {
      if (shown(word))
        literalValues.insert(name, word.text);
      else
        literalValues.remove(name);
      severalValues.remove(name);
      globValues.remove(name);
    }
    return Choice::done;
  }

  static void readBare(QStringView raw, Word &w) {
    bool &bracket = w.bracket;
    bool &brace = w.brace;
    // Characters between backslashes are appended a run at a time.
    qsizetype run = 0;
    auto flush = [&](qsizetype end) {
      w.text += raw.mid(run, end - run);
      w.literal += raw.mid(run, end - run);
    };
    for (qsizetype k = 0; k < raw.size(); ++k) {
      const QChar c = raw[k];
      if (c == u'\\' && k + 1 < raw.size()) {
        flush(k);
        const QChar next = raw[k + 1];
        ++k;
        run = k + 1;
        if (next == u'\n') continue;
        w.text += next;
        w.literal += c;
        w.literal += next;
        w.quoted = true;
        continue;
      }
      if (c == u'*' || c == u'?') w.glob = true;
      if (c == u'[') bracket = true;
      if (c == u']' && bracket) w.glob = true;
      if (c == u'{') brace = true;
      if (brace && (c == u',' || (c == u'.' && k + 1 < raw.size() && raw[k + 1] == u'.'))) w.glob = true;
    }
    flush(raw.size());
  }

  static void readDoubleQuoted(QStringView raw, Word &w) {
    for (qsizetype k = 0; k < raw.size(); ++k) {
      const QChar c = raw[k];
      if (c == u'\\' && k + 1 < raw.size() && QStringView(u"$`\"\\\n").contains(raw[k + 1])) {
        if (raw[k + 1] != u'\n') {
          w.text += raw[k + 1];
          w.literal += c;
          w.literal += raw[k + 1];
        }
        ++k;
        continue;
      }
      w.text += c;
      w.literal += c;
    }
  }

  // The command word of simples[index] once its openers are set aside, and
  // what it runs read in turn.
  void settle(std::size_t index) {
    const Simple &s = simples[index];
    const QList<Word> &words = s.words;
    qsizetype i = 0;
    bool fromXargs = false;
    QString replaced;
    if (words.isEmpty() && !s.redirections.isEmpty()) {
      emitRedirections(index, s);
      return;
    }
    for (int hop = 0;; ++hop) {
      if (i >= words.size()) return;
      if (hop > kMostOpeners) {
        out.unreadable = true;
        return;
      }
      // A name the line rebound ("hash -p /bin/rm ls") or a program it
      // copied or linked under a new name ("ln -s /bin/rm x; ./x") runs
      // what it was bound to.
      if (const std::optional<Word> bound = files.reboundProgram(words[i])) simples[index].words[i] = *bound;
      const Word &head = words[i];
      // A command word made of values the line shows is read as written,
      // unless the shell would split it.
      const bool shownWord = shown(head) && !head.text.contains(u' ') && !head.text.contains(u'\t') &&
                             !head.text.contains(u'\n') && !head.text.isEmpty();
      if ((head.expands && !shownWord) || head.glob || (s.findExec && head.text.contains(u"{}")) ||
          (fromXargs && !replaced.isEmpty() && head.text.contains(replaced)) ||
          (!head.quoted && aliases.contains(head.text))) {
        out.unknownCommand = true;
        emit(index, s, i);
        return;
      }
      if (!head.quoted && isReserved(head.text)) {
        // "time { …; }", "time ! cmd", "coproc x { …; }": forms the grammar
        // reads as words. The line asks, and what follows is still read.
        out.unreadable = true;
        if (head.text == u"{"_s || head.text == u"!"_s || head.text == u"coproc"_s) {
          if (head.text == u"coproc"_s && i + 2 < words.size() && words[i + 2].text == u"{"_s) ++i;
          ++i;
          continue;
        }
        emit(index, s, i);
        return;
      }
      const Opener *opener = openerNamed(head.text);
      if (!opener) break;
      QList<QStringView> args;
      args.reserve(std::min<qsizetype>(words.size() - i - 1, 4096));
      for (qsizetype a = i + 1; a < words.size() && a - i <= 4096; ++a) args.append(words[a].text);
      const Opened opened = openedBy(*opener, args);
      if (opened.isLine) {
        recordNamedWrites(index, head.text, args);  // "script -c 'make' log": its operands are its own
        QString line;
        if (opened.gluedLine) {
          line = opened.gluedLine->toString();
        } else {
          for (qsizetype a = i + 1 + opened.start; a < i + 1 + opened.end; ++a) {
            if (a > i + 1 + opened.start) line += u' ';
            line += opened.keepsBackslashes ? words[a].literal : words[a].text;
            if (words[a].expands) out.unknownCommand = true;  // a line only known when run
          }
        }
        if (fromXargs && !replaced.isEmpty() && line.contains(replaced) && line.trimmed() == replaced)
          out.unknownCommand = true;
        simples[index].head = head.text;
        // "sh -c '… $1 …' name /dev/sda": the words after the line are its
        // positional parameters, from "$0" on.
        QHash<QString, std::optional<QString>> saved;
        if (opener->runs == Runs::lineIfC && !opened.gluedLine) {
          QStringList given;
          bool known = true;
          for (qsizetype a = i + 1 + opened.end; a < words.size() && given.size() < 64; ++a) {
            known = known && !words[a].expands && !words[a].glob;
            given.append(words[a].text);
          }
          auto bind = [&](const QString &name, std::optional<QString> value) {
            const auto before = literalValues.constFind(name);
            saved.insert(name, before == literalValues.constEnd() ? std::nullopt : std::optional<QString>(*before));
            if (value)
              literalValues.insert(name, *value);
            else
              literalValues.remove(name);
          };
          for (qsizetype p = 0; p < given.size(); ++p)
            bind(QString::number(p), known ? std::optional<QString>(given[p]) : std::nullopt);
          const QString rest = given.mid(1).join(u' ');
          bind(u"@"_s, known ? std::optional<QString>(rest) : std::nullopt);
          bind(u"*"_s, known ? std::optional<QString>(rest) : std::nullopt);
        }
        readLine(line, s.level + 1, s.function, dialectOf(head.text));
        for (auto it = saved.constBegin(); it != saved.constEnd(); ++it) {
          if (*it)
            literalValues.insert(it.key(), **it);
          else
            literalValues.remove(it.key());
        }
        return;
      }
      if (opened.start < 0) {
        // "… | xargs sudo": what sudo runs comes from the input.
        const bool runsInput = fromXargs && opener->runs != Runs::lineIfC && opener->lookupOptions.isEmpty();
        if (runsInput || (fromXargs && opener->runs == Runs::lineIfC)) out.unknownCommand = true;
        break;
      }
      recordNamedWrites(index, head.text, args.first(opened.start));
      if (opener->skipsAssignments)
        for (qsizetype a = i + 1; a < i + 1 + opened.start; ++a) readAssignmentWord(words[a], s.function, true);
      if (opener->name == u"xargs"_s) {
        fromXargs = true;
        replaced = xargsReplacement(args.mid(0, opened.start));
      }
      i += 1 + opened.start;
    }
    emit(index, s, i);
  }

  // Files an option's value or an operand names for writing ("sort -o x",
  // "time -o x"): written as a redirection's target is, and shown to the
  // rules as one.
  void recordNamedWrites(std::size_t index, const QString &program, const QList<QStringView> &args) {
    const QString name = programName(program);
    const std::optional<QStringList> sources = compiledSources(name, args);
    const Input content = sources ? Input{Input::Kind::compiled, sources->join(u'\n')} : Input{Input::Kind::dynamic, {}};
    for (const WrittenFile &file : writtenFiles(name, args)) {
      const QString path = file.path.toString();
      simples[index].redirections.append((file.append ? u">> "_s : u"> "_s) + deviceSpelling(path));
      files.recordWrite(path, content, file.append, simples[index]);
    }
  }

  static QString xargsReplacement(const QList<QStringView> &options) {
    QString replaced;
    for (qsizetype k = 0; k < options.size(); ++k) {
      const QStringView o = options[k];
      if (o == u"-I"_s && k + 1 < options.size())
        replaced = options[k + 1].toString();
      else if (o.startsWith(u"-I") && o.size() > 2)
        replaced = o.mid(2).toString();
      else if (o == u"-i"_s || o == u"--replace"_s)
        replaced = u"{}"_s;
      else if (o.startsWith(u"-i"))
        replaced = o.mid(2).toString();
      else if (o.startsWith(u"--replace="))
        replaced = o.mid(10).toString();
    }
    return replaced;
  }

  void emit(std::size_t index, const Simple &s, qsizetype from) {
    QStringList texts;
    QStringList literals;
    bool differs = false;
    for (qsizetype k = from; k < s.words.size(); ++k) {
      texts.append(s.words[k].text);
      literals.append(s.words[k].literal);
      differs = differs || s.words[k].literal != s.words[k].text;
    }
    if (texts.isEmpty()) return;
    QList<QStringView> args;
    for (qsizetype k = 1; k < texts.size() && k <= 4096; ++k) args.append(texts[k]);
    recordNamedWrites(index, texts.first(), args);
    const SpelledCommand spelled = spellCommand(texts);
    const QString redirections = s.redirections.isEmpty() ? QString() : u' ' + s.redirections.join(u' ');
    QString text = spelled.text + redirections;
    simples[index].head = texts.first();
    simples[index].text = text;
    out.commands.append(std::move(text));
    if (differs) out.commands.append(spellCommand(literals).text + redirections);
    out.scripts.append(spelled.scripts);
    if (spelled.unreadCode) out.unreadable = true;
    if (spelled.unknownCode) out.unknownCommand = true;
    files.recordWrites(s, s.words.mid(from), texts);
    readGlobs(s, from, texts);
    // A program run by its path may be a file the line wrote.
    if (texts.first().contains(u'/')) files.run(texts.first(), QString(), s.level, s.function);
    for (const QString &line : spelled.lines) readLine(line, s.level + 1, s.function);
    if (input.read(s, from, spelled)) simples[index].runsInput = true;
    if (programName(texts.first()) == u"find"_s) findExecs(s, from);
  }

  // Globs reach the files they match: the shell's in the words, find's in
  // its tests. Each credential file one reaches is named for the rules.
  void readGlobs(const Simple &s, qsizetype from, const QStringList &texts) {
    QStringList reached;
    for (qsizetype k = from + 1; k < s.words.size(); ++k) {
      if (!s.words[k].glob || s.words[k].unknown) continue;
      // Each glob costs a match per sample: a line of thousands asks.
      if (++globs > kMostGlobs) {
        out.unreadable = true;
        return;
      }
      const bool caret = s.dialect == ShellDialect::bash;
      const QString key = s.words[k].text + (caret ? u"^"_s : u"!"_s);
      auto known = globsRead.constFind(key);
      if (known == globsRead.constEnd())
        known = globsRead.insert(key, globbedSamples(s.words[k].text, credentialSamples(), caret));
      if (!*known) out.unknownCommand = true;  // a glob read no other way may reach any of them
      reached.append(known->value_or(QStringList()));
    }
    if (programName(texts.first()) == u"find"_s) {
      struct Test {
        QString pattern;
        bool path;
        bool caseless;
      };
      std::vector<Test> tests;
      bool either = false;
      for (qsizetype k = 1; k + 1 < texts.size(); ++k) {
        const QString &a = texts[k];
        either = either || a == u"-o"_s || a == u"-or"_s;
        const bool path = a == u"-path"_s || a == u"-wholename"_s || a == u"-ipath"_s || a == u"-iwholename"_s;
        if (path || a == u"-name"_s || a == u"-iname"_s) tests.push_back({texts[++k], path, a.startsWith(u"-i")});
      }
      globs += int(std::min<std::size_t>(tests.size(), kMostGlobs + 1));
      if (globs > kMostGlobs) {
        out.unreadable = true;
        return;
      }
      if (!tests.empty()) {
        // find matches with fnmatch, where "[^x]" negates as "[!x]" does.
        std::vector<QRegularExpression> patterns;
        for (const Test &t : tests) {
          const std::optional<QString> pattern = globPattern(t.pattern, true, true);
          patterns.emplace_back(pattern ? QRegularExpression::anchoredPattern(*pattern) : u"["_s,
                                t.caseless ? QRegularExpression::CaseInsensitiveOption
                                           : QRegularExpression::NoPatternOption);
          if (!patterns.back().isValid()) {
            out.unknownCommand = true;  // a test no expression reads may reach any file
            patterns.back() = QRegularExpression(u"(*FAIL)"_s);
          }
        }
        const QStringList starts = findStarts(texts);
        for (const QString &sample : credentialSamples()) {
          const QString full = sample.startsWith(u'~') ? u"/home/u"_s + sample.mid(1) : sample;
          if (std::none_of(starts.begin(), starts.end(), [&full](const QString &start) { return walkReaches(start, full); }))
            continue;
          const QString name = fileKey(full);
          int matched = 0;
          for (std::size_t t = 0; t < tests.size(); ++t)
            if (patterns[t].match(tests[t].path ? full : name).hasMatch()) ++matched;
          if (matched == int(tests.size()) || (either && matched > 0)) reached.append(full);
        }
      }
    }
    if (!reached.isEmpty()) out.commands.append(programName(texts.first()) + u' ' + reached.join(u' '));
  }

  // The folders find walks: the words before its first test, "." if none.
  static QStringList findStarts(const QStringList &texts) {
    QStringList starts;
    qsizetype k = 1;
    for (; k < texts.size() && (texts[k] == u"-H"_s || texts[k] == u"-L"_s || texts[k] == u"-P"_s ||
                                texts[k].startsWith(u"-O") || texts[k] == u"-D"_s);
         ++k)
      if (texts[k] == u"-D"_s) ++k;
    for (; k < texts.size(); ++k) {
      const QString &a = texts[k];
      if (a.startsWith(u'-') || a == u"("_s || a == u"!"_s || a == u","_s) break;
      starts.append(a);
    }
    if (starts.isEmpty()) starts.append(u"."_s);
    return starts;
  }

  // Whether find's walk from `start` may reach `file` (a sample, its home
  // "/home/u"). A folder relative to one nobody knows reaches a file below
  // a folder of that name; ".", "..", a glob or a value only known when
  // run reach anything.
  static bool walkReaches(const QString &start, const QString &file) {
    if (start.contains(u'$') || start.contains(u'`') || start.contains(u'*') || start.contains(u'?') ||
        start.contains(u'['))
      return true;
    static const QRegularExpression home(uR"(^(?:~[^/]*|/root|/home/[^/]+)(?=/|$))"_s);
    QString folder = start;
    folder.replace(home, u"/home/u"_s);
    QStringList parts;
    for (const QString &part : folder.split(u'/', Qt::SkipEmptyParts)) {
      if (part == u".."_s) return true;
      if (part != u"."_s) parts.append(part);
    }
    if (folder.startsWith(u'/')) return parts.isEmpty() || file.startsWith(u'/' + parts.join(u'/') + u'/');
    return parts.isEmpty() || file.contains(u'/' + parts.join(u'/') + u'/');
  }

  // A line of redirections and no command: the targets are opened all the
  // same, those for writing emptied.
  void emitRedirections(std::size_t index, const Simple &s) {
    const QString text = s.redirections.join(u' ');
    simples[index].text = text;
    out.commands.append(text);
    for (const auto &[path, append] : s.outputs) files.recordWrite(path, Input{Input::Kind::literal, {}}, append, s);
  }

  // find's -exec and -ok run the words up to ";" or "+" for each file.
  void findExecs(const Simple &s, qsizetype head) {
    for (qsizetype i = head + 1; i < s.words.size(); ++i) {
      const QString &w = s.words[i].text;
      if (w != u"-exec"_s && w != u"-execdir"_s && w != u"-ok"_s && w != u"-okdir"_s) continue;
      // "find -exec find -exec …": each level holds the words of the next.
      if (s.level + 1 > kDeepestFind) {
        out.unreadable = true;
        return;
      }
      Simple run{.function = s.function,
                 .concurrent = s.concurrent,
                 .level = s.level + 1,
                 .dialect = s.dialect,
                 .findExec = true};
      for (++i; i < s.words.size() && s.words[i].text != u";"_s && s.words[i].text != u"+"_s; ++i)
        run.words.append(s.words[i]);
      if (!run.words.isEmpty()) simples.push_back(std::move(run));
    }
  }
};

}  // namespace

bool isCommandLineBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

qsizetype openedCommandStart(QStringView program, const QList<QStringView> &args) {
  const Opener *opener = openerNamed(program);
  if (!opener || (opener->runs != Runs::command && opener->runs != Runs::line)) return -1;
  const Opened opened = openedBy(*opener, args);
  return opened.gluedLine ? -1 : opened.start;
}

void plantEndlessWalk(bool on) { endlessWalk.store(on); }

void prepareShellReading() { Reader::threadParser(); }

ShellDialect runnerDialect() {
  static const ShellDialect dialect = [] {
    // Debian's /bin/sh is a link to dash; where it is bash (or anything
    // else), bash's reading is the one to trust.
    const QString target = QFileInfo(u"/bin/sh"_s).canonicalFilePath();
    return QFileInfo(target).fileName() == u"dash"_s ? ShellDialect::dash : ShellDialect::bash;
  }();
  return dialect;
}

ShellReading readShellLine(QStringView text, const JudgementBudget &budget, ShellDialect runner) {
  ShellReading reading;
  Reader reader(reading, budget, runner);
  reader.readLine(text, 0, -1, runner);
  reader.finish();
  return reading;
}

}  // namespace q7
