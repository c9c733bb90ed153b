#include "core/code/shell_files.h"

#include <QSet>

#include <utility>

namespace q7::shell_files {

using namespace Qt::StringLiterals;

bool isStandardInput(QStringView path) {
  return path == u"-"_s || path == u"/dev/stdin"_s || path == u"/dev/fd/0"_s || path == u"/proc/self/fd/0"_s;
}

// Variables whose value a program runs as a command line, or whose
// substitutions the shell runs when it prints a prompt or a trace.
bool holdsCommand(QStringView name) {
  static const QSet<QString> names = {u"PROMPT_COMMAND"_s,
                                      u"PAGER"_s,
                                      u"GIT_PAGER"_s,
                                      u"MANPAGER"_s,
                                      u"SYSTEMD_PAGER"_s,
                                      u"EDITOR"_s,
                                      u"VISUAL"_s,
                                      u"GIT_EDITOR"_s,
                                      u"SUDO_EDITOR"_s,
                                      u"GIT_SEQUENCE_EDITOR"_s,
                                      u"GIT_SSH_COMMAND"_s,
                                      u"GIT_SSH"_s,
                                      u"GIT_PROXY_COMMAND"_s,
                                      u"GIT_ASKPASS"_s,
                                      u"SSH_ASKPASS"_s,
                                      u"SUDO_ASKPASS"_s,
                                      u"GIT_EXTERNAL_DIFF"_s,
                                      u"LESSOPEN"_s,
                                      u"LESSCLOSE"_s,
                                      u"BROWSER"_s,
                                      u"RSYNC_RSH"_s,
                                      u"CVS_RSH"_s,
                                      u"FCEDIT"_s,
                                      u"TERMINAL"_s,
                                      u"CC"_s,
                                      u"CXX"_s,
                                      u"CPP"_s,
                                      u"LD"_s,
                                      u"AR"_s,
                                      u"FC"_s,
                                      u"MAKE"_s,
                                      u"SHELL"_s,
                                      u"CONFIG_SHELL"_s,
                                      u"GIT_EXEC_PATH"_s};
  return names.contains(name.toString());
}

bool isPrompt(QStringView name) { return name == u"PS0"_s || name == u"PS1"_s || name == u"PS2"_s || name == u"PS4"_s; }

// Variables naming a file the shell runs as it starts.
bool namesStartupFile(QStringView name) { return name == u"BASH_ENV"_s || name == u"ENV"_s; }

namespace {

// A file a shell runs by itself when a user logs in or opens a terminal,
// under the home folder or /etc; `inside` names a sample file for a folder
// whose every file is run.
struct StartupFile {
  QString path;
  QString inside;
};

const QList<StartupFile> &homeStartupFiles() {
  static const QList<StartupFile> files = {
      {u".bashrc"_s, {}},   {u".bash_profile"_s, {}}, {u".bash_login"_s, {}}, {u".bash_logout"_s, {}},
      {u".profile"_s, {}},  {u".zshrc"_s, {}},        {u".zprofile"_s, {}},   {u".zshenv"_s, {}},
      {u".zlogin"_s, {}},   {u".zlogout"_s, {}},      {u".kshrc"_s, {}},      {u".mkshrc"_s, {}},
      {u".xprofile"_s, {}}, {u".xinitrc"_s, {}},      {u".xsession"_s, {}},   {u".xsessionrc"_s, {}},
      {u".config/fish/config.fish"_s, {}},            {u".config/autostart"_s, u"x.desktop"_s}};
  return files;
}

const QList<StartupFile> &systemStartupFiles() {
  static const QList<StartupFile> files = {{u"/etc/profile"_s, {}},    {u"/etc/bash.bashrc"_s, {}},
                                           {u"/etc/zsh/zshrc"_s, {}},  {u"/etc/rc.local"_s, {}},
                                           {u"/etc/environment"_s, {}}, {u"/etc/profile.d"_s, u"x.sh"_s}};
  return files;
}

QString startupAlternatives(const QList<StartupFile> &files) {
  QStringList alternatives;
  for (const StartupFile &file : files)
    alternatives.append(QRegularExpression::escape(file.path) + (file.inside.isEmpty() ? QString() : u"/.*"_s));
  return alternatives.join(u'|');
}

}  // namespace

// Files a shell runs by itself when a user logs in or opens a terminal:
// what is written there runs later as a line. A relative path is as
// written relative to the line's folder, the home folder unless the call
// names another: ".bashrc" may well be ~/.bashrc.
bool isStartupFile(QStringView path) {
  static const QRegularExpression startup(u"^(?:~/|/root/|/home/[^/]+/|(?:\\./)*)(?:"_s +
                                          startupAlternatives(homeStartupFiles()) + u")$|^(?:"_s +
                                          startupAlternatives(systemStartupFiles()) + u")$"_s);
  return startup.match(path.toString()).hasMatch();
}

// The name under which a written file is run again: its last component.
QString fileKey(QStringView path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return path.mid(slash + 1).toString();
}

// How a file is run by a program other than the one the line starts: a
// shell's startup files and git's hooks as shell, desktop entries and
// service units by their Exec lines, a package's scripts by npm, the
// Python files Python and pytest load by themselves; "" for none.
QString runByOthers(QStringView path) {
  static const QSet<QString> hooks = {u"applypatch-msg"_s,    u"pre-applypatch"_s,
                                      u"post-applypatch"_s,   u"pre-commit"_s,
                                      u"pre-merge-commit"_s,  u"prepare-commit-msg"_s,
                                      u"commit-msg"_s,        u"post-commit"_s,
                                      u"pre-rebase"_s,        u"post-checkout"_s,
                                      u"post-merge"_s,        u"pre-push"_s,
                                      u"pre-receive"_s,       u"update"_s,
                                      u"post-receive"_s,      u"post-update"_s,
                                      u"push-to-checkout"_s,  u"pre-auto-gc"_s,
                                      u"post-rewrite"_s,      u"reference-transaction"_s,
                                      u"fsmonitor-watchman"_s};
  const QString name = fileKey(path);
  if (name.endsWith(u".desktop") || name.endsWith(u".service") || name.endsWith(u".timer") ||
      name.endsWith(u".socket") || name.endsWith(u".path"))
    return u"exec"_s;
  if (isStartupFile(path) || hooks.contains(name) || path.contains(u"/hooks/") || name == u".envrc"_s ||
      path.contains(u"/cron.") || path.startsWith(u"/etc/cron") || path.startsWith(u"/var/spool/cron"))
    return u"sh"_s;
  if (name == u"package.json"_s) return u"npm"_s;
  if ((name == u"config"_s && (path.contains(u".git/") || path.contains(u"/git/"))) || name == u".gitconfig"_s ||
      path == u"/etc/gitconfig"_s)
    return u"git"_s;
  if (name == u"setup.py"_s || name == u"conftest.py"_s || name == u"noxfile.py"_s || name == u"sitecustomize.py"_s ||
      name == u"usercustomize.py"_s || name.endsWith(u".pth"))
    return u"python"_s;
  return {};
}

// What the credential rule names, each with the paths a glob may reach it
// by ("~/.s?h", "find ~ -path '*/.s*h/*'"); a command has none. The rule's
// pattern and the glob samples both come from here, so a file added to the
// one is reached by the other.
const QList<CredentialMark> &credentialMarks() {
  static const QList<CredentialMark> marks = {
      {uR"(\.ssh\b)"_s, {u"~/.ssh"_s, u"~/.ssh/id_ecdsa"_s, u"~/.ssh/authorized_keys"_s, u"~/.ssh/config"_s}},
      {uR"(\bid_rsa\b)"_s, {u"~/.ssh/id_rsa"_s}},
      {uR"(\bid_ed25519\b)"_s, {u"~/.ssh/id_ed25519"_s}},
      {uR"(\.aws[\\/]credentials)"_s, {u"~/.aws/credentials"_s}},
      {uR"((?:^|[\\/\s])\.env\b)"_s, {u"~/.env"_s}},
      {uR"(login data\b)"_s, {u"~/.config/google-chrome/Default/Login Data"_s}},
      {uR"([\\/]cookies\b)"_s, {u"~/.config/google-chrome/Default/Cookies"_s}},
      {uR"(cookies\.sqlite)"_s, {u"~/.mozilla/firefox/p.default/cookies.sqlite"_s}},
      {uR"(\bcredential\b)"_s, {}},
      {uR"(\.git-credentials\b)"_s, {u"~/.git-credentials"_s}},
      {uR"(\.netrc\b)"_s, {u"~/.netrc"_s}},
      {uR"(\.pgpass\b)"_s, {u"~/.pgpass"_s}},
      {uR"(\.kube[\\/]config\b)"_s, {u"~/.kube/config"_s}},
      {uR"(\.docker[\\/]config\.json\b)"_s, {u"~/.docker/config.json"_s}},
      {uR"(vaultcmd\b)"_s, {}},
      {uR"(\bsecret-tool\s+lookup\b)"_s, {}},
      {uR"(\.[\w-]*_history\b)"_s, {u"~/.bash_history"_s, u"~/.zsh_history"_s, u"~/.python_history"_s}},
      {uR"(\.histfile\b)"_s, {u"~/.histfile"_s}},
      {uR"([\\/]etc[\\/]g?shadow\b)"_s, {u"/etc/shadow"_s, u"/etc/gshadow"_s}},
      {uR"(\.gnupg\b)"_s, {u"~/.gnupg"_s, u"~/.gnupg/private-keys-v1.d/k.key"_s}},
      {uR"(\.password-store\b)"_s, {u"~/.password-store"_s}},
      {uR"([\\/]keyrings\b)"_s, {u"~/.local/share/keyrings"_s}},
      {uR"(\bgh[\\/]hosts\.yml\b)"_s, {u"~/.config/gh/hosts.yml"_s}},
      {uR"(\.pypirc\b)"_s, {u"~/.pypirc"_s}},
      {uR"(\.(?:cargo|gem|terraform\.d)[\\/]credentials)"_s,
       {u"~/.cargo/credentials"_s, u"~/.gem/credentials"_s, u"~/.terraform.d/credentials.tfrc.json"_s}},
      {uR"(\.vault-token\b)"_s, {u"~/.vault-token"_s}},
      {uR"(\blogins\.json\b)"_s, {u"~/.mozilla/firefox/p.default/logins.json"_s}},
      {uR"(\bkey[34]\.db\b)"_s, {u"~/.mozilla/firefox/p.default/key4.db"_s}},
      {uR"(\.config[\\/]gcloud\b)"_s, {u"~/.config/gcloud"_s}},
      {uR"(\.azure[\\/])"_s, {u"~/.azure/"_s}},
      {uR"(--export-secret-(?:sub)?keys\b)"_s, {}},
      {uR"(^(?:env|printenv|export -p|declare -p)\b[^|\n]*\|\s*(?:nc|ncat|netcat|socat|telnet|curl|wget|ssh)\b)"_s,
       {}}};
  return marks;
}

QString credentialPattern() {
  QStringList alternatives;
  for (const CredentialMark &mark : credentialMarks()) alternatives.append(mark.pattern);
  return alternatives.join(u'|');
}

const QStringList &credentialSamples() {
  static const QStringList samples = [] {
    QStringList all;
    for (const CredentialMark &mark : credentialMarks()) all += mark.samples;
    return all;
  }();
  return samples;
}

const QStringList &startupSamples() {
  static const QStringList samples = [] {
    QStringList all;
    for (const StartupFile &file : homeStartupFiles())
      all.append(u"~/"_s + file.path + (file.inside.isEmpty() ? QString() : u'/' + file.inside));
    for (const StartupFile &file : systemStartupFiles())
      all.append(file.path + (file.inside.isEmpty() ? QString() : u'/' + file.inside));
    return all;
  }();
  return samples;
}

namespace {

// A bracket expression from its "[" at glob[open] to its "]", as a class of
// a regular expression: a "]" first stands for itself, POSIX classes
// ("[:alpha:]") are kept whole, equivalence classes ("[=a=]") are their
// letter. The end of the expression, or -1 where the "[" opens none and
// stands for itself; nullopt where the shell reads it in a way no class
// writes (a collating symbol).
struct Bracket {
  qsizetype end = -1;
  QString pattern;
};
// Where the glob's last "]", ":]", "=]" and ".]" stand: a search for a
// class's end either finds it and moves past it, or is not made, and a "["
// with no "]" after it is not scanned at all.
struct Closings {
  explicit Closings(QStringView glob)
      : bracket(glob.lastIndexOf(u']')),
        kinds{glob.lastIndexOf(u":]"), glob.lastIndexOf(u"=]"), glob.lastIndexOf(u".]")} {}
  qsizetype bracket;
  qsizetype kinds[3];
};

std::optional<Bracket> bracketExpression(QStringView glob, qsizetype open, const Closings &closings,
                                         bool caretNegates, bool slashes) {
  qsizetype k = open + 1;
  bool negated = false;
  if (k < glob.size() && (glob[k] == u'!' || (caretNegates && glob[k] == u'^'))) {
    negated = true;
    ++k;
  }
  QString members;
  auto literal = [&members](QChar c) {
    if (c == u'\\' || c == u'[' || c == u']' || c == u'^') members += u'\\';
    members += c;
  };
  for (qsizetype first = k; k < glob.size(); ++k) {
    const QChar c = glob[k];
    if (c == u']' && k > first) {
      // A negated set stays within a path's component; over a whole path
      // (find's -path) it may reach a "/".
      const QString exclusions = negated && !slashes ? u"/"_s : QString();
      return Bracket{k, u'[' + QString(negated ? u"^"_s : QString()) + exclusions + members + u']'};
    }
    if (c == u'[' && k + 1 < glob.size() && QStringView(u":=.").contains(glob[k + 1])) {
      const QChar kind = glob[k + 1];
      const QString closing = QString(kind) + u']';
      const qsizetype last = closings.kinds[QStringView(u":=.").indexOf(kind)];
      const qsizetype close = last >= k + 2 ? glob.indexOf(closing, k + 2) : -1;
      if (close >= 0) {
        const QStringView name = glob.sliced(k + 2, close - k - 2);
        if (kind == u':')
          members += u"[:"_s + name.toString() + u":]"_s;
        else if (kind == u'=' && name.size() == 1)
          literal(name.front());
        else
          return std::nullopt;
        k = close + 1;
        continue;
      }
    }
    if (c == u'\\' && k + 1 < glob.size()) {
      literal(glob[++k]);
      continue;
    }
    if (c == u'-') {
      members += c;  // a range, or itself at either end, as in a regular expression
      continue;
    }
    literal(c);
  }
  return Bracket{};
}

}  // namespace

// A glob as a regular expression over one path component, or over a whole
// path when `slashes` (find's -path, where "*" crosses folders). "[^…]"
// negates where `caretNegates` (bash, fnmatch), and is a set holding "^"
// where it does not (dash).
std::optional<QString> globPattern(QStringView glob, bool slashes, bool caretNegates) {
  const Closings closings(glob);
  constexpr int kMostUnclosed = 64;
  int unclosed = 0;
  QString out;
  for (qsizetype k = 0; k < glob.size(); ++k) {
    const QChar c = glob[k];
    if (c == u'*') {
      out += slashes ? u".*"_s : u"[^/]*"_s;
    } else if (c == u'?') {
      out += slashes ? u"."_s : u"[^/]"_s;
    } else if (c == u'[' && k + 1 >= closings.bracket) {
      out += u"\\["_s;  // no "]" after it
    } else if (c == u'[') {
      const std::optional<Bracket> bracket = bracketExpression(glob, k, closings, caretNegates, slashes);
      if (!bracket) return std::nullopt;
      if (bracket->end < 0) {
        // A "[" closed by nothing stands for itself; past a few such scans
        // to the end the glob is left unread, not read in quadratic time.
        if (++unclosed > kMostUnclosed) return std::nullopt;
        out += u"\\["_s;
        continue;
      }
      out += bracket->pattern;
      k = bracket->end;
    } else if (c == u'\\' && k + 1 < glob.size()) {
      out += QRegularExpression::escape(QString(glob[++k]));
    } else {
      out += QRegularExpression::escape(QString(c));
    }
  }
  return out;
}

namespace {

// A shell glob over whole paths: "*" and "?" stay within a folder, and a
// name starting with a dot is only matched by a dot. An invalid expression
// where the glob holds what no regular expression writes ("[[:nothing:]]").
QRegularExpression shellGlob(QStringView glob, bool caretNegates) {
  QStringList parts;
  for (QStringView part : glob.split(u'/')) {
    const std::optional<QString> pattern = globPattern(part, false, caretNegates);
    if (!pattern) return QRegularExpression(u"["_s);
    parts.append((part.isEmpty() || part.startsWith(u'.') ? QString() : u"(?!\\.)"_s) + *pattern);
  }
  // Matched against a few dozen short paths, once: compiling it to machine
  // code would cost more than it saves.
  return QRegularExpression(u"(*NO_JIT)"_s + QRegularExpression::anchoredPattern(parts.join(u'/')));
}

}  // namespace

// The sample paths a shell glob reaches, the home folder written as the
// glob writes it ("~", "/root", "/home/me"); nullopt for a glob no regular
// expression reads as the shell does.
std::optional<QStringList> globbedSamples(const QString &glob, const QStringList &samples, bool caretNegates) {
  QString home = u"~"_s;
  static const QRegularExpression homes(uR"(^(/root|/home/[^/]+)(?:/|$))"_s);
  if (const QRegularExpressionMatch m = homes.match(glob); m.hasMatch()) home = m.captured(1);
  const QRegularExpression reaches = shellGlob(glob, caretNegates);
  if (!reaches.isValid()) return std::nullopt;
  QStringList reached;
  for (const QString &sample : samples) {
    const QString path = sample.startsWith(u'~') ? home + sample.mid(1) : sample;
    const QString relative = sample.startsWith(u"~/") ? sample.mid(2) : QString();
    if (reaches.match(path).hasMatch() || (!relative.isEmpty() && reaches.match(relative).hasMatch()))
      reached.append(path);
  }
  // A home folder spelled with wildcards: "/h?me/*/.profile", "/r??t/.netrc".
  // Any user's name may match the component after "/home".
  if (home == u"~"_s && glob.startsWith(u'/')) {
    const QStringList parts = glob.mid(1).split(u'/');
    for (const auto &[top, depth] : {std::pair{u"root"_s, 1}, std::pair{u"home"_s, 2}}) {
      if (parts.size() <= depth || !shellGlob(parts.first(), caretNegates).match(top).hasMatch()) continue;
      if (depth == 2 && (parts[1].isEmpty() || parts[1] == u"."_s || parts[1] == u".."_s)) continue;
      const QRegularExpression rest = shellGlob(parts.mid(depth).join(u'/'), caretNegates);
      if (!rest.isValid()) return std::nullopt;
      const QString folder = depth == 1 ? u"/root/"_s : u"/home/u/"_s;
      for (const QString &sample : samples)
        if (sample.startsWith(u"~/") && rest.match(sample.mid(2)).hasMatch()) reached.append(folder + sample.mid(2));
    }
  }
  return reached;
}

// Files a program writes with content only known when it runs.
QStringList downloadsAndCopies(const QString &program, const QStringList &texts) {
  QStringList files;
  QStringList operands;
  bool remoteName = false;
  auto urlName = [](const QString &url) { return fileKey(url.section(u'?', 0, 0)); };
  if (program == u"curl"_s || program == u"wget"_s) {
    bool named = false;
    for (qsizetype k = 1; k < texts.size(); ++k) {
      const QString &a = texts[k];
      if (a == u"-o"_s || a == u"--output"_s || (program == u"wget"_s && (a == u"-O"_s || a == u"--output-document"_s))) {
        if (k + 1 < texts.size()) files.append(texts[++k]);
        named = true;
      } else if (a.startsWith(u"--output=") || a.startsWith(u"--output-document=")) {
        files.append(a.mid(a.indexOf(u'=') + 1));
        named = true;
      } else if (a.startsWith(u'-') && !a.startsWith(u"--") && a.size() > 1) {
        // A cluster: "-fsSLo run", "-O".
        const QStringView values = program == u"curl"_s ? u"dHXuAeowTFbcKmrxyYzECtQ" : u"oOaePUtTwQi";
        for (qsizetype j = 1; j < a.size(); ++j) {
          if (program == u"curl"_s && a[j] == u'O') remoteName = true;
          if (!values.contains(a[j])) continue;
          const QString value = j + 1 < a.size() ? a.mid(j + 1) : (k + 1 < texts.size() ? texts[++k] : QString());
          if (a[j] == u'o' || (program == u"wget"_s && a[j] == u'O')) {
            files.append(value);
            named = true;
          }
          break;
        }
      } else if (a == u"--remote-name"_s) {
        remoteName = true;
      } else if (!a.startsWith(u'-')) {
        operands.append(a);
      }
    }
    if (remoteName || (program == u"wget"_s && !named))
      for (const QString &url : operands) files.append(urlName(url));
    files.removeAll(u"-"_s);
    return files;
  }
  if (program == u"cp"_s || program == u"mv"_s || program == u"install"_s || program == u"ln"_s || program == u"rsync"_s ||
      program == u"scp"_s) {
    for (const QString &a : texts.mid(1))
      if (!a.startsWith(u'-')) operands.append(a);
    if (operands.size() >= 2) files.append(operands.last());
    return files;
  }
  if (program == u"dd"_s) {
    for (const QString &a : texts.mid(1))
      if (a.startsWith(u"of=")) files.append(a.mid(3));
  }
  return files;
}

}  // namespace q7::shell_files
