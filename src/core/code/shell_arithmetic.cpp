#include "core/code/shell_arithmetic.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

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
// output or a positional parameter evaluated there asks.
void ArithmeticReading::readText(QStringView text) {
  static const QRegularExpression token(
      uR"(\$\(|`|[0-9]+#[0-9a-zA-Z@_]+|0[xX][0-9a-fA-F]+|[0-9]+|\$\{?[#?$!-]|\$\{?([0-9]+|[@*])|\$\{?([A-Za-z_]\w*)|([A-Za-z_]\w*)(\s*(?:[-+*/%&^|]|<<|>>)?=(?!=))?)"_s);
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

// The places bash evaluates text as arithmetic: "$(( ))", "(( ))", the
// C-style for, "[[ a -eq b ]]", an indexed array's subscript, a
// substring's offset and length, "let" and "declare -i".
void ArithmeticReading::read(TSNode n, const std::vector<Child> &kids, bool inDoubleBracket) {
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
  if (isType(n, "arithmetic_expansion")) {
    QStringView inner = textIn(n, source);
    for (QStringView open : {u"$((", u"((", u"$["})
      if (inner.startsWith(open)) {
        inner = inner.mid(open.size());
        break;
      }
    readText(inner);
  } else if (isType(n, "command_substitution") && textIn(n, source).startsWith(u"$((")) {
    // A here-document's "$(( … ))", which the grammar reads as a subshell.
    readText(textIn(n, source).mid(3));
  } else if (isType(n, "test_command") && textIn(n, source).startsWith(u"((")) {
    // The grammar reads some "(( … ))" as a test.
    readText(textIn(n, source).mid(2));
  } else if (isType(n, "test_command")) {
    // "[[ -v 'a[$(rm x)]' ]]": the subscript of a name is arithmetic.
    static const QRegularExpression named(uR"(-v\s+(\S+))"_s);
    for (auto it = named.globalMatch(textIn(n, source).toString()); it.hasNext();) readNameOperand(it.next().captured(1));
  } else if (isType(n, "c_style_for_statement")) {
    for (const Child &k : kids)
      if (ts_node_is_named(k.node) && !isType(k.node, "do_group") && !isType(k.node, "compound_statement"))
        readText(textIn(k.node, source));
  } else if (isType(n, "binary_expression")) {
    static const QSet<QString> comparisons = {u"-eq"_s, u"-ne"_s, u"-lt"_s, u"-le"_s, u"-gt"_s, u"-ge"_s};
    bool compares = false;
    for (const Child &k : kids)
      compares = compares || (isType(k.node, "test_operator") && comparisons.contains(textIn(k.node, source).toString()));
    // Only "[[ ]]" evaluates; test and "[" want numbers as written.
    if (!compares || !inDoubleBracket) return;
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
      if (!first) readText(textIn(k.node, source));
      first = false;
    }
  } else if (isType(n, "expansion") && textIn(n, source).startsWith(u"${!") && !textIn(n, source).endsWith(u"@]}") &&
             !textIn(n, source).endsWith(u"*]}") && !textIn(n, source).endsWith(u"*}") && !textIn(n, source).endsWith(u"@}")) {
    // "${!x}" names the variable x holds: a subscript there is arithmetic.
    static const QRegularExpression indirect(uR"(^\$\{!([A-Za-z_]\w*))"_s);
    const QRegularExpressionMatch m = indirect.match(textIn(n, source).toString());
    const auto value = m.hasMatch() ? literalValues->constFind(m.captured(1)) : literalValues->constEnd();
    if (value == literalValues->constEnd()) {
      if (bashEvaluates()) out.unknownCommand = true;
    } else {
      readNameOperand(*value);
    }
  } else if (isType(n, "expansion")) {
    // "${v:offset:length}"; "${v:-x}", "${v:=x}", "${v:?x}", "${v:+x}" are no substrings.
    static const QRegularExpression substring(uR"(^\$\{[A-Za-z_]\w*:(?![-=?+])([^}]*)\}$)"_s);
    const QRegularExpressionMatch m = substring.match(textIn(n, source).toString());
    if (m.hasMatch()) readText(m.captured(1));
  } else if (isType(n, "declaration_command")) {
    bool integer = false;
    bool reference = false;
    for (const Child &k : kids) {
      const QStringView w = textIn(k.node, source);
      if (isType(k.node, "word") && w.startsWith(u'-') && w.contains(u'n')) reference = true;
      // "declare 'a[$(rm x)]=1'": a name given as a word, its subscript arithmetic.
      if (ts_node_is_named(k.node) && !isType(k.node, "variable_assignment") && !w.startsWith(u'-'))
        readNameOperand(w.toString().remove(u'\'').remove(u'"'));
      if (!isType(k.node, "variable_assignment")) continue;
      for (const Child &a : childrenOf(k.node)) {
        // "declare -n r=$x": the reference names whatever $x holds.
        if (!reference || !fieldIs(a, "value")) continue;
        const QString target = textIn(a.node, source).toString().remove(u'\'').remove(u'"');
        if (target.contains(u'$') || target.contains(u'`'))
          out.unknownCommand = true;
        else
          readNameOperand(target);
      }
    }
    for (const Child &k : kids) {
      const QStringView w = textIn(k.node, source);
      if (isType(k.node, "word") && w.startsWith(u'-') && w.contains(u'i')) integer = true;
      if (isType(k.node, "word") && w.startsWith(u'-') && w.contains(u'A'))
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
      // An indexed array's subscripts are numbers: "${!a[@]}".
      static const QRegularExpression keys(uR"(^"?\$\{![A-Za-z_]\w*\[[@*]\]\}"?$)"_s);
      numbers = numbers && (isNumber(textIn(k.node, source)) || keys.match(textIn(k.node, source).toString()).hasMatch());
    }
    if (!variable.isEmpty()) noteValue(variable, listed && numbers);
  }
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
