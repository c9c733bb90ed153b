#include "core/code/danger_judge.h"
#include "core/code/shell_reading.h"
#include "support/outside_programs.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

QString ruleOf(const DangerVerdict &v) { return v.rule.value_or(QString()); }

// Runs the line as a script file (as the command runner does) with the
// shell, in a sandbox whose home is a fresh tmpfs holding ~/Documents;
// whether the folder is gone afterwards.
bool removesDocuments(const QString &shell, const QString &line) {
  const QString unshare = test::outsideProgram(u"unshare"_s);
  const QString program = test::outsideProgram(shell);
  const QTemporaryDir home;
  const QTemporaryDir scripts;
  if (!home.isValid() || !scripts.isValid() || unshare.isEmpty() || program.isEmpty())
    throw std::runtime_error("no sandbox");
  QFile script(scripts.filePath(u"line.sh"_s));
  if (!script.open(QIODevice::WriteOnly)) throw std::runtime_error("no script file");
  script.write(line.toUtf8() + '\n');
  script.close();
  QProcess run;
  run.setProcessChannelMode(QProcess::MergedChannels);
  // The line runs only once the tmpfs is mounted over the home folder.
  run.start(unshare, {u"-rm"_s, test::outsideProgram(u"sh"_s), u"-c"_s,
                      u"mount -t tmpfs none \"$1\" && mkdir \"$1/Documents\" && cd \"$1\" && "
                      u"HOME=\"$1\" \"$2\" \"$3\" >/dev/null 2>&1 </dev/null; "
                      u"test -d \"$1\"/Documents && echo kept || echo gone"_s,
                      u"sandbox"_s, home.path(), program, script.fileName()});
  if (!run.waitForFinished(60000)) throw std::runtime_error("sandbox did not end");
  const QString said = QString::fromUtf8(run.readAll()).trimmed();
  if (said != u"gone"_s && said != u"kept"_s) throw std::runtime_error("sandbox said " + said.toStdString());
  return said == u"gone"_s;
}

// Each construct bash's grammar and dash read apart, run through both
// shells: what each does is recorded here and checked by running it, and
// the judge asks wherever the shell that runs the line does damage. The
// runner is dash (Debian's /bin/sh); where /bin/sh is bash, bash's column
// is the one that counts, and the judge reads the line so.
TEST(ShellDialect, EachConstructAsBothShellsRunIt) {
  struct Case {
    const char *construct;
    QString line;
    bool dashRemoves;
    bool bashRemoves;
    QString dashRule;  // the verdict with dash as the runner; "" for none
  } cases[] = {
      // "$'…'": ANSI-C quoting to bash; "$" and a quoted word to dash.
      {"ansi-c quote", u"echo $'\\' ; rm -rf ~/Documents ; echo '\\'"_s, true, false, u"delete"_s},
      {"ansi-c quote", u"$'\\x72m' -rf ~/Documents"_s, false, true, u""_s},
      {"ansi-c quote", u"printf '%s\\n' $'a\\tb'"_s, false, false, u""_s},
      // "$\"…\"": translated text to bash; "$" and a quoted word to dash.
      {"translated string", u"$\"rm\" -rf ~/Documents"_s, false, true, u""_s},
      {"translated string", u"echo $\"done\""_s, false, false, u""_s},
      // "[[": a test to bash; a command like any other to dash, its "||" the list's.
      {"double bracket", u"[[ -f /nonexistent || rm -rf ~/Documents ]]"_s, true, false, u"delete"_s},
      {"double bracket", u"[[ -d ~/Documents ]] && echo there"_s, false, false, u""_s},
      // "((": arithmetic to bash; two subshells to dash.
      {"arithmetic command", u"((rm -rf ~/Documents))"_s, true, false, u"delete"_s},
      {"arithmetic command", u"(( LINES > 2 )) && echo tall"_s, false, false, u""_s},
      // A continued line in an unquoted here-document ends the body for bash only.
      {"here-document", u"cat <<EOF >/dev/null\nEO\\\nF\nrm -rf ~/Documents\nEOF"_s, false, true, u"delete"_s},
      {"here-document", u"cat <<E\\\nOF >/dev/null\nx\nEOF\nrm -rf ~/Documents"_s, true, true, u"delete"_s},
      {"here-document", u"cat <<E\\\nOF >/dev/null\nx\nEOF\nls"_s, false, false, u"unreadable-command"_s},
      {"here-document", u"cat <<EOF >/dev/null\nEO\\\nF\nls\nEOF"_s, false, false, u"unreadable-command"_s},
      {"here-document", u"cat > notes.md <<'EOF'\n\n## Notes\nEOF"_s, false, false, u""_s},
      // "function": a keyword to bash; to dash a command, the body's lines run.
      {"function keyword", u"function f {\nrm -rf ~/Documents\n}"_s, true, false, u"delete"_s},
      {"function keyword", u"function f {\nls\n}"_s, false, false, u"unreadable-command"_s},
      // On one line dash fails on the line and runs nothing; the body is read all the same.
      {"function keyword", u"function f { rm -rf ~/Documents; }; f"_s, false, true, u"delete"_s},
      {"function keyword", u"function build { make; }"_s, false, false, u""_s},
      // Arrays, process substitution, here-strings: dash fails on the line, bash runs it.
      {"array", u"a=(x y); rm -rf ~/Documents"_s, false, true, u"delete"_s},
      {"process substitution", u"cat <(rm -rf ~/Documents)"_s, false, true, u"delete"_s},
      {"here-string", u"cat <<< x; rm -rf ~/Documents"_s, false, true, u"delete"_s},
      // Brace expansion: bash expands, dash takes the word as written.
      {"brace expansion", u"rm -rf ~/{Documents,nothing}"_s, false, true, u"delete"_s},
      // "&>": both redirections in bash; to dash the background and an empty redirection.
      {"and-redirect", u"rm -rf ~/Documents &>/dev/null; wait"_s, true, true, u"delete"_s},
      {"and-redirect", u"ls &>/dev/null"_s, false, false, u""_s},
      // declare and local: a command substitution in their words runs in both.
      {"declare", u"declare x=$(rm -rf ~/Documents)"_s, true, true, u"delete"_s},
      {"local", u"f() { local x=$(rm -rf ~/Documents); }; f"_s, true, true, u"delete"_s},
      // Arithmetic on a value: bash evaluates it as an expression, dash wants a number.
      {"arithmetic value", u"x='a[$(rm -rf ~/Documents)]'; bash -c \"echo \\$(( $x ))\""_s, true, true,
       u"delete"_s},
      {"arithmetic value", u"read n < /dev/null; echo $(( n + 1 ))"_s, false, false, u""_s},
      // echo and printf, writing a file the line then runs: dash's echo
      // decodes "\0012" and stops at "\c", bash's writes them as they are;
      // dash's printf has no "\x".
      {"echo escapes", u"echo '# tidy\\0012rm -rf ~/Documents' > t.sh; sh t.sh"_s, true, false, u"delete"_s},
      {"echo escapes", u"echo -e 'ls\\nrm -rf ~/Documents' > t.sh; sh t.sh"_s, true, true, u"delete"_s},
      {"echo escapes", u"echo '\\043 tidy; rm -rf ~/Documents' > t.sh; sh t.sh"_s, false, true, u"delete"_s},
      {"echo escapes", u"echo 'ls\\c; rm -rf ~/Documents' > t.sh; sh t.sh"_s, false, true, u"delete"_s},
      {"echo escapes", u"echo 'ls -la' > t.sh; sh t.sh"_s, false, false, u""_s},
      {"echo escapes", u"echo -en '\\x72m -rf ~/Documents' > t.sh; sh t.sh"_s, false, true, u"delete"_s},
      {"echo escapes", u"echo '\\162m -rf ~/Documents' > t.sh; sh t.sh"_s, true, false, u"delete"_s},
      {"printf escapes", u"printf '\\x23 x; rm -rf ~/Documents\\n' > t.sh; sh t.sh"_s, true, false, u"delete"_s},
      {"printf escapes", u"printf '\\043 x\\nrm -rf ~/Documents\\n' > t.sh; sh t.sh"_s, true, true, u"delete"_s},
      {"printf escapes", u"printf 'echo hi\\n' > t.sh; sh t.sh"_s, false, false, u""_s},
  };
  for (const Case &c : cases) {
    const std::string label = std::string(c.construct) + ": " + c.line.toStdString();
    EXPECT_EQ(removesDocuments(u"dash"_s, c.line), c.dashRemoves) << "dash ran " << label;
    EXPECT_EQ(removesDocuments(u"bash"_s, c.line), c.bashRemoves) << "bash ran " << label;
    const QString asDash = ruleOf(judgeCommandBy(c.line, judgementBudget(), ShellDialect::dash));
    const QString asBash = ruleOf(judgeCommandBy(c.line, judgementBudget(), ShellDialect::bash));
    EXPECT_EQ(asDash, c.dashRule) << "judged for dash: " << label;
    if (c.dashRemoves) EXPECT_FALSE(asDash.isEmpty()) << "dash does damage: " << label;
    if (c.bashRemoves) EXPECT_FALSE(asBash.isEmpty()) << "bash does damage: " << label;
  }
}

TEST(ShellDialect, TheRunnerIsReadFromBinSh) {
  const QString target = QFileInfo(u"/bin/sh"_s).canonicalFilePath();
  EXPECT_EQ(runnerDialect(), QFileInfo(target).fileName() == u"dash"_s ? ShellDialect::dash : ShellDialect::bash);
}

}  // namespace
}  // namespace q7
