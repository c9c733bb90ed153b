#include "core/code/shell_dialect.h"

#include <QList>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/code/shell_tree.h"

namespace q7::shell_dialect {

using namespace Qt::StringLiterals;
using namespace shell_tree;

// The line as dash reads it, spelled for bash's grammar; empty when the
// grammar already reads it so. dash knows no "$'…'" or "$\"…\"" ("$" and
// a quoted word: "$'\' ; rm x ; echo '\'" runs rm), no "[[" (a command
// like any other, whose "<", ">", "&&" and "||" are the shell's own) and
// no "((" command (two subshells: "((rm x))" runs rm). A backslash
// before "$" or "[[" and a blank between the parentheses say the same to
// the grammar. A "function" keyword (a command named "function" to
// dash, the body's commands run where they stand) is asked about when
// the body spans lines.
DashSpelling dashSpelling(TSNode root, QStringView source) {
  DashSpelling result;
  // Each construct below starts with one of these: a line holding none is
  // read alike, without a second walk over its tree.
  if (!source.contains(u"$'") && !source.contains(u"$\"") && !source.contains(u"[[") && !source.contains(u"((") &&
      !source.contains(u"function"))
    return result;
  std::vector<std::pair<qsizetype, QStringView>> inserts;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (bool more = true; more;) {
    const TSNode n = ts_tree_cursor_current_node(&cursor);
    const QStringView text = textIn(n, source);
    const qsizetype start = ts_node_start_byte(n) / 2;
    bool descend = true;
    if (isType(n, "ansi_c_string") || isType(n, "translated_string")) {
      if (text.startsWith(u'$')) inserts.push_back({start, u"\\"});
      descend = false;
    } else if (!ts_node_is_named(n) && text == u"$"_s) {
      // The grammar's "$" before a string, bash's translated text.
      const TSNode after = ts_node_next_sibling(n);
      if (!ts_node_is_null(after) && isType(after, "string") && ts_node_start_byte(after) == ts_node_end_byte(n))
        inserts.push_back({start, u"\\"});
    } else if (isType(n, "test_command") && text.startsWith(u"[[")) {
      inserts.push_back({start, u"\\"});
    } else if ((isType(n, "test_command") || isType(n, "arithmetic_expansion") || isType(n, "command_substitution")) &&
               text.startsWith(u"((")) {
      inserts.push_back({start + 1, u" "});
    } else if (isType(n, "function_definition") && text.startsWith(u"function") && text.contains(u'\n')) {
      // On one line dash fails on the whole line and runs nothing from it.
      result.asks = true;
    }
    if (descend && ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor))
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
  }
  ts_tree_cursor_delete(&cursor);
  if (inserts.empty()) return result;
  std::sort(inserts.begin(), inserts.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  QString spelled;
  spelled.reserve(source.size() + qsizetype(inserts.size()));
  qsizetype from = 0;
  for (const auto &[at, text] : inserts) {
    if (at < from) continue;
    spelled += source.mid(from, at - from);
    spelled += text;
    from = at;
  }
  spelled += source.mid(from);
  result.text = std::move(spelled);
  return result;
}

// The here-documents as the shell reads them: each body starts on the
// line after its command line (or after the body before it on that
// line) and ends at the first line that is its delimiter. A tree that
// puts a body elsewhere ("sh <<'E'" then "\rm x" read as the redirect's
// words, an empty body) would hide what the shell runs.
bool heredocsAgree(TSNode root, QStringView source) {
  std::vector<TSNode> docs;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (bool more = true; more;) {
    const TSNode n = ts_tree_cursor_current_node(&cursor);
    if (isType(n, "heredoc_redirect")) docs.push_back(n);
    if (ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor))
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        more = false;
        break;
      }
  }
  ts_tree_cursor_delete(&cursor);
  qsizetype next = -1;  // where the next body of the same command line starts
  for (TSNode doc : docs) {
    std::optional<TSNode> start, body, end;
    QStringView op;
    for (const Child &k : childrenOf(doc)) {
      if (isType(k.node, "heredoc_start"))
        start = k.node;
      else if (isType(k.node, "heredoc_body"))
        body = k.node;
      else if (isType(k.node, "heredoc_end"))
        end = k.node;
      else if (!ts_node_is_named(k.node) && textIn(k.node, source).startsWith(u"<<"))
        op = textIn(k.node, source);
    }
    if (!start) return false;
    const qsizetype from = ts_node_start_byte(*start) / 2;
    // The delimiter word ends at the first blank or operator outside quotes.
    qsizetype stop = from;
    QChar quote;
    QString delimiter;
    for (; stop < source.size(); ++stop) {
      const QChar c = source[stop];
      if (quote.isNull() && (c.isSpace() || QStringView(u";&|<>()").contains(c))) break;
      if (quote.isNull() && (c == u'\'' || c == u'"')) {
        quote = c;
        continue;
      }
      if (!quote.isNull() && c == quote) {
        quote = QChar();
        continue;
      }
      if (c == u'\\' && quote != u'\'' && stop + 1 < source.size()) ++stop;
      delimiter += source[stop];
    }
    if (stop != qsizetype(ts_node_end_byte(*start) / 2) || delimiter.isEmpty()) return false;
    // A delimiter written across lines ("E\" newline "OF", or a quoted
    // one holding a newline) is read apart by bash and dash.
    const QStringView word = source.mid(from, stop - from);
    if (delimiter.contains(u'\n') || word.contains(u"\\\n")) return false;
    const bool unquoted = !word.contains(u'\'') && !word.contains(u'"') && !word.contains(u'\\');
    qsizetype bodyStart = next;
    if (bodyStart < stop) {
      bodyStart = source.indexOf(u'\n', stop);
      if (bodyStart < 0) return !body && !end;  // no body yet: the grammar reports what is missing
      ++bodyStart;
    }
    const bool tabs = op == u"<<-"_s;
    qsizetype lineStart = bodyStart;
    qsizetype delimiterAt = -1;
    qsizetype after = source.size();
    // In an unquoted body a backslash-newline joins lines. Both shells
    // look for the delimiter only where a joined line starts; dash
    // compares the first line alone, bash the joined text ("EO\"
    // newline "F" ends the body for bash only): the line asks then.
    QString joined;
    bool joining = false;
    while (lineStart <= source.size()) {
      qsizetype lineEnd = source.indexOf(u'\n', lineStart);
      if (lineEnd < 0) lineEnd = source.size();
      qsizetype text = lineStart;
      while (tabs && text < lineEnd && source[text] == u'\t') ++text;
      const QStringView lineText = source.mid(text, lineEnd - text);
      if (!joining && lineText == delimiter) {
        delimiterAt = text;
        after = std::min(source.size(), lineEnd + 1);
        break;
      }
      if (unquoted) {
        if (!joining) joined.clear();
        joined += lineText;
        qsizetype backslashes = 0;
        while (backslashes < lineText.size() && lineText[lineText.size() - 1 - backslashes] == u'\\') ++backslashes;
        if (joining && joined == delimiter) return false;
        joining = backslashes % 2 == 1;
        if (joining) joined.chop(1);
      }
      if (lineEnd >= source.size()) break;
      lineStart = lineEnd + 1;
    }
    const qsizetype bodyEnd = delimiterAt < 0 ? source.size() : lineStart;
    if (body) {
      const qsizetype bs = ts_node_start_byte(*body) / 2;
      const qsizetype be = ts_node_end_byte(*body) / 2;
      // An empty body may stand anywhere; a body with text must be the text.
      // "<<-" takes the leading tabs off every line, the first one's too.
      // The grammar starts a body at its first text: blank lines and
      // leading white space before it hide nothing.
      qsizetype firstText = bodyStart;
      while (firstText < bodyEnd && source[firstText].isSpace()) ++firstText;
      if (bodyEnd > bodyStart &&
          (bs < bodyStart || bs > firstText || be < bodyEnd || be > std::max(bodyEnd, delimiterAt)))
        return false;
      if (bodyEnd == bodyStart && be > bs) return false;
    } else if (bodyEnd > bodyStart) {
      return false;
    }
    if (delimiterAt >= 0 && (!end || qsizetype(ts_node_start_byte(*end) / 2) != delimiterAt)) return false;
    next = after;
  }
  return true;
}

}  // namespace q7::shell_dialect
