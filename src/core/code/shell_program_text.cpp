#include "core/code/shell_program_text.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kMostHandedOn = 262144;  // characters of text other than shell's, in all

}  // namespace

void ProgramText::read(const QString &language, const QString &text, int level, int function) {
  if (language == u"sh"_s) {
    lines.readLine(text, level + 1, function);  // counted by the reading's re-read bound
    return;
  }
  handedOn += text.size();
  if (handedOn > kMostHandedOn) {
    out.unreadable = true;
    return;
  }
  if (language == u"make"_s) {
    readRecipes(text, level, function);
  } else if (language == u"sed"_s) {
    readSpelled(spellCommand({u"sed"_s, u"-e"_s, text}), level, function);
  } else if (language == u"awk"_s) {
    readSpelled(spellCommand({u"awk"_s, u"--"_s, text}), level, function);
  } else if (language == u"ninja"_s) {
    // Each rule's command runs through /bin/sh.
    static const QRegularExpression command(uR"(^\s*command\s*=\s*(.*)$)"_s, QRegularExpression::MultilineOption);
    for (auto it = command.globalMatch(text); it.hasNext();)
      lines.readLine(it.next().captured(1), level + 1, function, runner);
    if (text.contains(u"include") || text.contains(u"subninja")) out.unknownCommand = true;
  } else if (language == u"ssh"_s) {
    // Lines ssh hands to the user's shell; an included file is not shown.
    static const QRegularExpression command(
        uR"re(^\s*(?:ProxyCommand|LocalCommand|KnownHostsCommand|RemoteCommand|Match\s+.*\bexec)\s*=?\s*"?(.*?)"?\s*$)re"_s,
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    for (auto it = command.globalMatch(text); it.hasNext();) lines.readLine(it.next().captured(1), level + 1, function);
    static const QRegularExpression include(uR"(^\s*Include\b)"_s,
                                            QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    if (include.match(text).hasMatch()) out.unknownCommand = true;
  } else if (language == u"unread"_s) {
    out.unreadable = true;  // a language nobody here reads
  } else {
    out.scripts.append(text);
  }
}

void ProgramText::readSpelled(const SpelledCommand &spelled, int level, int function) {
  for (const QString &line : spelled.lines) lines.readLine(line, level + 1, function);
  out.scripts.append(spelled.scripts);
  if (spelled.unreadCode) out.unreadable = true;
  if (spelled.unknownCode) out.unknownCommand = true;
}

void ProgramText::readRecipes(const QString &makefile, int level, int function) {
  static const QRegularExpression ruleLine(uR"(^[^\t=#;]*?[^:=]:{1,2}(?![=:])[^;=#]*;(.*)$)"_s);
  auto recipe = [&](QStringView line) {
    while (!line.isEmpty() && (QStringView(u"@-+").contains(line.first()) || line.first().isSpace()))
      line = line.mid(1);
    lines.readLine(line.toString(), level + 1, function);
  };
  for (QStringView line : QStringView(makefile).split(u'\n')) {
    if (line.startsWith(u'\t')) {
      recipe(line.mid(1));
      continue;
    }
    const QRegularExpressionMatch m = ruleLine.match(line.toString());
    if (m.hasMatch()) recipe(m.captured(1));
  }
  // Each "$(shell …)" and "${shell …}" to its matching bracket of the same
  // kind (to the end when none), in one pass: a scan from each call to its
  // end would be quadratic in a line of nested calls. Read in the order the
  // calls open.
  struct Call {
    qsizetype from;
    qsizetype to = -1;
  };
  std::vector<Call> calls;
  std::vector<int> open[2];  // per kind of bracket, its call or -1
  for (qsizetype k = 0; k < makefile.size(); ++k) {
    const QChar c = makefile[k];
    const int kind = c == u'(' || c == u')' ? 0 : c == u'{' || c == u'}' ? 1 : -1;
    if (kind < 0) continue;
    if (c == u'(' || c == u'{') {
      const bool call = k >= 1 && makefile[k - 1] == u'$' && QStringView(makefile).sliced(k + 1).startsWith(u"shell");
      open[kind].push_back(call ? int(calls.size()) : -1);
      if (call) calls.push_back({k + 6});
    } else if (!open[kind].empty()) {
      if (open[kind].back() >= 0) calls[std::size_t(open[kind].back())].to = k;
      open[kind].pop_back();
    }
  }
  for (const Call &call : calls) {
    const qsizetype to = call.to >= 0 ? call.to : makefile.size() - 1;
    lines.readLine(QStringView(makefile).mid(call.from, std::max<qsizetype>(0, to - call.from)), level + 1, function);
  }
}

}  // namespace q7
