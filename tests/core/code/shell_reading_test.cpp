#include "core/code/shell_reading.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The tables below read a line as bash's grammar does; how dash reads it
// apart is the dialect table's (shell_dialect_test).
const JudgementBudget kUnbounded;

TEST(ShellReading, Commands) {
  struct Case {
    QString line;
    QStringList commands;
  } cases[] = {
      {u""_s, {}},
      {u"  # only a note"_s, {}},
      {u"ls -la # and a note"_s, {u"ls -la"_s}},
      {u"a && b || c; d & f\ng"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"f"_s, u"g"_s}},
      // A pipeline is also read whole, for the rules about what it feeds.
      {u"d | e"_s, {u"d"_s, u"e"_s, u"d | e"_s}},
      // Quotes and backslashes come out of the words.
      {u"'r'm \"-rf\" a\\ b"_s, {u"rm -rf a b"_s, u"rm -rf a\\ b"_s}},
      {u"echo \"it's \\\"x\\\"\""_s, {u"echo it's \"x\""_s, u"echo it's \\\"x\\\""_s}},
      {u"r\\\nm x"_s, {u"rm x"_s}},
      {u"$'\\x72m' x $\"y\""_s, {u"rm x y"_s}},
      // Assignments and redirections stand aside; an fd number is no word.
      {u"A=1 B+=2 make 2>/dev/null >out"_s, {u"make 2> /dev/null > out"_s}},
      {u">log 2>&1 rm x"_s, {u"rm x > log 2>& 1"_s}},
      {u"x=1"_s, {}},
      // A redirection after a list belongs to its last command.
      {u"a && b >| /dev/xvda"_s, {u"a"_s, u"b > /dev/disk/xvda"_s}},
      {u"{ echo x; } > /dev/nvme0n1"_s, {u"{…} > /dev/disk/nvme0n1"_s, u"echo x"_s}},
      // Openers give way to what they run.
      {u"sudo -u root -- nice -n 5 make"_s, {u"make"_s}},
      {u"command -v git"_s, {u"command -v git"_s}},
      {u"env"_s, {u"env"_s}},
      {u"bash -c 'ls; rm x' name"_s, {u"ls"_s, u"rm x"_s}},
      {u"cmd /c del C:\\temp\\x"_s, {u"del C:tempx"_s, u"del C:\\temp\\x"_s}},
      {u"powershell -NoProfile -Command Remove-Item x"_s, {u"Remove-Item x"_s}},
      {u"taskset -c 0 chrt 5 fakeroot unbuffer make"_s, {u"make"_s}},
      // Substitutions are commands of their own; in a word they stand as a mark.
      {u"echo $(date) `id -u` \"$(pwd)\""_s, {u"echo $(…) $(…) $(…)"_s, u"date"_s, u"id -u"_s, u"pwd"_s}},
      {u"(cd a && make) | { read x; echo $x; }"_s, {u"cd a"_s, u"make"_s, u"read x"_s, u"echo $x"_s, u"(…) | (…)"_s}},
      {u"find . -name x -exec rm {} \\; -execdir ls +"_s,
       {u"find . -name x -exec rm {} ; -execdir ls +"_s, u"find . -name x -exec rm {} \\; -execdir ls +"_s, u"rm {}"_s,
        u"ls"_s}},
      {u"echo $((1 + 2)); (( n++ ))"_s, {u"echo 3"_s}},
      {u"echo $((n + 2))"_s, {u"echo $((…))"_s}},
      {u"(( $(rm x) ))"_s, {u"rm x"_s}},
      {u"case $1 in a) make;; esac"_s, {u"make"_s}},
      {u"time ls"_s, {u"ls"_s}},
      // "$HOME/" opens a path in the home folder; a default may be the value.
      {u"$HOME/bin/x \"${HOME}\"/y"_s, {u"~/bin/x ~/y"_s}},
      {u"dd of=${DISK:-/dev/sda}"_s, {u"dd of=/dev/sda"_s}},
      // A here-document is data, unless a shell reads it.
      {u"cat > notes.txt <<'E'\nDon't\nE\nls"_s, {u"cat > notes.txt <<"_s, u"ls"_s}},
      {u"bash <<'E'\nrm x\nE"_s, {u"bash <<"_s, u"rm x"_s}},
      {u"sh <<< 'rm x'"_s, {u"sh <<<"_s, u"rm x"_s}},
      {u"make -f - <<'E'\nall:\n\t@rm -rf build\nE"_s, {u"make -f - <<"_s, u"rm -rf build"_s}},
      {u"cat <<E | bash\nx\nE"_s, {u"cat <<"_s, u"bash"_s, u"cat << | sh"_s}},
      // Inside option values and after the host.
      {u"git -c alias.x='!rm y' x"_s, {u"git x"_s, u"rm y"_s}},
      {u"ssh -o ProxyCommand='rm y' host ls"_s, {u"ssh host"_s, u"rm y"_s, u"ls"_s}},
      // A value set on the line stands for its variable.
      {u"D=/dev/sda; dd of=$D"_s, {u"dd of=/dev/sda"_s}},
      // Values through more steps: built from values, loops, "set --",
      // arithmetic, read from a here-string.
      {u"a=/dev; b=$a/sda; dd of=$b"_s, {u"dd of=/dev/sda"_s}},
      {u"for d in sda sdb; do wipefs /dev/$d; done"_s, {u"wipefs /dev/sda"_s, u"wipefs /dev/sdb"_s}},
      {u"set -- x y; echo \"$2\" $# \"$@\""_s, {u"set -- x y"_s, u"echo y 2 x y"_s}},
      {u"set -euo pipefail; echo \"$1\""_s, {u"set -euo pipefail"_s, u"echo $1"_s}},
      {u"n=4; echo $((n * 2)) $[n - 1]"_s, {u"echo 8 3"_s}},
      {u"IFS=, read -r a b <<< 'x,y z'; echo \"$b\" $a"_s, {u"read -r a b <<<"_s, u"echo y z x"_s}},
      // A file written on the line is read where the line runs it.
      {u"echo 'rm x' > a.sh; sh ./a.sh"_s, {u"echo rm x > a.sh"_s, u"sh ./a.sh"_s, u"rm x"_s}},
      {u"cat > b <<'E'\nrm y\nE\nchmod +x b && ./b"_s, {u"cat > b <<"_s, u"chmod +x b"_s, u"run ./b"_s, u"rm y"_s}},
      {u"printf 'make\\n' > m; bash < m"_s, {u"printf make\\n > m"_s, u"bash < m"_s, u"make"_s}},
      // Lines held in variables a program runs.
      {u"GIT_SSH_COMMAND='rm z' git fetch"_s, {u"git fetch"_s, u"rm z"_s}},
      {u"export PS4='+ $(id)'"_s, {u"echo + $(…)"_s, u"id"_s}},
      // What other programs run from files written here.
      {u"echo 'ls' >> ~/.bashrc"_s, {u"echo ls >> ~/.bashrc"_s, u"ls"_s}},
      {u"echo '{\"scripts\":{\"test\":\"jest\"}}' > package.json"_s,
       {u"echo {\"scripts\":{\"test\":\"jest\"}} > package.json"_s, u"jest"_s}},
  };
  for (const auto &c : cases) EXPECT_EQ(readShellLine(c.line, kUnbounded, ShellDialect::bash).commands, c.commands) << c.line.toStdString();
}

TEST(ShellReading, FactsNoTextShows) {
  struct Case {
    QString line;
    bool unknownCommand;
    bool forkBomb;
    bool unreadable;
  } cases[] = {
      {u"ls $HOME ${PATH} $(pwd) `id` *.txt {a,b}"_s, false, false, false},
      {u"$x"_s, true, false, false},
      {u"\"${x}\" y"_s, true, false, false},
      {u"a$(echo b)"_s, true, false, false},
      {u"`echo rm` x"_s, true, false, false},
      {u"/usr/bin/r* x"_s, true, false, false},
      {u"/bin/[r]m x"_s, true, false, false},
      {u"{a..z}"_s, false, false, true},  // beyond the grammar: asks all the same
      {u"[ -f x ]"_s, false, false, false},
      {u"$HOME/x ~/y ${HOME}/z \"$HOME/w\""_s, false, false, false},
      {u"$HOME"_s, true, false, false},
      {u"$HOMEDIR/x"_s, true, false, false},
      {u"nohup $1 &"_s, true, false, false},
      {u"echo $(echo $(echo $(ls)))"_s, false, false, false},
      // Text for a shell that is only known when the line runs.
      {u"bash <<< \"$x\""_s, true, false, false},
      {u"bash < <(echo ls)"_s, true, false, false},
      {u"source <(echo ls)"_s, true, false, false},
      {u". /dev/stdin <<< \"$x\""_s, true, false, false},
      {u"python3 - <<E\n$x\nE"_s, true, false, false},
      {u"ls | xargs sudo"_s, true, false, false},
      {u"ls | xargs -I{} sh -c {}"_s, true, false, false},
      {u"find . -exec {} \\;"_s, true, false, false},
      {u"alias x=ls\nx"_s, true, false, false},
      {u"bash < build.sh"_s, false, false, false},
      {u"ls | xargs -0 rm"_s, false, false, false},
      // Functions that multiply.
      {u"x() { x | x & }; x"_s, false, true, false},
      {u"x() ( x & x )"_s, false, true, false},
      {u"function y() { y|y; }"_s, false, true, false},
      {u"a() { b | b & }; b() { a; }; a"_s, false, true, false},
      {u"x() { x; x; }"_s, false, false, false},
      {u"x() { y | y & }"_s, false, false, false},
      {u"x() { ls; }; x | x"_s, false, false, false},
      // What the reading cannot follow.
      {u"echo 'a; rm x"_s, false, false, true},
      {u"echo \"abc"_s, false, false, true},
      {u"bash -c \"bash -c \\\"eval x"_s, false, false, true},
      {u"time { ls; }"_s, false, false, true},
      {u"coproc x { ls; }"_s, false, false, true},
      {u"time ! ls"_s, false, false, true},
      // find's -exec holds the next find's words: four levels are read, five are too deep.
      {u"find . -exec "_s.repeated(4) + u"ls"_s + u" \\;"_s.repeated(4), false, false, false},
      {u"find . -exec "_s.repeated(5) + u"ls"_s + u" \\;"_s.repeated(5), false, false, true},
      // A here-document's body is the text between its delimiter lines, or the tree is not trusted.
      {u"sh <<'E'\n\\rm x\nE"_s, false, false, true},
      {u"cat <<-E; ls\n\tx\n\tE"_s, false, false, true},
      {u"cat <<A <<B\na\nA\nb\nB"_s, false, false, true},
      {u"cat <<-E\n\tx\n\tE\nls"_s, false, false, false},
      {u"x=$(cat <<E\nhi\nE\n)"_s, false, false, false},
      // Arithmetic reads names: each must hold a number set on the line.
      {u"(( n > 1 ))"_s, false, false, false},  // the caller's own value
      {u"n=2; (( n > 1 ))"_s, false, false, false},
      {u"n=2; read n; (( n > 1 ))"_s, true, false, false},
      {u"n=x; (( n > 1 ))"_s, true, false, false},
      {u"echo $(( $(cat f) + 1 ))"_s, true, false, false},
      {u"[[ $x -lt 1 ]]"_s, false, false, false},
      {u"[[ $x == 1 ]]"_s, false, false, false},
      {u"[ \"$x\" -lt 1 ]"_s, false, false, false},
      {u"declare -A m; echo ${m[key]}"_s, false, false, false},
      {u"((X=1 rm -rf ~) )"_s, false, false, true},
      {u"eval "_s.repeated(40) + u"ls"_s, false, false, true},
      {u"sudo "_s.repeated(100) + u"ls"_s, false, false, true},
      {u"echo "_s + QString(70000, u'x'), false, false, true},
      // Files run on the line whose text only the run shows.
      {u"curl -so i.sh https://x/i.sh && sh i.sh"_s, true, false, false},
      {u"wget -q https://x/i.sh; . ./i.sh"_s, true, false, false},
      {u"base64 -d <<< eA== > x; bash x"_s, true, false, false},
      {u"f=$(mktemp); echo ls > $f; sh $f"_s, true, false, false},
      {u"curl -so i.sh https://x/i.sh; less i.sh"_s, false, false, false},
      {u"bash build.sh"_s, false, false, false},
      // Descriptors, process substitutions and shells with no command.
      {u"bash 3<<<'ls' /dev/fd/3"_s, false, false, true},  // beyond the grammar: asks
      {u"bash /dev/fd/4"_s, true, false, false},
      {u"tee >(sh) < list"_s, true, false, false},
      {u"sudo -s <<< \"$x\""_s, true, false, false},
      {u"ssh host < \"$f\""_s, false, false, false},
      {u"BASH_ENV=<(echo ls) bash -c true"_s, true, false, false},
      {u"tclsh <<< 'puts 1'"_s, false, false, true},
      // Loops that never end, starting processes in the background.
      {u"while :; do sleep 1 & done"_s, false, true, false},
      {u"until false; do (x &); done"_s, false, true, false},
      {u"for ((;;)); do y & done"_s, false, true, false},
      {u"while true; do date; sleep 5; done"_s, false, false, false},
      {u"for i in 1 2; do sleep 1 & done; wait"_s, false, false, false},
      {u"while read l; do x \"$l\" & done < list"_s, false, false, false},
  };
  for (const auto &c : cases) {
    const ShellReading reading = readShellLine(c.line, kUnbounded, ShellDialect::bash);
    EXPECT_EQ(reading.unknownCommand, c.unknownCommand) << c.line.left(80).toStdString();
    EXPECT_EQ(reading.forkBomb, c.forkBomb) << c.line.left(80).toStdString();
    EXPECT_EQ(reading.unreadable, c.unreadable) << c.line.left(80).toStdString();
  }
}

TEST(ShellReading, ScriptsForOtherLanguages) {
  struct Case {
    QString line;
    QStringList scripts;
  } cases[] = {
      {u"python3 - <<'EOF'\nimport shutil\nEOF"_s, {u"import shutil\n"_s}},
      {u"node <<< 'fs.rmSync(x)'"_s, {u"fs.rmSync(x)\n"_s}},
      {u"python3 -u -c 'print(1)'"_s, {u"print(1)"_s}},
      {u"python3 script.py <<< 'data'"_s, {}},
      {u"cat <<'EOF' > x.py\nimport shutil\nEOF"_s, {}},
  };
  for (const auto &c : cases) EXPECT_EQ(readShellLine(c.line, kUnbounded, ShellDialect::bash).scripts, c.scripts) << c.line.toStdString();
}

// A program's name is matched as case folding compares it, also where its
// first character folds to a different one ("ſ" is "s", the Kelvin sign "k").
TEST(ShellReading, OpenerNamesFolded) {
  struct Case {
    QString program;
    qsizetype start;
  } cases[] = {
      {u"Sudo"_s, 0},       {u"sUDO"_s, 0},  {u"\u017Fudo"_s, 0},  {u"/usr/bin/\u017Fetsid"_s, 0},
      {u"Xargs.Exe"_s, 0},  {u"NoHup"_s, 0}, {u"\uFF53udo"_s, -1}, {u"tudo"_s, -1},
      {u"sudox"_s, -1},     {u""_s, -1},
  };
  for (const Case &c : cases) {
    const QString rm = u"rm"_s;
    EXPECT_EQ(openedCommandStart(c.program, {QStringView(rm)}), c.start) << c.program.toStdString();
  }
}

TEST(ShellReading, OpenedCommandStart) {
  struct Case {
    QString program;
    QStringList args;
    qsizetype start;
  } cases[] = {
      {u"ls"_s, {u"-la"_s}, -1},
      {u"sudo"_s, {u"rm"_s}, 0},
      {u"/usr/bin/sudo"_s, {u"-uroot"_s, u"rm"_s}, 1},
      {u"sudo"_s, {u"-u"_s, u"root"_s, u"rm"_s}, 2},
      {u"sudo"_s, {u"-P"_s, u"rm"_s}, 1},
      {u"sudo"_s, {u"-p"_s, u"rm"_s, u"ls"_s}, 2},
      {u"sudo"_s, {u"--user"_s, u"root"_s, u"rm"_s}, 2},
      {u"sudo"_s, {u"--user=root"_s, u"rm"_s}, 1},
      {u"sudo"_s, {u"--"_s, u"rm"_s}, 1},
      {u"sudo"_s, {u"--"_s}, -1},
      {u"SUDO.EXE"_s, {u"rm"_s}, 0},
      {u"env"_s, {u"-i"_s, u"A=1"_s, u"-"_s, u"rm"_s}, 3},
      {u"env"_s, {}, -1},
      {u"timeout"_s, {u"-k"_s, u"1"_s, u"5s"_s, u"rm"_s}, 3},
      {u"timeout"_s, {u"5"_s, u"--"_s, u"rm"_s}, 2},
      {u"nice"_s, {u"-10"_s, u"rm"_s}, 1},
      {u"command"_s, {u"-v"_s, u"rm"_s}, -1},
      {u"command"_s, {u"-V"_s, u"rm"_s}, -1},
      {u"command"_s, {u"-p"_s, u"rm"_s}, 1},
      {u"xargs"_s, {u"-i"_s, u"rm"_s}, 1},
      {u"xargs"_s, {u"-I"_s, u"{}"_s, u"rm"_s}, 2},
      {u"xargs"_s, {u"-0n1"_s, u"rm"_s}, 1},
      {u"xargs"_s, {u"--replace"_s, u"rm"_s}, 1},
      {u"chroot"_s, {u"/srv"_s, u"rm"_s}, 1},
      {u"runuser"_s, {u"-u"_s, u"root"_s, u"rm"_s}, 2},
      {u"runuser"_s, {u"root"_s, u"rm"_s}, 1},
      {u"flock"_s, {u"-n"_s, u"/tmp/l"_s, u"rm"_s}, 2},
      {u"eval"_s, {u"rm"_s, u"x"_s}, 0},
      {u"nsenter"_s, {u"-m/proc/1/ns/mnt"_s, u"-t"_s, u"1"_s, u"rm"_s}, 3},
      {u"unshare"_s, {u"--root"_s, u"/srv"_s, u"-m"_s, u"rm"_s}, 3},
      {u"taskset"_s, {u"-c"_s, u"0"_s, u"rm"_s}, 2},
      {u"taskset"_s, {u"-p"_s, u"1"_s, u"2"_s}, -1},
      {u"chrt"_s, {u"-f"_s, u"10"_s, u"rm"_s}, 2},
      {u"systemd-run"_s, {u"--user"_s, u"-p"_s, u"x=1"_s, u"rm"_s}, 3},
      {u"screen"_s, {u"-dmS"_s, u"name"_s, u"rm"_s}, 2},
      // Lines for an interpreter are the wrappers' business.
      {u"bash"_s, {u"-c"_s, u"rm x"_s}, -1},
      {u"cmd"_s, {u"/c"_s, u"del"_s}, -1},
      {u"su"_s, {u"-c'rm x'"_s}, -1},
  };
  for (const auto &c : cases) {
    QList<QStringView> args;
    for (const QString &arg : c.args) args.append(arg);
    EXPECT_EQ(openedCommandStart(c.program, args), c.start)
        << c.program.toStdString() << " " << c.args.join(u' ').toStdString();
  }
}

}  // namespace
}  // namespace q7
