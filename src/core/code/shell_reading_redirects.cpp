/*
 * Reads the redirections hung on one command in the parsed shell tree and stores on that command
 * what they write, what they feed it and how they are spelled. readRedirect takes file
 * redirections, here-strings and here-documents, and calls itself for those nested in a
 * here-document. An unquoted here-document body goes through expandHeredocText piece by piece, and
 * through joinedLines and readJoinedBody when backslash-newlines may hide a substitution. Commands
 * found in backquotes are queued in pending rather than read at once.
 */
#include "core/code/shell_reader.h"


#include <algorithm>

#include "core/code/shell_files.h"

namespace q7::shell_reader {

using namespace program_table;
using namespace shell_files;

// With feedsInput false the input, inputFile and descriptors of s stay untouched, while words,
// outputs and spellings are still added. Input that cannot be known beforehand is stored as
// dynamic.
void Reader::readRedirect(TSNode r, Simple &s, bool feedsInput) {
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
      // An empty list means the glob reaches no sample; no list at all means it could not be read,
      // and then the command counts as unknown. Startup files count just for an op with ">".
      if (!credentials || (op.contains(u'>') && (!startup || !startup->isEmpty()))) out.unknownCommand = true;
    }
    // "&>" becomes ">" and "&>>" becomes ">>", as mid(2) leaves the second ">", so the comparison
    // below sees both as writes of standard output.
    if (op.startsWith(u"&>")) op = u'>' + op.mid(2);
    // "2>" is left out because it carries no standard output; "<>" is in because it opens the file
    // for writing too. An unknown target still gets an entry, with a null path.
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
    // The shell ends a here-string with a newline, so "<<< abc" feeds "abc" and a line end.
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
        // Quoting any part of the delimiter, as in "<<\EOF" or "<<'EOF'", turns off expansion for
        // the whole body.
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
        // Node offsets are bytes and source is UTF-16, two bytes to a unit, hence the halving.
        qsizetype pos = ts_node_start_byte(*body) / 2;
        for (const Child &k : childrenOf(*body)) {
          // Plain content is skipped without moving pos, so the next call takes it as part of the
          // gap before the following expansion.
          if (!ts_node_is_named(k.node) || isType(k.node, "heredoc_content")) continue;
          const qsizetype from = ts_node_start_byte(k.node) / 2;
          // The call stands left of || so that it runs even when expands is already true; swapped,
          // later text and backquoted commands would be missed.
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
      // By now the body has been walked, so its substitutions are seen even when the document does
      // not feed the command.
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

// Gives the body without its backslash-newlines, or nothing when it has none, which spares the
// caller a second reading.
std::optional<QString> Reader::joinedLines(QStringView body) {
  QString joined;
  bool any = false;
  for (qsizetype k = 0; k < body.size(); ++k) {
    if (body[k] == u'\\' && k + 1 < body.size()) {
      if (body[k + 1] == u'\n') {
        any = true;
        ++k;
        continue;
      }
      // An escaped pair is copied whole. In "\\" before a newline the second backslash is used up,
      // so that newline stays.
      if (QStringView(u"$`\\").contains(body[k + 1])) joined += body[k++];
    }
    joined += body[k];
  }
  if (!any) return std::nullopt;
  return joined;
}

// Wraps the text as a here-document of ":", a command that does nothing, so the ordinary reading
// finds its substitutions one level deeper. The delimiter grows by "_" until no line of the text
// equals it; otherwise the document would end early.
void Reader::readJoinedBody(const QString &joined, const Simple &s) {
  QString delimiter = u"Q7_JOINED"_s;
  const QStringList lines = joined.split(u'\n');
  while (lines.contains(delimiter)) delimiter += u'_';
  QString line = u": <<"_s + delimiter + u'\n' + joined;
  if (!joined.endsWith(u'\n')) line += u'\n';
  readLineIn(line + delimiter + u'\n', currentLevel + 1, Context{.function = s.function}, dialect);
}

// Appends what the shell leaves of the text: "\$x" gives "$x", a backslash-newline gives nothing,
// "\t" keeps its backslash. True means a backquoted command was met; its output is not in
// expanded, so the caller must not take that for the whole text.
bool Reader::expandHeredocText(QStringView text, QString &expanded, const Simple &s) {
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
    // One layer of backslashes goes before the command is read, so an escaped backquote nests
    // another command. Without a closing backquote the rest of the text is taken.
    for (++k; k < text.size() && text[k] != u'`'; ++k) {
      if (text[k] == u'\\' && k + 1 < text.size() && QStringView(u"$`\\").contains(text[k + 1])) ++k;
      line += text[k];
    }
    pending.push_back(Pending{line, {}, currentLevel, s.function, true, false, dialect});
  }
  return ran;
}

}  // namespace q7::shell_reader
