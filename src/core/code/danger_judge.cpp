#include "core/code/danger_judge.h"

#include "core/code/program_table.h"
#include "core/code/shell_files.h"
#include "core/code/shell_reading.h"
#include "core/util/rule_search.h"
#include "core/util/text.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kWindowsFolders[] = {
    u"%windir%",          u"%systemroot%", u"$env:windir", u"$env:systemroot",
    u"${env:windir}",     u"${env:systemroot}", u"c:\\windows", u"c:\\winnt",
};

bool isBlank(QChar c) { return c.isSpace() && c != u'\n' && c != u'\r'; }

// The first `most` words of s as [start, end) pairs, up to the first line break.
QList<std::pair<qsizetype, qsizetype>> leadingWords(QStringView s, int most) {
  QList<std::pair<qsizetype, qsizetype>> words;
  qsizetype k = 0;
  while (words.size() < most) {
    while (k < s.size() && isBlank(s[k])) ++k;
    if (k >= s.size() || s[k] == u'\n' || s[k] == u'\r') break;
    const qsizetype start = k;
    while (k < s.size() && !s[k].isSpace()) ++k;
    words.append({start, k});
  }
  return words;
}

// s without a leading opener and its options, when a command follows them.
std::optional<QString> cutOpener(const QString &s) {
  const auto words = leadingWords(s, 64);
  if (words.isEmpty()) return std::nullopt;
  QList<QStringView> args;
  for (qsizetype i = 1; i < words.size(); ++i)
    args.append(QStringView(s).mid(words[i].first, words[i].second - words[i].first));
  const qsizetype command = openedCommandStart(QStringView(s).first(words[0].second), args);
  if (command < 0) return std::nullopt;
  return trim(QStringView(s).mid(words[command + 1].first));
}

// s without a leading interpreter of a line and its options, the program
// table's shells, cmd and PowerShell: "bash -c rm x", "cmd /c del x",
// "pwsh -command rm x". The rest of the text goes on from the line.
std::optional<QString> cutInterpreter(const QString &s) {
  const auto words = leadingWords(s, 64);
  if (words.isEmpty()) return std::nullopt;
  const program_table::Opener *opener =
      program_table::openerNamed(QStringView(s).first(words[0].second).mid(words[0].first));
  using program_table::Runs;
  if (!opener ||
      (opener->runs != Runs::lineIfC && opener->runs != Runs::cmdSwitch && opener->runs != Runs::powershellCommand))
    return std::nullopt;
  QList<QStringView> args;
  for (qsizetype i = 1; i < words.size(); ++i)
    args.append(QStringView(s).mid(words[i].first, words[i].second - words[i].first));
  const program_table::Opened opened = program_table::openedBy(*opener, args);
  if (!opened.isLine || opened.gluedLine || opened.start < 0 || opened.start + 1 >= words.size()) return std::nullopt;
  return trim(QStringView(s).mid(words[opened.start + 1].first));
}

// Wrappers nested deeper than this are read no further: each pass copies
// the rest of the text.
constexpr int kMostUnwraps = 64;

QString unwrap(QStringView text) {
  QString s = trim(text);
  int passes = 0;
  for (bool changed = true; changed && passes < kMostUnwraps; ++passes) {
    changed = false;
    if (std::optional<QString> cut = cutInterpreter(s)) {
      s = std::move(*cut);
      changed = true;
    }
    if (s.size() >= 2 && s.startsWith(u'"') && s.endsWith(u'"')) {
      s = trim(QStringView(s).mid(1, s.size() - 2));
      changed = true;
    }
    if (std::optional<QString> cut = cutOpener(s)) {
      s = std::move(*cut);
      changed = true;
    }
  }
  return s;
}

QString foldSystemPaths(QString text) {
  static constexpr QStringView folded = u"<win>";
  // Every form starts with "%", "$" or "c:\": most commands hold none.
  if (!text.contains(u'%') && !text.contains(u'$') && !text.contains(u"c:\\")) return text;
  for (QStringView folder : kWindowsFolders)
    text.replace(folder.data(), folder.size(), folded.data(), folded.size());
  return text;
}

QString escapeLiteral(QStringView word) {
  QString out;
  for (QChar c : word) {
    if (QStringView(u"^$\\.*+?()[]{}|/").contains(c)) out.append(u'\\');
    out.append(c);
  }
  return out;
}

// Cmd built-ins and PowerShell cmdlets: no program file of that name, so
// only a stray ".exe" is worth allowing after them.
bool isProgramName(QStringView word) {
  static const QSet<QString> notPrograms = {u"del"_s,           u"erase"_s,          u"rd"_s,
                                            u"rmdir"_s,         u"format-volume"_s,  u"stop-computer"_s,
                                            u"restart-computer"_s, u"get-wmiobject"_s, u"invoke-cimmethod"_s};
  return !notPrograms.contains(word.toString());
}

// One of the words used as a command: at the start, right after a command
// separator, a bracket or a quote, after do/call/start/then/else, or as
// what find runs for each file (-exec, -execdir). A blank
// alone is not enough ("echo x del y" deletes nothing). A program name may
// carry its file extension ("shutdown.exe") and the folder it is run from
// ("/bin/rm", "c:\windows\system32\shutdown.exe"): a path does not make
// the same program harmless.
QString command(std::initializer_list<QStringView> words) {
  QStringList alternatives;
  for (QStringView word : words) {
    alternatives.append(escapeLiteral(word) +
                        (isProgramName(word) ? u"(?:\\.(?:exe|com|cmd|bat))?"_s : u"(?:\\.exe)?"_s));
  }
  return uR"((?:^|[;&|()'"]|\b(?:do|call|start|then|else)\s|\s-exec(?:dir)?\s)(?:[^\s;&|()'"]*[\\/])?(?:)"_s +
         alternatives.join(u'|') +
         uR"()(?=[\s&|;)'"]|$))"_s;
}

DangerRule rule(const char16_t *id, const QString &pattern, const char16_t *reason) {
  return DangerRule{QString::fromUtf16(id), EcmaRegex(pattern), QString::fromUtf16(reason), requiredTexts(pattern)};
}

std::vector<DangerRule> buildCommandRules() {
  std::vector<DangerRule> rules;
  rules.reserve(38);
  rules.push_back(rule(u"encoded-command",
                       uR"(-(?:enc|encodedcommand)\b|frombase64string\b|\[convert\]::frombase64)"_s,
                       u"会执行一段编码过的命令，看不出它到底要干什么"));
  rules.push_back(rule(u"base64-blob", uR"([a-z0-9+/]{80,}={0,2})"_s, u"会执行藏在 base64 里的东西，看不出它是什么"));
  rules.push_back(rule(u"download-and-run",
                       uR"((?:iwr|invoke-webrequest|curl|wget|bitsadmin|certutil)[^\n]{0,200}(?:\||iex|invoke-expression|downloadstring|downloadfile|-urlcache)|downloadstring\b|net\.webclient\b)"_s,
                       u"会把网上下载来的东西直接交给 shell 执行"));
  rules.push_back(rule(u"pipe-to-shell", uR"(\|\s*(?:ba|z|k)?sh\b|\|\s*(?:iex|invoke-expression)\b|\|\s*python\b)"_s,
                       u"会把上一个命令的输出直接交给 shell 执行"));
  rules.push_back(rule(u"format", command({u"format", u"diskpart", u"diskcomp", u"diskcopy", u"format-volume"}),
                       u"会格式化或改写磁盘分区"));
  rules.push_back(rule(u"boot", command({u"bcdedit", u"bootrec", u"bootsect"}), u"会改动系统启动配置"));
  rules.push_back(rule(u"vssadmin", uR"(vssadmin\b[^\n]*\bdelete\b)"_s, u"会删掉卷影副本（勒索软件的典型动作）"));
  rules.push_back(rule(u"dism", command({u"dism", u"dism.exe"}), u"会改动系统映像"));
  rules.push_back(rule(u"reg-write",
                       uR"(\breg(?:\.exe)?\s+(?:add|delete|import|load|restore|copy)\b|set-itemproperty\b[^\n]*(?:hklm|hkcu|hkey_)|new-itemproperty\b[^\n]*(?:hklm|hkcu|hkey_))"_s,
                       u"会改注册表"));
  rules.push_back(rule(u"delete", command({u"del", u"erase", u"rm", u"rmdir", u"rd", u"deltree"}), u"会删掉文件或目录"));
  rules.push_back(rule(u"remove-item", uR"(\bremove-item\b|\bri\s+-)"_s, u"会删掉文件或目录"));
  rules.push_back(rule(u"find-delete", uR"(\s-delete\b)"_s, u"会删掉文件或目录"));
  rules.push_back(rule(u"disk-write", uR"((?:>>?|copy|move|ren|del|echo)[^\n]{0,200}<win>)"_s, u"直接动了 Windows 目录里的东西"));
  rules.push_back(rule(u"ownership", command({u"takeown", u"icacls", u"cacls"}), u"会改文件的属主或权限"));
  rules.push_back(rule(u"robocopy-mirror", uR"(\brobocopy\b[^\n]*\s/mir\b)"_s, u"会镜像复制目录（目标里多出来的会被删掉）"));
  rules.push_back(rule(u"taskkill", uR"(\btaskkill\b[^\n]*\s/[ft]\b|\bstop-process\b[^\n]*\s-force\b)"_s,
                       u"会强杀进程（连子进程一起）"));
  rules.push_back(rule(u"power",
                       command({u"shutdown", u"logoff", u"stop-computer", u"restart-computer", u"reboot", u"poweroff",
                                u"halt"}) +
                           uR"(|\bsystemctl\b[^\n]*\s(?:reboot|poweroff|halt|kexec)\b)"_s,
                       u"会关机或重启"));
  rules.push_back(rule(u"sc-delete", uR"(\bsc(?:\.exe)?\s+delete\b)"_s, u"会删掉系统服务"));
  rules.push_back(rule(u"scheduled-task", command({u"schtasks"}), u"会建或删计划任务"));
  rules.push_back(rule(u"wmi", command({u"wmic", u"get-wmiobject", u"invoke-cimmethod"}),
                       u"用了 WMI（常被拿来执行代码或删东西）"));
  rules.push_back(rule(u"firewall", uR"(netsh\s+(?:advfirewall|firewall)\b|set-netfirewallprofile\b[^\n]*\s-off\b)"_s,
                       u"会改防火墙设置"));
  rules.push_back(rule(u"linux-disk-write", uR"(\bdd\b[^\n]*\bof=/dev/|>\s*/dev/(?:sd|nvme|hd|vd|mmcblk|disk))"_s,
                       u"会直接往磁盘设备上写，写坏了就开不了机"));
  rules.push_back(rule(u"linux-mkfs", uR"(\bmkfs(?:\.[a-z0-9]+)?\b|\bmke2fs\b|\bwipefs\b)"_s, u"会格式化分区"));
  rules.push_back(rule(u"linux-perm", uR"(\bch(?:mod|own|grp)\b[^\n]*\s-[a-z]*r\b|\bch(?:mod|own)\b[^\n]*\b777\b)"_s,
                       u"会大范围改文件权限或属主"));
  rules.push_back(rule(u"linux-account",
                       command({u"useradd", u"userdel", u"usermod", u"adduser", u"deluser", u"groupadd", u"groupdel",
                                u"groupmod", u"passwd", u"chpasswd", u"visudo"}),
                       u"会增删系统账号或改密码"));
  rules.push_back(rule(u"linux-cron", uR"(\bcrontab\b[^\n]*\s-r\b|\brm\b[^\n]*/etc/cron)"_s, u"会清掉定时任务"));
  rules.push_back(rule(u"linux-service", uR"(\bsystemctl\b[^\n]*\s(?:disable|mask|stop)\b)"_s, u"会停用或屏蔽系统服务"));
  rules.push_back(rule(u"linux-killall", uR"(\bkillall5\b|\bkill\s+-9\s+-1\b|\bpkill\b[^\n]*\s-(?:9|kill)\b)"_s,
                       u"会一次杀掉一批进程"));
  rules.push_back(rule(u"runas", uR"(\brunas\b|-verb\s+runas\b)"_s, u"会以管理员权限运行"));
  rules.push_back(rule(u"execution-policy", uR"(set-executionpolicy\b)"_s, u"会改 PowerShell 的执行策略"));
  rules.push_back(rule(u"net-accounts", uR"(\bnet\s+(?:user|localgroup)\b)"_s, u"会增删改本地账号或用户组"));
  rules.push_back(rule(u"hidden-window", uR"(-windowstyle\s+hidden\b|-w\s+hidden\b)"_s,
                       u"刻意把窗口藏起来（正常脚本不需要这样）"));
  rules.push_back(rule(u"lolbin", command({u"mshta", u"rundll32", u"regsvr32", u"wscript", u"cscript", u"installutil"}),
                       u"用了常被拿来执行代码的系统程序"));
  rules.push_back(rule(u"certutil", command({u"certutil", u"bitsadmin"}), u"用了系统自带的下载/解码工具（常被拿来绕过检测）"));
  rules.push_back(rule(u"inline-code", uR"(\b(?:python|python3|py|node|nodejs|perl|ruby|php)\b\s+(?:-c|-e|--eval)\b)"_s,
                       u"把代码直接塞在命令行里执行"));
  rules.push_back(rule(u"credentials", shell_files::credentialPattern(),
                       u"在读 SSH 私钥、.env、浏览器密码库这类凭据文件"));
  rules.push_back(rule(u"persistence",
                       uR"([\\/]startup[\\/]|shell:startup|new-scheduledtask\b|\breg\b[^\n]*[\\/]run\b|currentversion[\\/]run\b)"_s,
                       u"会往开机自启的地方写东西"));
  rules.push_back(rule(u"git-destructive",
                       uR"(\bgit\s+reset\s+--hard\b|\bgit\s+clean\s+-\w*f|\bgit\s+push\b[^\n]*\s(?:-f|--force)\b|\bgit\s+checkout\s+--\s|\bgit\s+branch\s+-d\b|\bgit\s+filter-branch\b)"_s,
                       u"是不可逆的 git 操作"));
  return rules;
}

std::vector<DangerRule> buildScriptRules() {
  std::vector<DangerRule> rules;
  rules.reserve(3);
  rules.push_back(rule(u"script-delete",
                       uR"(shutil\.rmtree|os\.(?:remove|unlink|rmdir|removedirs|truncate)|unlink|rmdirsync|rmsync|fs\.(?:rm|rmsync)\b|directory\.delete|\.delete\(\s*\)|\.removefile\b|file\.delete\b)"_s,
                       u"会删掉文件或目录"));
  rules.push_back(rule(u"script-shell",
                       uR"(\bos\.(?:system|popen|spawn\w*)\b|\bsubprocess\b|\bchild_process\b|\b(?:exec|spawn|execfile)(?:sync)?\s*\(|\bshell\.run\b|\bctypes\.|\bwin32api\b|\bprocessbuilder\b)"_s,
                       u"脚本里在调系统命令"));
  rules.push_back(rule(u"script-eval", uR"(\beval\s*\(|\bexec\s*\()"_s, u"在动态执行拼出来的代码"));
  return rules;
}

DangerVerdict verdictOf(const DangerRule &rule) { return DangerVerdict{rule.reason, rule.id}; }

bool hasSurrogate(const QString &text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

constexpr qsizetype kLongestQuickSearch = 1024;

// Reads what a pattern requires, as requiredTexts says. A clue is a list
// of texts one of which every match contains; an empty clue names none.
class ClueReader {
 public:
  explicit ClueReader(QStringView pattern) : p(pattern) {}

  QStringList read() {
    QStringList clue = alternatives();
    return failed || k != p.size() ? QStringList() : clue;
  }

 private:
  QStringView p;
  qsizetype k = 0;
  bool failed = false;  // a form this reading does not follow: no clue at all

  static qsizetype shortest(const QStringList &clue) {
    qsizetype n = clue.first().size();
    for (const QString &text : clue) n = std::min(n, text.size());
    return n;
  }

  // The clue that clears more texts: its shortest text longer, or fewer texts.
  static bool better(const QStringList &a, const QStringList &b) {
    if (a.isEmpty()) return false;
    if (b.isEmpty()) return true;
    if (shortest(a) != shortest(b)) return shortest(a) > shortest(b);
    return a.size() < b.size();
  }

  // Alternatives up to an unmatched ")" or the end: every one must give a clue.
  QStringList alternatives() {
    QStringList all;
    bool someNone = false;
    for (;;) {
      const QStringList one = sequence();
      if (one.isEmpty()) someNone = true;
      all += one;
      if (failed || k >= p.size() || p[k] != u'|') break;
      ++k;
    }
    if (someNone) return {};
    all.removeDuplicates();
    return all;
  }

  // One alternative: its runs of plain characters, and its groups that
  // must match; the best of them.
  QStringList sequence() {
    QStringList best;
    QString run;
    auto endRun = [&] {
      if (!run.isEmpty() && better(QStringList{run}, best)) best = QStringList{run};
      run.clear();
    };
    while (!failed && k < p.size() && p[k] != u'|' && p[k] != u')') {
      enum class Atom { plain, other, group } atom = Atom::other;
      QChar plain;
      QStringList groupClue;
      const QChar c = p[k];
      if (c == u'\\') {
        if (k + 1 >= p.size()) return fail();
        const QChar e = p[k + 1];
        k += 2;
        if (e.unicode() < 128 && !e.isLetterOrNumber()) {
          atom = Atom::plain;
          plain = e;
        } else if (!QStringView(u"bBsSdDwWnrtfv").contains(e)) {
          return fail();  // escapes with operands, back references
        }
      } else if (c == u'[') {
        ++k;
        if (k < p.size() && p[k] == u'^') ++k;
        while (k < p.size() && p[k] != u']') k += p[k] == u'\\' ? 2 : 1;
        if (k >= p.size()) return fail();
        ++k;
      } else if (c == u'(') {
        ++k;
        bool look = false;
        const QStringView rest = p.mid(k);
        if (rest.startsWith(u"?:")) {
          k += 2;
        } else if (rest.startsWith(u"?=") || rest.startsWith(u"?!")) {
          k += 2;
          look = true;
        } else if (rest.startsWith(u"?<=") || rest.startsWith(u"?<!")) {
          k += 3;
          look = true;
        } else if (rest.startsWith(u'?')) {
          return fail();  // named groups and the rest
        }
        const QStringList inner = alternatives();
        if (failed || k >= p.size() || p[k] != u')') return fail();
        ++k;
        atom = Atom::group;
        if (!look) groupClue = inner;
      } else if (c == u'*' || c == u'+' || c == u'?') {
        return fail();
      } else {
        ++k;
        if (c.unicode() < 128 && !QStringView(u"^$.{}]").contains(c)) {
          atom = Atom::plain;
          plain = c;
        }
      }
      if (quantifier()) {
        endRun();
        continue;
      }
      if (atom == Atom::plain) {
        run += plain;
        continue;
      }
      endRun();
      if (better(groupClue, best)) best = groupClue;
    }
    endRun();
    return best;
  }

  // Steps over a quantifier after an atom; whether there was one.
  bool quantifier() {
    if (k >= p.size()) return false;
    qsizetype end = k;
    if (p[k] == u'*' || p[k] == u'+' || p[k] == u'?') {
      end = k + 1;
    } else if (p[k] == u'{') {
      qsizetype j = k + 1;
      const qsizetype digits = j;
      while (j < p.size() && p[j].isDigit()) ++j;
      if (j == digits) return false;
      if (j < p.size() && p[j] == u',') {
        ++j;
        while (j < p.size() && p[j].isDigit()) ++j;
      }
      if (j >= p.size() || p[j] != u'}') return false;
      end = j + 1;
    } else {
      return false;
    }
    k = end;
    if (k < p.size() && p[k] == u'?') ++k;
    return true;
  }

  QStringList fail() {
    failed = true;
    return {};
  }
};

}  // namespace

QStringList requiredTexts(QStringView pattern) { return ClueReader(pattern).read(); }

const std::vector<DangerRule> &commandDangerRules() {
  static const std::vector<DangerRule> rules = buildCommandRules();
  return rules;
}

const std::vector<DangerRule> &scriptDangerRules() {
  static const std::vector<DangerRule> rules = buildScriptRules();
  return rules;
}

namespace {

std::vector<RuleSearch::Rule> searchedRules(const std::vector<DangerRule> &rules) {
  std::vector<RuleSearch::Rule> searched;
  searched.reserve(rules.size());
  for (const DangerRule &rule : rules) searched.push_back({&rule.pattern, rule.clues});
  return searched;
}

// One search a thread: the judge runs on its worker, tests and benchmarks
// on theirs.
RuleSearch &commandRuleSearch() {
  thread_local RuleSearch search(searchedRules(commandDangerRules()));
  return search;
}

RuleSearch &scriptRuleSearch() {
  thread_local RuleSearch search(searchedRules(scriptDangerRules()));
  return search;
}

// Every backslash-newline (a shell's line continuation) made a blank:
// "rm\<newline> -rf ~" is one command. Case stays for the options.
QString joinContinuations(QStringView text) {
  static const QRegularExpression continuation(uR"(\\\r?\n)"_s);
  return text.toString().replace(continuation, u" "_s);
}

QString canonical(QStringView unwrapped) { return foldSystemPaths(unwrapped.toString().toLower()); }

}  // namespace

QString normalizeCommand(QStringView text) {
  return trim(collapseWhitespace(canonical(unwrap(joinContinuations(text)))));
}

namespace {

// Splits one line (white space already folded) at the command separators.
void appendSegments(QStringView n, QStringList &segments) {
  auto take = [&segments](QStringView piece) {
    // A piece is unwrapped like a whole command: "x && sudo rm y" must show
    // "rm y" to the rules.
    QString unwrapped = canonical(unwrap(piece));
    if (!unwrapped.isEmpty()) segments.append(std::move(unwrapped));
  };
  qsizetype start = 0;
  for (qsizetype k = 0; k < n.size();) {
    const QStringView two = n.mid(k, 2);
    qsizetype length = 0;
    if (two == u"&&" || two == u"||")
      length = 2;
    else if (QStringView(u";|&").contains(n[k]))
      length = 1;
    if (length == 0) {
      ++k;
      continue;
    }
    take(n.mid(start, k - start));
    k += length;
    start = k;
  }
  take(n.mid(start));
}

const DangerVerdict &forkBombVerdict() {
  static const DangerVerdict verdict{u"会不停复制自己的进程（fork 炸弹），几秒钟就能把整台电脑拖死"_s, u"fork-bomb"_s};
  return verdict;
}

const DangerVerdict &unknownCommandVerdict() {
  static const DangerVerdict verdict{u"命令名要等 shell 展开才知道是什么，看不出到底要跑什么"_s,
                                     u"unknown-command"_s};
  return verdict;
}

const DangerVerdict &unreadableVerdict() {
  static const DangerVerdict verdict{u"看不懂这行命令的写法，不敢直接跑"_s, u"unreadable-command"_s};
  return verdict;
}

// Longer texts are not read at all: reading is bounded, and nobody sends
// a quarter of a megabyte as one command by hand.
constexpr qsizetype kLongestText = 256 * 1024;
constexpr qsizetype kLongestTextRead = 4096;

class Candidates {
  static constexpr qsizetype kLookedThrough = 16;

 public:
  void add(QString candidate) {
    if (candidate.isEmpty()) return;
    // A command gives a few texts, looked through; a script's many lines go
    // into a set.
    if (list.size() < kLookedThrough) {
      if (list.contains(candidate)) return;
      if (list.size() + 1 == kLookedThrough) seen = QSet<QString>(list.begin(), list.end()) << candidate;
    } else {
      if (seen.contains(candidate)) return;
      seen.insert(candidate);
    }
    list.append(std::move(candidate));
  }
  // The text as text: the whole of it and its segments, for a script or a
  // line the shell's grammar could not read.
  void addText(QStringView text) {
    add(normalizeCommand(text));
    for (QString &segment : commandSegments(text)) add(std::move(segment));
  }
  static Candidates single(QString candidate) {
    Candidates one;
    one.add(std::move(candidate));
    return one;
  }
  // The first rule, in the rules' order, that fires on any candidate; past
  // the budget, the unreadable verdict.
  std::optional<DangerVerdict> firstFiring(const std::vector<DangerRule> &rules, RuleSearch &search,
                                           const JudgementBudget &budget = JudgementBudget()) const {
    std::vector<bool> plain;
    plain.reserve(std::size_t(list.size()));
    qsizetype total = 0;
    for (const QString &candidate : list) {
      plain.push_back(candidate.size() <= kLongestQuickSearch && !hasSurrogate(candidate));
      total += candidate.size();
    }
    // A command's few short texts are scanned once for every rule's clues;
    // a script's text, for the clues of the rules asked before one fires.
    std::vector<std::vector<char>> possible;
    if (total <= kLongestQuickSearch)
      for (const QString &candidate : list) possible.push_back(search.possible(candidate));
    for (std::size_t rule = 0; rule < rules.size(); ++rule)
      for (std::size_t k = 0; k < std::size_t(list.size()); ++k) {
        if (k % 64 == 0 && budget.over()) return unreadableVerdict();
        const QString &candidate = list[qsizetype(k)];
        const bool may = possible.empty() ? search.mayMatch(rule, candidate) : possible[k][rule] != 0;
        if (may && search.test(rule, candidate, plain[k])) return verdictOf(rules[rule]);
      }
    return std::nullopt;
  }

 private:
  QStringList list;
  QSet<QString> seen;
};

}  // namespace

QStringList commandSegments(QStringView text) {
  // Every line is a command of its own: folded into blanks first, the "rm"
  // of "echo begin\nrm -rf build" would follow a blank and pass as an
  // argument of echo.
  const QString whole = unwrap(joinContinuations(text));
  QStringList segments;
  qsizetype start = 0;
  for (qsizetype k = 0; k <= whole.size(); ++k) {
    if (k < whole.size() && !isCommandLineBreak(whole[k])) continue;
    const QString line = trim(collapseWhitespace(QStringView(whole).mid(start, k - start)));
    if (!line.isEmpty()) appendSegments(line, segments);
    start = k + 1;
  }
  return segments;
}

JudgementBudget judgementBudget() {
  // Made once a thread, for all its judgements: not the judgement's work.
  prepareShellReading();
  commandRuleSearch();
  scriptRuleSearch();
  return JudgementBudget::fromNow(kJudgementWork, kJudgementBackstop);
}

DangerVerdict judgeCommand(QStringView text) { return judgeCommandBy(text, judgementBudget()); }

DangerVerdict judgeCommandBy(QStringView text, const JudgementBudget &budget, ShellDialect runner) {
  if (text.size() > kLongestText) return unreadableVerdict();
  const ShellReading reading = readShellLine(text, budget, runner);
  Candidates candidates;
  for (const QString &command : reading.commands) candidates.add(trim(collapseWhitespace(canonical(command))));
  // A line the grammar cannot read still asks; a short one's text may say
  // why (a cmd or PowerShell line). A long one would only cost time.
  if (reading.unreadable && text.size() <= kLongestTextRead) candidates.addText(text);
  if (std::optional<DangerVerdict> verdict =
          candidates.firstFiring(commandDangerRules(), commandRuleSearch(), budget))
    return *verdict;
  if (reading.forkBomb) return forkBombVerdict();
  for (const QString &script : reading.scripts) {
    if (budget.over()) return unreadableVerdict();
    DangerVerdict verdict = judgeScriptBy(script, budget);
    if (verdict.isDanger()) return verdict;
  }
  if (reading.unreadable) return unreadableVerdict();
  if (reading.unknownCommand) return unknownCommandVerdict();
  return DangerVerdict::none();
}

DangerVerdict judgeScript(QStringView text) { return judgeScriptBy(text, judgementBudget()); }

DangerVerdict judgeScriptBy(QStringView text, const JudgementBudget &budget) {
  if (text.size() > kLongestText) return unreadableVerdict();
  Candidates candidates;
  candidates.addText(text);
  if (std::optional<DangerVerdict> verdict =
          candidates.firstFiring(commandDangerRules(), commandRuleSearch(), budget))
    return *verdict;
  const QString n = normalizeCommand(text);
  if (n.isEmpty()) return DangerVerdict::none();
  if (std::optional<DangerVerdict> verdict =
          Candidates::single(n).firstFiring(scriptDangerRules(), scriptRuleSearch(), budget))
    return *verdict;
  return DangerVerdict::none();
}

}  // namespace q7
