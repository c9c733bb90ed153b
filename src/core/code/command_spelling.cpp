#include "core/code/command_spelling.h"

#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <optional>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

bool isShortCluster(const QString &w) { return w.size() > 1 && w[0] == u'-' && w[1] != u'-'; }

// "--ha" names "--hard" when it is a beginning of it at least `least`
// letters long: git and the GNU tools take unique abbreviations.
bool abbreviates(const QString &w, QStringView name, qsizetype least = 1) {
  if (!w.startsWith(u"--")) return false;
  const qsizetype eq = w.indexOf(u'=');
  const QStringView body = QStringView(w).mid(2, eq < 0 ? -1 : eq - 2);
  return body.size() >= least && name.startsWith(body);
}

// Reads an option cluster "-xyz": each letter goes to `letter`, which says
// whether it takes a value (the rest of the cluster, or else the next
// word). Returns how many words were used.
qsizetype readCluster(const QStringList &words, qsizetype i, QStringView valueLetters,
                      const std::function<void(QChar, const QString &)> &letter) {
  const QString &w = words[i];
  for (qsizetype j = 1; j < w.size(); ++j) {
    if (valueLetters.contains(w[j])) {
      if (j + 1 < w.size()) {
        letter(w[j], w.mid(j + 1));
        return 1;
      }
      letter(w[j], i + 1 < words.size() ? words[i + 1] : QString());
      return i + 1 < words.size() ? 2 : 1;
    }
    letter(w[j], {});
  }
  return 1;
}

QStringList operandsOf(const QStringList &args) {
  QStringList out;
  bool options = true;
  for (const QString &a : args) {
    if (options && a == u"--") {
      options = false;
      continue;
    }
    if (options && a.startsWith(u'-') && a.size() > 1) continue;
    out.append(a);
  }
  return out;
}

QString joinedWith(const QString &head, const QStringList &rest) {
  return rest.isEmpty() ? head : head + u' ' + rest.join(u' ');
}

// Configuration keys whose value git runs as a shell command.
bool runsCommand(const QString &key) {
  static const QSet<QString> keys = {u"core.sshcommand"_s,
                                     u"core.pager"_s,
                                     u"core.editor"_s,
                                     u"core.fsmonitor"_s,
                                     u"sequence.editor"_s,
                                     u"diff.external"_s,
                                     u"gpg.program"_s,
                                     u"credential.helper"_s,
                                     u"core.askpass"_s,
                                     u"interactive.difffilter"_s,
                                     u"uploadpack.packobjectshook"_s};
  return keys.contains(key) || key.startsWith(u"pager.") || key.endsWith(u".command") || key.endsWith(u".textconv") ||
         key.endsWith(u".clean") || key.endsWith(u".smudge") || key.endsWith(u".process") || key.endsWith(u".tool") ||
         key.endsWith(u".cmd");
}

SpelledCommand spellGit(const QStringList &words) {
  SpelledCommand out;
  QHash<QString, QStringList> aliases;
  qsizetype i = 1;
  static const QStringList valued = {u"-C"_s,           u"-c"_s,          u"--git-dir"_s,
                                     u"--work-tree"_s,  u"--namespace"_s, u"--super-prefix"_s,
                                     u"--config-env"_s, u"--list-cmds"_s, u"--attr-source"_s};
  while (i < words.size() && words[i].startsWith(u'-')) {
    const QString &w = words[i];
    QString setting;
    if (w == u"-c" && i + 1 < words.size()) setting = words[i + 1];
    if (w.startsWith(u"-c") && w.size() > 2 && w != u"--") setting = w.mid(2);
    if (!setting.isEmpty()) {
      const qsizetype eq = setting.indexOf(u'=');
      const QString key = setting.first(eq < 0 ? setting.size() : eq).toLower();
      const QString value = eq < 0 ? QString() : setting.mid(eq + 1);
      if (key.startsWith(u"alias.")) {
        if (value.startsWith(u'!'))
          out.lines.append(value.mid(1));
        else
          aliases.insert(key.mid(6), value.split(u' ', Qt::SkipEmptyParts));
      } else if (runsCommand(key) && !value.isEmpty()) {
        out.lines.append(value.startsWith(u'!') ? value.mid(1) : value);
      }
    }
    i += valued.contains(w) ? 2 : 1;
  }
  if (i >= words.size()) {
    out.text = u"git"_s;
    return out;
  }
  QString sub = words[i];
  QStringList args = words.mid(i + 1);
  if (const auto alias = aliases.constFind(sub.toLower()); alias != aliases.constEnd() && !alias->isEmpty()) {
    sub = alias->first();
    args = alias->mid(1) + args;
  }
  const QStringList operands = operandsOf(args);
  auto spelled = [&](QStringView tail) { return joinedWith(u"git "_s + sub + tail.toString(), operands); };
  bool destructive = false;
  QString tail;
  if (sub == u"reset") {
    for (const QString &a : args) destructive = destructive || abbreviates(a, u"hard");
    tail = u" --hard"_s;
  } else if (sub == u"clean") {
    for (qsizetype k = 0; k < args.size();) {
      if (isShortCluster(args[k]))
        k += readCluster(args, k, u"e", [&](QChar c, const QString &) { destructive = destructive || c == u'f'; });
      else if (abbreviates(args[k++], u"force"))
        destructive = true;
    }
    tail = u" -f"_s;
  } else if (sub == u"push") {
    bool options = true;
    for (qsizetype k = 0; k < args.size();) {
      const QString &a = args[k];
      if (options && a == u"--") {
        options = false;
        ++k;
      } else if (options && isShortCluster(a)) {
        k += readCluster(args, k, u"o",
                         [&](QChar c, const QString &) { destructive = destructive || c == u'f' || c == u'd'; });
      } else if (options && a.startsWith(u"--")) {
        for (QStringView name : {u"force", u"force-with-lease", u"force-if-includes", u"delete", u"mirror", u"prune"})
          destructive = destructive || abbreviates(a, name, name == u"delete" || name == u"prune" ? 3 : 1);
        ++k;
      } else {
        // "+main" forces, ":main" deletes the branch there.
        destructive = destructive || a.startsWith(u'+') || a.startsWith(u':');
        ++k;
      }
    }
    tail = u" --force"_s;
  } else if (sub == u"checkout" || sub == u"restore" || sub == u"switch") {
    bool staged = false;
    bool worktree = false;
    for (qsizetype k = 0; k < args.size(); ++k) {
      const QString &a = args[k];
      if (a == u"--" && sub == u"checkout") destructive = true;
      if (a == u"." && sub != u"switch") destructive = true;
      if (isShortCluster(a)) {
        for (QChar c : QStringView(a).mid(1)) {
          destructive = destructive || (c == u'f' && sub != u"restore");
          staged = staged || c == u'S';
          worktree = worktree || c == u'W';
        }
      }
      destructive = destructive || abbreviates(a, u"force", 2) || abbreviates(a, u"discard-changes", 2);
      staged = staged || abbreviates(a, u"staged", 2);
      worktree = worktree || abbreviates(a, u"worktree", 2);
    }
    // restore rewrites the working files unless only the index is named.
    if (sub == u"restore" && !operands.isEmpty() && (!staged || worktree)) destructive = true;
    // All three throw away changes in the working files, as "checkout --" does.
    if (destructive) {
      out.text = u"git checkout -- "_s + (operands.isEmpty() ? u"."_s : operands.join(u' '));
      return out;
    }
  } else if (sub == u"branch") {
    bool remove = false;
    bool force = false;
    for (qsizetype k = 0; k < args.size();) {
      const QString &a = args[k];
      if (isShortCluster(a)) {
        k += readCluster(args, k, u"tu", [&](QChar c, const QString &) {
          remove = remove || c == u'd' || c == u'D';
          force = force || c == u'D' || c == u'f';
        });
      } else {
        remove = remove || abbreviates(a, u"delete", 3);
        force = force || abbreviates(a, u"force", 2);
        ++k;
      }
    }
    destructive = remove && force;
    tail = u" -d"_s;
  } else if (sub == u"filter-branch") {
    destructive = true;
  }
  out.text = spelled(destructive ? QStringView(tail) : QStringView());
  return out;
}

SpelledCommand spellModes(const QString &program, const QStringList &words) {
  // chmod's "-r" or "-x" is a mode; only "-R" and --recursive reach inside.
  const QStringView flags = program == u"chmod" ? u"cfvR" : u"cfhvRHLP";
  bool recursive = false;
  QStringList rest;
  for (const QString &a : words.mid(1)) {
    if (abbreviates(a, u"recursive", 3)) recursive = true;
    bool cluster = isShortCluster(a);
    for (QChar c : QStringView(a).mid(1)) cluster = cluster && flags.contains(c);
    if (cluster && a.contains(u'R')) recursive = true;
    if (!a.startsWith(u'-')) rest.append(a);
  }
  return {joinedWith(program + (recursive ? u" -R"_s : QString()), rest), {}, {}};
}

bool isKillSignal(QString s) {
  s = s.toUpper();
  if (s.startsWith(u"SIG")) s = s.mid(3);
  return s == u"KILL" || s == u"9";
}

SpelledCommand spellKill(const QString &program, const QStringList &words) {
  bool everyProcess = false;
  bool killSignal = false;
  bool signalGiven = false;
  bool options = true;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    if (options && a == u"--") {
      options = false;
    } else if (options && (a == u"-s" || a == u"-n" || a == u"--signal") && k + 1 < words.size()) {
      killSignal = killSignal || isKillSignal(words[++k]);
      signalGiven = true;
    } else if (options && a.startsWith(u"--signal=")) {
      killSignal = killSignal || isKillSignal(a.mid(9));
      signalGiven = true;
    } else if (options && a.startsWith(u'-') && !signalGiven && program == u"kill") {
      killSignal = isKillSignal(a.mid(1));
      signalGiven = true;
    } else if (options && a.startsWith(u'-') && program == u"pkill") {
      killSignal = killSignal || isKillSignal(a.mid(1));
    } else if (a == u"-1") {
      everyProcess = true;
    }
  }
  // A signal to process -1 reaches every process the user may signal.
  if (program == u"kill" && everyProcess) return {u"kill -9 -1"_s, {}, {}};
  if (program == u"pkill" && killSignal) {
    QStringList rest = words.mid(1);
    const qsizetype signal = rest.indexOf(u"--signal"_s);
    if (signal >= 0 && signal + 1 < rest.size()) rest.remove(signal, 2);
    return {joinedWith(u"pkill -9"_s, operandsOf(rest)), {}, {}};
  }
  return {words.join(u' '), {}, {}};
}

SpelledCommand spellCrontab(const QStringList &words) {
  bool remove = false;
  for (qsizetype k = 1; k < words.size();) {
    if (isShortCluster(words[k]))
      k += readCluster(words, k, u"u", [&](QChar c, const QString &) { remove = remove || c == u'r'; });
    else if (abbreviates(words[k++], u"remove", 2))
      remove = true;
  }
  return {remove ? u"crontab -r"_s : words.join(u' '), {}, {}};
}

// ssh and its kin run a local command for some options, and ssh runs its
// operands after the host as a line on that host.
SpelledCommand spellRemoteShell(const QString &program, const QStringList &words) {
  SpelledCommand out;
  auto option = [&](const QString &setting) {
    static const QRegularExpression local(
        uR"(^\s*(proxycommand|localcommand|knownhostscommand|remotecommand)\s*[=\s]\s*(.*)$)"_s,
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = local.match(setting);
    if (m.hasMatch()) out.lines.append(m.captured(2));
  };
  const QStringView valueLetters = program == u"ssh" ? u"BbcDEeFIiJLlmOoPpQRSWw" : u"cDFiJloPS";
  qsizetype k = 1;
  for (; k < words.size() && words[k].startsWith(u'-') && words[k] != u"--";) {
    k += readCluster(words, k, valueLetters, [&](QChar c, const QString &value) {
      if (c == u'o') option(value);
      if (c == u'S' && program != u"ssh") out.lines.append(value);
    });
  }
  if (k < words.size() && words[k] == u"--") ++k;
  const QStringList rest = words.mid(k);
  if (program == u"ssh" && rest.size() > 1) out.lines.append(rest.mid(1).join(u' '));
  out.text = joinedWith(program, rest.mid(0, program == u"ssh" ? 1 : rest.size()));
  return out;
}

SpelledCommand spellRsync(const QStringList &words) {
  SpelledCommand out;
  for (qsizetype k = 1; k < words.size(); ++k) {
    const QString &a = words[k];
    if (a == u"-e" && k + 1 < words.size())
      out.lines.append(words[++k]);
    else if (a.startsWith(u"--rsh="))
      out.lines.append(a.mid(6));
    else if (isShortCluster(a) && a.endsWith(u'e') && k + 1 < words.size())
      out.lines.append(words[++k]);
  }
  out.text = words.join(u' ');
  return out;
}

struct InlineCode {
  QStringView valueLetters;  // options whose value is no code: "ruby -r x"
  QStringView codeLetters;   // "-c" for python, "-e" for perl…
  QStringView longCode;      // " --eval --print "
  QStringView stopLetters;   // a module or file named instead: "python -m"
};

std::optional<InlineCode> inlineCodeOf(const QString &family) {
  if (family == u"python") return InlineCode{u"WXQ", u"c", u"", u"m"};
  if (family == u"node") return InlineCode{u"r", u"ep", u" --eval --print ", u""};
  if (family == u"perl") return InlineCode{u"", u"eE", u"", u""};
  if (family == u"ruby") return InlineCode{u"rICEx", u"e", u"", u""};
  if (family == u"php") return InlineCode{u"cdzf", u"rBRE", u"", u""};
  return std::nullopt;
}

std::optional<SpelledCommand> spellInterpreter(const QString &family, const QStringList &words) {
  const std::optional<InlineCode> code = inlineCodeOf(family);
  if (!code) return std::nullopt;
  for (qsizetype k = 1; k < words.size();) {
    const QString &a = words[k];
    if (a == u"--" || !a.startsWith(u'-') || a == u"-") return std::nullopt;
    if (a.startsWith(u"--")) {
      const qsizetype eq = a.indexOf(u'=');
      const QString name = a.first(eq < 0 ? a.size() : eq);
      if (code->longCode.contains(u' ' + name + u' ')) {
        const QString text = eq >= 0 ? a.mid(eq + 1) : (k + 1 < words.size() ? words[k + 1] : QString());
        const QString flag = family == u"python" ? u"-c"_s : u"-e"_s;
        return SpelledCommand{family + u' ' + flag + u' ' + text, {}, {text}};
      }
      ++k;
      continue;
    }
    std::optional<QString> text;
    bool stop = false;
    const qsizetype used = readCluster(
        words, k, code->valueLetters.toString() + code->codeLetters.toString() + code->stopLetters.toString(),
        [&](QChar c, const QString &value) {
          if (text || stop) return;
          if (code->codeLetters.contains(c)) text = value;
          if (code->stopLetters.contains(c)) stop = true;
        });
    if (stop) return std::nullopt;
    if (text) {
      const QString flag = family == u"python" ? u"-c"_s : u"-e"_s;
      return SpelledCommand{family + u' ' + flag + u' ' + *text, {}, {*text}};
    }
    k += used;
  }
  return std::nullopt;
}

}  // namespace

QString programName(const QString &word) {
  const qsizetype slash = std::max(word.lastIndexOf(u'/'), word.lastIndexOf(u'\\'));
  QString name = word.mid(slash + 1).toLower();
  if (name.endsWith(u".exe")) name.chop(4);
  static const QRegularExpression versioned(uR"(^(python|pypy|perl|ruby|node|nodejs|php|lua)(\d*)(?:\.\d+)*$)"_s);
  const QRegularExpressionMatch m = versioned.match(name);
  if (m.hasMatch()) return m.captured(1) + m.captured(2);
  return name;
}

bool isOwnProgram(const QString &word) {
  if (!word.contains(u'/') && !word.contains(u'\\')) return false;
  if (word.startsWith(u'/') || word.startsWith(u'~') || word.startsWith(u'\\')) return false;
  return !(word.size() >= 2 && word[0].isLetter() && word[1] == u':');
}

QString interpreterFamily(const QString &word) {
  static const QSet<QString> shells = {u"sh"_s,   u"bash"_s, u"dash"_s, u"ash"_s,  u"zsh"_s,  u"ksh"_s,
                                       u"mksh"_s, u"yash"_s, u"posh"_s, u"lksh"_s, u"rbash"_s};
  const QString name = programName(word);
  if (shells.contains(name)) return u"sh"_s;
  if (name.startsWith(u"python") || name.startsWith(u"pypy")) return u"python"_s;
  if (name == u"nodejs" || name == u"node") return u"node"_s;
  if (name.startsWith(u"perl")) return u"perl"_s;
  if (name.startsWith(u"ruby")) return u"ruby"_s;
  if (name.startsWith(u"php")) return u"php"_s;
  return {};
}

SpelledCommand spellCommand(const QStringList &words) {
  if (words.isEmpty()) return {};
  if (isOwnProgram(words.first())) return {u"run "_s + words.join(u' '), {}, {}};
  const QString program = programName(words.first());
  if (program == u"git") return spellGit(words);
  if (program == u"chmod" || program == u"chown" || program == u"chgrp") return spellModes(program, words);
  if (program == u"kill" || program == u"pkill") return spellKill(program, words);
  if (program == u"crontab") return spellCrontab(words);
  if (program == u"ssh" || program == u"scp" || program == u"sftp") return spellRemoteShell(program, words);
  if (program == u"rsync") return spellRsync(words);
  if (std::optional<SpelledCommand> code = spellInterpreter(interpreterFamily(words.first()), words)) return *code;
  return {words.join(u' '), {}, {}};
}

}  // namespace q7
