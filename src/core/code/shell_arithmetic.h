#pragma once
// Where bash evaluates text as arithmetic, for the shell reading: "$(( ))",
// "(( ))", the C-style for, "[[ a -eq b ]]", an indexed array's subscript,
// a substring's offset and length, "let" and "declare -i". bash evaluates a
// variable's value there as an expression, and an expression's subscript
// runs its command substitutions ("x='a[$(rm x)]'; (( x ))"): a name the
// line set from outside text (read, a command's output, a file) and bash
// reads there asks. A name the line never set is the user's own; dash
// takes a value as a number or fails, so a line dash reads asks nothing
// here. Internal to the shell reading.

#include <tree_sitter/api.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/code/shell_facts.h"
#include "core/code/shell_tree.h"

namespace q7 {

class ArithmeticReading {
 public:
  using Child = shell_tree::Child;

  ArithmeticReading(ShellReading &out, const QHash<QString, QString> &literalValues)
      : out(out), literalValues(&literalValues) {}

  // What belongs to the line being read: set aside while a line inside it
  // (the text between backticks) is read, and taken up again after.
  struct Line {
    QStringView source;
    bool bash = true;
    std::map<qsizetype, qsizetype> readSpans;
    std::map<qsizetype, qsizetype> namedTests;
  };

  // The line being read next: its text, and whether bash reads it.
  void startLine(QStringView text, bool bashReads) {
    source = text;
    bash = bashReads;
    readSpans.clear();
    namedTests.clear();
  }
  Line setAside() {
    return Line{source, bash, std::exchange(readSpans, {}), std::exchange(namedTests, {})};
  }
  void resume(Line line) {
    source = line.source;
    bash = line.bash;
    readSpans = std::move(line.readSpans);
    namedTests = std::move(line.namedTests);
  }

  static bool isNumber(QStringView v);
  // A name set on the line, to a number or not.
  void noteValue(const QString &name, bool numeric);
  // An arithmetic expression's text.
  void readText(QStringView text);
  // A variable's name given as an operand ("read", "printf -v", "declare",
  // "test -v"): bash evaluates an indexed array's subscript there.
  void readNameOperand(QStringView name);
  // A node of the tree, with its children; `inDoubleBracket`: inside "[[ ]]".
  void read(TSNode n, const std::vector<Child> &kids, bool inDoubleBracket);
  // Once the whole line is read: what only all of it shows.
  void finish();
  // The value of an expression of numbers and names the line set to
  // numbers ("x=1; kill -$((x + 1))"), as bash and dash compute it; nullopt
  // where a name's value is not shown, or for anything more than
  // arithmetic on numbers.
  std::optional<qint64> evaluate(QStringView expression) const;

 private:
  ShellReading &out;
  const QHash<QString, QString> *literalValues;  // the reading's values set to a literal on the line
  QHash<QString, bool> numericOnly;  // names set on the line: whether only ever to numbers
  QSet<QString> arithmeticNames;     // names bash's arithmetic reads
  QSet<QString> integerNames;        // "declare -i": every assignment is arithmetic
  QSet<QString> associativeNames;    // "declare -A": subscripts are keys, not arithmetic

  QStringView source;
  bool bash = true;
  // Spans of the line whose text was read already, by start: a node inside
  // one shows nothing new, and reading it again would make nested forms
  // ("$(( $( $(( … )) ) ))") quadratic in the line's length. The walk
  // visits a node before the nodes inside it, so the spans never overlap.
  std::map<qsizetype, qsizetype> readSpans;
  std::map<qsizetype, qsizetype> namedTests;  // "[[ -v name ]]" looked for

  bool bashEvaluates() const { return bash; }
  void readInArithmetic(const QString &name);
  static bool inside(const std::map<qsizetype, qsizetype> &spans, TSNode n);
  static void add(std::map<qsizetype, qsizetype> &spans, TSNode n);
  // A node's text read as arithmetic once, with `from` characters of its
  // opening left out.
  void readNode(TSNode n, qsizetype from = 0);
};

}  // namespace q7
