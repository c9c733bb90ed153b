#include "core/code/shell_arithmetic.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/code/bash_grammar.h"

namespace q7 {

using namespace Qt::StringLiterals;
using namespace shell_tree;

bool ArithmeticReading::isNumber(QStringView v) {
  static const QRegularExpression number(uR"(^\s*[-+]?(?:0[xX][0-9a-fA-F]+|[0-9]+(?:#[0-9a-zA-Z@_]+)?)\s*$)"_s);
  return number.match(v).hasMatch();
}

void ArithmeticReading::noteValue(const QString &name, bool numeric) {
  const auto known = numericOnly.constFind(name);
  numericOnly.insert(name, numeric && (known == numericOnly.constEnd() || *known));
}

// A name arithmetic reads holds what the line gave it only once the line
// has set it: read before that, it holds whatever the caller's
// environment put there.
void ArithmeticReading::readInArithmetic(const QString &name) {
  if (bashEvaluates()) arithmeticNames.insert(name);
}

// An arithmetic expression's text: the names it reads; a command's
// output or a positional parameter evaluated there asks. A "$((" inside
// is arithmetic again, whose value is a number.
void ArithmeticReading::readText(QStringView text) {
  static const QRegularExpression token(
      uR"(\$\((?!\()|`|[0-9]+#[0-9a-zA-Z@_]+|0[xX][0-9a-fA-F]+|[0-9]+|\$\{?[#?$!-]|\$\{?([0-9]+|[@*])|\$\{?([A-Za-z_]\w*)|([A-Za-z_]\w*)(\s*(?:[-+*/%&^|]|<<|>>)?=(?!=))?)"_s);
  for (auto it = token.globalMatch(text.toString()); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const QString whole = m.captured(0);
    if (whole == u"$("_s || whole == u"`"_s || m.capturedLength(1) > 0) {
      if (bashEvaluates()) out.unknownCommand = true;
    } else if (m.capturedLength(2) > 0) {
      readInArithmetic(m.captured(2));
    } else if (m.capturedLength(3) > 0) {
      const QString assigned = m.captured(4).trimmed();
      if (assigned == u"="_s)
        noteValue(m.captured(3), true);
      else
        readInArithmetic(m.captured(3));
      if (!assigned.isEmpty()) noteValue(m.captured(3), true);
    }
  }
}

// A variable's name given as an operand ("read", "printf -v", "declare",
// "test -v"): bash evaluates an indexed array's subscript there.
void ArithmeticReading::readNameOperand(QStringView name) {
  const qsizetype open = name.indexOf(u'[');
  if (open < 0 || !bashEvaluates()) return;
  if (name.contains(u'$') || name.contains(u'`'))
    out.unknownCommand = true;
  else
    readText(name.mid(open + 1));
}

bool ArithmeticReading::inside(const std::map<qsizetype, qsizetype> &spans, TSNode n) {
  const qsizetype start = ts_node_start_byte(n);
  auto after = spans.upper_bound(start);
  if (after == spans.begin()) return false;
  --after;
  return after->first <= start && qsizetype(ts_node_end_byte(n)) <= after->second;
}

void ArithmeticReading::add(std::map<qsizetype, qsizetype> &spans, TSNode n) {
  spans.insert_or_assign(qsizetype(ts_node_start_byte(n)), qsizetype(ts_node_end_byte(n)));
}

void ArithmeticReading::readNode(TSNode n, qsizetype from) {
  if (inside(readSpans, n)) return;
  add(readSpans, n);
  readText(textIn(n, source).mid(from));
}

namespace {

// The name at the start of a word, past its quotes: "'a[1]'" starts with
// "a". Read up to the first character no name holds, so a word of nested
// forms costs its name alone.
QStringView leadingName(QStringView w) {
  qsizetype k = 0;
  while (k < w.size() && (w[k] == u'\'' || w[k] == u'"')) ++k;
  const qsizetype start = k;
  while (k < w.size() && (w[k] == u'_' || (w[k].unicode() < 128 && w[k].isLetterOrNumber()))) ++k;
  if (k == start || w[start].isDigit()) return {};
  return w.sliced(start, k - start);
}

// An operand that names a variable with a subscript: "a[…]", quoted or not.
bool namesSubscript(QStringView w) {
  const QStringView name = leadingName(w);
  if (name.isEmpty()) return false;
  const qsizetype after = name.data() - w.data() + name.size();
  return after < w.size() && w[after] == u'[';
}

// Options are short: a long word starting with "-" is no option, and
// reading it letter by letter would cost its whole length at every level.
constexpr qsizetype kLongestOption = 32;

}  // namespace

// The places bash evaluates text as arithmetic: "$(( ))", "(( ))", the
// C-style for, "[[ a -eq b ]]", an indexed array's subscript, a
// substring's offset and length, "let" and "declare -i". Each node's text
// is read once: what is inside one read already is not read again, and no
// reading looks past the part of a node it needs.
void ArithmeticReading::read(TSNode n, const std::vector<Child> &kids, bool inDoubleBracket) {
  // Once the line asks, nothing read here can ask more.
  if (out.unknownCommand) return;
  // Most nodes are none of these: one look at the symbol sets them aside.
  static const std::vector<TSSymbol> kinds = [] {
    // Every symbol of these names (the grammar aliases some), not just the first.
    std::vector<TSSymbol> symbols;
    const TSLanguage *bash = bashGrammar();
    for (TSSymbol symbol = 0; symbol < ts_language_symbol_count(bash); ++symbol)
      for (const char *name : {"arithmetic_expansion", "command_substitution", "test_command",
                               "c_style_for_statement", "binary_expression", "subscript", "expansion",
                               "declaration_command", "for_statement"})
        if (std::strcmp(ts_language_symbol_name(bash, symbol), name) == 0) symbols.push_back(symbol);
    return symbols;
  }();
  if (std::find(kinds.begin(), kinds.end(), ts_node_symbol(n)) == kinds.end()) return;
  const QStringView text = textIn(n, source);
  if (isType(n, "arithmetic_expansion")) {
    qsizetype open = 0;
    for (QStringView opening : {u"$((", u"((", u"$["})
      if (text.startsWith(opening)) {
        open = opening.size();
        break;
      }
    readNode(n, open);
  } else if (isType(n, "command_substitution") && text.startsWith(u"$((")) {
    // A here-document's "$(( … ))", which the grammar reads as a subshell.
    readNode(n, 3);
  } else if (isType(n, "test_command") && text.startsWith(u"((")) {
    // The grammar reads some "(( … ))" as a test.
    readNode(n, 2);
  } else if (isType(n, "test_command")) {
    // "[[ -v 'a[$(rm x)]' ]]": the subscript of a name is arithmetic.
    // Looked for once over the outermost test: the tests inside it are in its text.
    if (inside(namedTests, n)) return;
    add(namedTests, n);
    if (!text.contains(u"-v")) return;
    static const QRegularExpression named(uR"(-v\s+(\S+))"_s);
    for (auto it = named.globalMatch(text.toString()); it.hasNext();) readNameOperand(it.next().captured(1));
  } else if (isType(n, "c_style_for_statement")) {
    for (const Child &k : kids)
      if (ts_node_is_named(k.node) && !isType(k.node, "do_group") && !isType(k.node, "compound_statement"))
        readNode(k.node);
  } else if (isType(n, "binary_expression")) {
    if (!inDoubleBracket || inside(readSpans, n)) return;
    static const QSet<QString> comparisons = {u"-eq"_s, u"-ne"_s, u"-lt"_s, u"-le"_s, u"-gt"_s, u"-ge"_s};
    bool compares = false;
    for (const Child &k : kids)
      compares = compares || (isType(k.node, "test_operator") && comparisons.contains(textIn(k.node, source).toString()));
    // Only "[[ ]]" evaluates; test and "[" want numbers as written.
    if (!compares) return;
    add(readSpans, n);
    for (const Child &k : kids)
      if (ts_node_is_named(k.node) && !isType(k.node, "test_operator")) {
        QString operand = textIn(k.node, source).toString();
        operand.remove(u'"').remove(u'\'');
        readText(operand);
      }
  } else if (isType(n, "subscript")) {
    bool first = true;
    for (const Child &k : kids) {
      if (!ts_node_is_named(k.node)) continue;
      if (first && isType(k.node, "variable_name") && associativeNames.contains(textIn(k.node, source).toString())) return;
      if (!first) readNode(k.node);
      first = false;
    }
  } else if (isType(n, "expansion") && text.startsWith(u"${!")) {
    // "${!x}" names the variable x holds: a subscript there is arithmetic.
    // "${!x[@]}", "${!x*}" list names or keys instead.
    const QStringView name = leadingName(text.mid(3));
    const QStringView rest = text.mid(3 + name.size());
    if (!name.isEmpty() && (rest.startsWith(u"[@]") || rest.startsWith(u"[*]") || rest.startsWith(u'*') ||
                            rest.startsWith(u'@')))
      return;
    const auto value = name.isEmpty() ? literalValues->constEnd() : literalValues->constFind(name.toString());
    if (value == literalValues->constEnd()) {
      if (bashEvaluates()) out.unknownCommand = true;
    } else {
      readNameOperand(*value);
    }
  } else if (isType(n, "expansion")) {
    // "${v:offset:length}"; "${v:-x}", "${v:=x}", "${v:?x}", "${v:+x}" are
    // no substrings. An offset holding a brace ("${v:${#w}}") is read where
    // the walk reaches the expansion inside.
    const QStringView name = text.startsWith(u"${") ? leadingName(text.mid(2)) : QStringView();
    const qsizetype colon = 2 + name.size();
    if (name.isEmpty() || colon + 1 >= text.size() || text[colon] != u':' || QStringView(u"-=?+").contains(text[colon + 1]))
      return;
    qsizetype end = colon + 1;
    while (end < text.size() && text[end] != u'}' && text[end] != u'{') ++end;
    if (end + 1 == text.size() && text[end] == u'}') readText(text.sliced(colon + 1, end - colon - 1));
  } else if (isType(n, "declaration_command")) {
    bool integer = false;
    bool reference = false;
    for (const Child &k : kids) {
      const QStringView w = textIn(k.node, source);
      const bool option = isType(k.node, "word") && w.startsWith(u'-') && w.size() <= kLongestOption;
      if (option && w.contains(u'n')) reference = true;
      // "declare 'a[$(rm x)]=1'": a name given as a word, its subscript arithmetic.
      if (ts_node_is_named(k.node) && !isType(k.node, "variable_assignment") && !w.startsWith(u'-') &&
          namesSubscript(w))
        readNameOperand(w.toString().remove(u'\'').remove(u'"'));
      if (!isType(k.node, "variable_assignment")) continue;
      for (const Child &a : childrenOf(k.node)) {
        // "declare -n r=$x": the reference names whatever $x holds.
        if (!reference || !fieldIs(a, "value")) continue;
        const QStringView target = textIn(a.node, source);
        if (target.contains(u'$') || target.contains(u'`'))
          out.unknownCommand = true;
        else
          readNameOperand(target.toString().remove(u'\'').remove(u'"'));
      }
    }
    for (const Child &k : kids) {
      const QStringView w = textIn(k.node, source);
      if (!isType(k.node, "word") || !w.startsWith(u'-') || w.size() > kLongestOption) continue;
      if (w.contains(u'i')) integer = true;
      if (w.contains(u'A'))
        for (const Child &v : kids)
          if (isType(v.node, "variable_name")) associativeNames.insert(textIn(v.node, source).toString());
    }
    if (!integer || !bashEvaluates()) return;
    for (const Child &k : kids) {
      if (isType(k.node, "variable_name")) integerNames.insert(textIn(k.node, source).toString());
      if (!isType(k.node, "variable_assignment")) continue;
      for (const Child &a : childrenOf(k.node))
        if (fieldIs(a, "name")) integerNames.insert(textIn(a.node, source).toString());
    }
  } else if (isType(n, "for_statement")) {
    QString variable;
    bool numbers = true;
    bool listed = false;
    for (const Child &k : kids) {
      if (!ts_node_is_named(k.node) || isType(k.node, "do_group") || isType(k.node, "compound_statement")) continue;
      if (variable.isEmpty() && isType(k.node, "variable_name")) {
        variable = textIn(k.node, source).toString();
        continue;
      }
      listed = true;
      // An indexed array's subscripts are numbers: "${!a[@]}". Both are short.
      static const QRegularExpression keys(uR"(^"?\$\{![A-Za-z_]\w*\[[@*]\]\}"?$)"_s);
      const QStringView value = textIn(k.node, source);
      numbers = numbers && value.size() <= kLongestOption * 8 &&
                (isNumber(value) || keys.match(value.toString()).hasMatch());
    }
    if (!variable.isEmpty()) noteValue(variable, listed && numbers);
  }
}

namespace {

// An expression of numbers, names and the operators of C's integers, by
// precedence climbing; every value wraps as the shells' 64-bit integers do.
class Evaluation {
 public:
  Evaluation(QStringView text, const QHash<QString, QString> &values) : text(text), values(values) {}

  std::optional<qint64> all() {
    const std::optional<qint64> v = binary(0);
    skipBlanks();
    return pos == text.size() ? v : std::nullopt;
  }

 private:
  static constexpr int kDeepest = 64;
  QStringView text;
  const QHash<QString, QString> &values;
  qsizetype pos = 0;
  int depth = 0;

  void skipBlanks() {
    while (pos < text.size() && text[pos].isSpace()) ++pos;
  }

  // The operators from the loosest; the longest spelling first in a level.
  static int levelOf(QStringView op) {
    static const QStringView levels[][4] = {{u"||"}, {u"&&"}, {u"|"}, {u"^"}, {u"&"}, {u"==", u"!="},
                                           {u"<=", u">=", u"<", u">"}, {u"<<", u">>"}, {u"+", u"-"},
                                           {u"*", u"/", u"%"}};
    for (int level = 0; level < int(std::size(levels)); ++level)
      for (QStringView spelled : levels[level])
        if (!spelled.isEmpty() && spelled == op) return level;
    return -1;
  }

  // The binary operator at the position, if any: "<<" before "<", and not
  // an assignment ("+=", "<<=") nor "||" read as "|".
  QStringView operatorHere() const {
    for (QStringView op : {u"||", u"&&", u"==", u"!=", u"<=", u">=", u"<<", u">>", u"|", u"^", u"&", u"<", u">",
                           u"+", u"-", u"*", u"/", u"%"}) {
      if (!text.sliced(pos).startsWith(op)) continue;
      const qsizetype after = pos + op.size();
      if (after < text.size() && text[after] == u'=' && op != u"=="_s && op != u"!="_s && op != u"<="_s &&
          op != u">="_s)
        return {};
      return op;
    }
    return {};
  }

  std::optional<qint64> binary(int least) {
    if (++depth > kDeepest) return std::nullopt;
    std::optional<qint64> left = unary();
    for (;;) {
      if (!left) break;
      skipBlanks();
      const QStringView op = operatorHere();
      const int level = op.isEmpty() ? -1 : levelOf(op);
      if (level < least) break;
      pos += op.size();
      const std::optional<qint64> right = binary(level + 1);
      if (!right) return std::nullopt;
      left = apply(op, *left, *right);
    }
    --depth;
    return left;
  }

  static std::optional<qint64> apply(QStringView op, qint64 a, qint64 b) {
    const quint64 ua = quint64(a);
    const quint64 ub = quint64(b);
    if (op == u"+"_s) return qint64(ua + ub);
    if (op == u"-"_s) return qint64(ua - ub);
    if (op == u"*"_s) return qint64(ua * ub);
    if (op == u"/"_s || op == u"%"_s) {
      if (b == 0 || (a == std::numeric_limits<qint64>::min() && b == -1)) return std::nullopt;
      return op == u"/"_s ? a / b : a % b;
    }
    if (op == u"<<"_s || op == u">>"_s) {
      if (b < 0 || b > 63) return std::nullopt;
      return op == u"<<"_s ? qint64(ua << b) : a >> b;
    }
    if (op == u"&"_s) return a & b;
    if (op == u"|"_s) return a | b;
    if (op == u"^"_s) return a ^ b;
    if (op == u"&&"_s) return qint64(a && b);
    if (op == u"||"_s) return qint64(a || b);
    if (op == u"=="_s) return qint64(a == b);
    if (op == u"!="_s) return qint64(a != b);
    if (op == u"<"_s) return qint64(a < b);
    if (op == u"<="_s) return qint64(a <= b);
    if (op == u">"_s) return qint64(a > b);
    if (op == u">="_s) return qint64(a >= b);
    return std::nullopt;
  }

  std::optional<qint64> unary() {
    skipBlanks();
    if (pos >= text.size()) return std::nullopt;
    const QChar c = text[pos];
    // "--x" and "++x" change a variable: not plain arithmetic.
    if ((c == u'-' || c == u'+') && pos + 1 < text.size() && text[pos + 1] == c) return std::nullopt;
    if (c == u'-' || c == u'+' || c == u'!' || c == u'~') {
      ++pos;
      if (++depth > kDeepest) return std::nullopt;
      const std::optional<qint64> v = unary();
      --depth;
      if (!v) return std::nullopt;
      return c == u'-' ? qint64(0 - quint64(*v)) : c == u'+' ? *v : c == u'!' ? qint64(!*v) : ~*v;
    }
    if (c == u'(') {
      ++pos;
      const std::optional<qint64> v = binary(0);
      skipBlanks();
      if (!v || pos >= text.size() || text[pos] != u')') return std::nullopt;
      ++pos;
      return v;
    }
    // Arithmetic inside arithmetic is its value: "$(( $((0)) - 1 ))".
    if (const QStringView rest = text.sliced(pos); rest.startsWith(u"$((") || rest.startsWith(u"$[")) {
      const QStringView close = rest.startsWith(u"$[") ? u"]" : u"))";
      pos += rest.startsWith(u"$[") ? 2 : 3;
      if (++depth > kDeepest) return std::nullopt;
      const std::optional<qint64> v = binary(0);
      --depth;
      skipBlanks();
      if (!v || !text.sliced(pos).startsWith(close)) return std::nullopt;
      pos += close.size();
      return v;
    }
    return operand();
  }

  // A number, or a name (bare, "$x" or "${x}") the line set to one.
  std::optional<qint64> operand() {
    const qsizetype start = pos;
    if (text[pos].isDigit()) {
      while (pos < text.size() && (text[pos].isLetterOrNumber() || text[pos] == u'#')) ++pos;
      return number(text.sliced(start, pos - start));
    }
    bool braced = false;
    if (text[pos] == u'$') {
      ++pos;
      braced = pos < text.size() && text[pos] == u'{';
      if (braced) ++pos;
    }
    const qsizetype nameStart = pos;
    while (pos < text.size() && (text[pos] == u'_' || (text[pos].unicode() < 128 && text[pos].isLetterOrNumber()))) ++pos;
    if (pos == nameStart || text[nameStart].isDigit()) return std::nullopt;
    const QString name = text.sliced(nameStart, pos - nameStart).toString();
    if (braced) {
      if (pos >= text.size() || text[pos] != u'}') return std::nullopt;
      ++pos;
    }
    const auto value = values.constFind(name);
    if (value == values.constEnd()) return std::nullopt;
    return number(QStringView(*value).trimmed());
  }

  // Decimal, "0x…" hexadecimal or "0…" octal; a "base#" number is left unread.
  static std::optional<qint64> number(QStringView digits) {
    bool negative = false;
    if (digits.startsWith(u'-') || digits.startsWith(u'+')) {
      negative = digits.front() == u'-';
      digits = digits.sliced(1);
    }
    if (digits.isEmpty() || digits.contains(u'#')) return std::nullopt;
    int base = 10;
    if (digits.startsWith(u"0x") || digits.startsWith(u"0X")) {
      base = 16;
      digits = digits.sliced(2);
    } else if (digits.size() > 1 && digits.startsWith(u'0')) {
      base = 8;
    }
    bool ok = false;
    const qulonglong v = digits.toULongLong(&ok, base);
    if (!ok) return std::nullopt;
    return negative ? qint64(0 - v) : qint64(v);
  }
};

}  // namespace

std::optional<qint64> ArithmeticReading::evaluate(QStringView expression) const {
  // Longer expressions are no everyday offset or signal, and each costs a
  // pass of its own.
  if (expression.size() > 256) return std::nullopt;
  return Evaluation(expression, *literalValues).all();
}

void ArithmeticReading::finish() {
  // A name set outside the line is the user's own: only a value the line
  // made from outside text (read, a command's output, a file) can carry
  // a command into bash's arithmetic.
  for (const QString &name : std::as_const(arithmeticNames))
    if (!numericOnly.value(name, true)) out.unknownCommand = true;
  for (const QString &name : std::as_const(integerNames))
    if (!numericOnly.value(name, true)) out.unknownCommand = true;
}

}  // namespace q7
