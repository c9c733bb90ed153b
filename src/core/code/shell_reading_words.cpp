/*
 * Turns the syntax nodes of a shell word into a Word: its text with quotes and known expansions
 * resolved, a literal spelling beside it, and flags for what stays uncertain. render recurses
 * through the node and appends to one Word, handing bare runs to readBare, double-quoted runs to
 * readDoubleQuoted and forms like "${x:-w}" to readChoice. Places where a value would split are
 * kept as positions, at which fieldsOf cuts. Values come from tables the reader holds, and
 * "${x:=w}" changes them, so words must be rendered in the order they stand.
 */
#include "core/code/shell_reader.h"


#include <algorithm>

#include "core/code/shell_escapes.h"

namespace q7::shell_reader {

using namespace program_table;
using namespace shell_files;

QString Reader::expandedName(TSNode n) const {
  for (const Child &k : childrenOf(n))
    if (isType(k.node, "variable_name") ||
        isType(k.node, "special_variable_name"))
      return textOf(k.node).toString();
  return {};
}

// dash leaves "{a,b}" as it is, so there a brace alone still makes one word; a "*", "?" or "["
// beside it does not.
bool Reader::oneWord(const Word &w) const {
  if (w.unknown || w.substitution) return false;
  if (!w.glob) return true;
  return dialect == ShellDialect::dash && w.brace && !w.text.contains(u'*') && !w.text.contains(u'?') &&
         !w.text.contains(u'[');
}

// Cuts at the recorded breaks and copies the word's flags to each field. The result can be empty:
// an unquoted value of blanks alone gives no field.
QList<Word> Reader::fieldsOf(const Word &w) {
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
    // Breaks are matched in step with the text, so fieldBreaks must be ascending. A blank that is
    // not listed there is an ordinary character.
    const bool breaks = b < w.fieldBreaks.size() && w.fieldBreaks[b] == k;
    if (breaks) ++b;
    if (!breaks) {
      field += c;
      open = true;
      afterBlank = false;
    } else if (c == u' ' || c == u'\t' || c == u'\n') {
      // A run of blanks ends one field at most, and leading blanks none.
      if (open) close();
      afterBlank = afterBlank || open;
      open = false;
    } else {
      // Other separators delimit even empty fields: "a::b" gives "a", "" and "b". One that follows
      // a blank belongs to the same break, so "a :b" gives "a" and "b".
      if (open || !afterBlank) close();
      open = false;
      afterBlank = false;
    }
  }
  // A separator at the end adds no field: "a:" is just "a". A quoted word that came to nothing
  // still counts as one empty field.
  if (open || (fields.isEmpty() && w.quoted)) close();
  return fields;
}

bool Reader::opensPath(qsizetype end, bool value) const {
  QChar c = at(end);
  // Looks past a closing quote, so "$HOME"/x opens a path as $HOME/x does.
  if (c == u'"') c = at(end + 1);
  return c == u'/' || (value && (c.isNull() || c.isSpace() || QStringView(u";&|)`").contains(c)));
}

bool Reader::onlyContinuations(qsizetype from, qsizetype to) const {
  // Steps by pairs, backslash and newline; an empty range passes.
  for (qsizetype k = from; k < to; k += 2)
    if (at(k) != u'\\' || at(k + 1) != u'\n') return false;
  return true;
}

bool Reader::gapWords(qsizetype from, qsizetype to, QList<Word> &words) const {
  bool any = false;
  for (qsizetype k = from; k < to;) {
    if (source[k].isSpace() || (source[k] == u'\\' && at(k + 1) == u'\n')) {
      k += source[k] == u'\\' ? 2 : 1;
      continue;
    }
    // Tested where a word starts, so "a#b" stays a word while " #b" ends the reading.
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

// Appends to w without clearing it, which lets the parts of a concatenation gather in one word.
// quoted tells whether the node stands inside double quotes, where values are not split.
void Reader::render(TSNode n, Word &w, int depth, bool quoted) {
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
    // Node offsets are in bytes and source is indexed in UTF-16 units, two bytes each.
    const qsizetype start = ts_node_start_byte(n) / 2;
    qsizetype end = ts_node_end_byte(n) / 2;
    // The length test keeps a lone opening quote from being taken for its own closing one.
    if (end - start >= 2 && at(end - 1) == u'"') --end;
    qsizetype pos = start + 1;
    for (const Child &k : childrenOf(n)) {
      // Plain content is skipped without moving pos; the slice up to the next expansion picks it
      // up, with any text between nodes. "a $x b" is read as "a ", the value, then " b".
      if (!ts_node_is_named(k.node) || isType(k.node, "string_content")) continue;
      const qsizetype kidStart = ts_node_start_byte(k.node) / 2;
      // A negative length would make mid() take everything to the end, hence the floor of 0.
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
    // The running total bounds how much text repeated expansions can add. A name with several
    // values is passed on as null, so readChoice treats it as not shown.
    const QString *value = found != literalValues.constEnd() && substituted + found->size() <= kMostReread &&
                                   !severalValues.contains(name)
                               ? &*found
                               : nullptr;
    const Choice choice = isType(n, "expansion") ? readChoice(n, name, value, w, depth, quoted) : Choice::none;
    // Has to return before found is used again: "${x:=w}" may have replaced or removed that entry.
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
      // Appended after the breaks are noted, since they count from the text before the value: "a"
      // followed by "x y" breaks at 1 + 1 = 2 in "ax y".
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
    // The spelling stays as the text, flagged so that nobody takes "$x" for the real word.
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
    // "$((" and "))" are 5 characters, so "$((x))" leaves 6 - 5 = 1, the "x".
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
    // Remembered apart from glob, because oneWord needs to know that a brace was the cause.
    w.brace = w.brace || isType(n, "brace_expression");
    appendRaw(raw);
  } else {
    appendRaw(raw);
  }
}

// Returns none when the caller must handle the expansion itself, value when the variable's own
// value stands, and done when w already has its result. A null value means the variable is not
// known.
auto Reader::readChoice(TSNode n, const QString &name, const QString *value, Word &w, int depth, bool quoted) -> Choice {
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
  // With the colon an empty value counts as unset; without it only an unset one does.
  const bool colon = op.size() == 2;
  const QChar kind = op.back();
  const bool full = value && !value->isEmpty();
  bool takesWord = true;  // a value not shown may be anything
  // For an empty x, "${x:-w}" takes w, "${x-w}" keeps the empty value and "${x:+w}" gives nothing.
  // For x=a, "${x:+w}" takes w.
  if (value) takesWord = kind == u'+' ? (!colon || full) : kind == u'?' ? false : colon && !full;
  if (!takesWord) {
    if (kind != u'+') return Choice::value;
    return Choice::done;  // "${x:+w}" of an empty x: nothing
  }
  if (kind == u'?') return Choice::none;
  Word word;
  for (std::size_t j = at; j < kids.size(); ++j)
    if (ts_node_is_named(kids[j].node)) render(kids[j].node, word, depth + 1, quoted);
  // Shifted by the text already in w, so this must come before word.text is appended.
  for (qsizetype b : std::as_const(word.fieldBreaks)) w.fieldBreaks.append(w.text.size() + b);
  w.text += word.text;
  w.literal += word.literal;
  // Without a known value either the variable or the word may be the result, so the word is only a
  // guess.
  w.unknown = w.unknown || word.unknown || !value;
  w.substitution = w.substitution || word.substitution;
  w.glob = w.glob || word.glob;
  // The assignment lasts beyond this word. A result that is not shown removes the entry, so that
  // later expansions do not read a stale value.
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

// text loses the backslashes and literal keeps them: "\r\m" gives text "rm" and literal "\r\m".
void Reader::readBare(QStringView raw, Word &w) {
  // References into w, so a "[" or "{" opened in one part of a concatenation can be completed in a
  // later one.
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
    // A backslash at the very end has nothing to escape and stays as a character.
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
      // Skips the pattern tests below, so "\*" does not set glob.
      continue;
    }
    if (c == u'*' || c == u'?') w.glob = true;
    if (c == u'[') bracket = true;
    if (c == u']' && bracket) w.glob = true;
    if (c == u'{') brace = true;
    // "{a,b}" and "{1..3}" expand to several words; "{a}" does not.
    if (brace && (c == u',' || (c == u'.' && k + 1 < raw.size() && raw[k + 1] == u'.'))) w.glob = true;
  }
  flush(raw.size());
}

void Reader::readDoubleQuoted(QStringView raw, Word &w) {
  for (qsizetype k = 0; k < raw.size(); ++k) {
    const QChar c = raw[k];
    // Inside double quotes a backslash escapes just these characters: "\$" becomes "$", but "\n"
    // keeps both of its characters. Pattern characters set no flag here, as quotes make them
    // literal.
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

}  // namespace q7::shell_reader
