#include "core/code/shell_reading.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(ShellReading, Commands) {
  struct Case {
    QString line;
    QStringList commands;
  } cases[] = {
      {u""_s, {}},
      {u"  # only a note"_s, {}},
      {u"ls -la # and a note"_s, {u"ls -la"_s}},
      {u"a && b || c; d | e & f\ng"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s}},
      // Quotes and backslashes come out of the words.
      {u"'r'm \"-rf\" a\\ b"_s, {u"rm -rf a b"_s, u"rm -rf a\\ b"_s}},
      {u"echo \"it's \\\"x\\\"\""_s, {u"echo it's \"x\""_s, u"echo it's \\\"x\\\""_s}},
      {u"r\\\nm x"_s, {u"rm x"_s}},
      // Assignments and redirections stand aside; an fd number is no word.
      {u"A=1 B+=2 make 2>/dev/null >out"_s, {u"make 2> /dev/null > out"_s}},
      {u">log 2>&1 rm x"_s, {u"rm x > log 2>& 1"_s}},
      {u"x=1"_s, {}},
      // Openers give way to what they run.
      {u"sudo -u root -- nice -n 5 make"_s, {u"make"_s}},
      {u"command -v git"_s, {u"command -v git"_s}},
      {u"env"_s, {u"env"_s}},
      {u"bash -c 'ls; rm x' name"_s, {u"ls"_s, u"rm x"_s}},
      {u"cmd /c del C:\\temp\\x"_s, {u"del C:tempx"_s, u"del C:\\temp\\x"_s}},
      {u"powershell -NoProfile -Command Remove-Item x"_s, {u"Remove-Item x"_s}},
      // Nested commands come first, as the shell runs them.
      {u"echo $(date) `id -u` \"$(pwd)\""_s, {u"date"_s, u"id -u"_s, u"pwd"_s, u"echo $(date) `id -u` $(pwd)"_s}},
      {u"(cd a && make) | { read x; echo $x; }"_s,
       {u"cd a"_s, u"make"_s, u"read x"_s, u"echo $x"_s}},
      {u"find . -name x -exec rm {} \\; -execdir ls +"_s,
       {u"find . -name x -exec rm {} ; -execdir ls +"_s, u"find . -name x -exec rm {} \\; -execdir ls +"_s, u"rm {}"_s,
        u"ls"_s}},
      {u"echo $((1 + 2)); (( n++ ))"_s, {u"echo $((1 + 2))"_s}},
      {u"case $1 in a) make;; esac"_s, {u"make"_s}},
      // "$HOME/" opens a path in the home folder.
      {u"$HOME/bin/x \"${HOME}\"/y"_s, {u"~/bin/x ~/y"_s}},
      // An unfinished quote runs to the end.
      {u"echo 'a; rm x"_s, {u"echo a; rm x"_s}},
  };
  for (const auto &c : cases) EXPECT_EQ(readShellLine(c.line).commands, c.commands) << c.line.toStdString();
}

TEST(ShellReading, FactsNoTextShows) {
  struct Case {
    QString line;
    bool unknownCommand;
    bool forkBomb;
  } cases[] = {
      {u"ls $HOME ${PATH} $(pwd) `id` *.txt {a,b}"_s, false, false},
      {u"$x"_s, true, false},
      {u"\"${x}\" y"_s, true, false},
      {u"a$(echo b)"_s, true, false},
      {u"`echo rm` x"_s, true, false},
      {u"$'rm'"_s, true, false},
      {u"$\"rm\""_s, true, false},
      {u"/usr/bin/r* x"_s, true, false},
      {u"/bin/[r]m x"_s, true, false},
      {u"{rm,x}"_s, true, false},
      {u"{a..z}"_s, true, false},
      {u"[ -f x ]"_s, false, false},
      {u"$HOME/x ~/y ${HOME}/z \"$HOME/w\""_s, false, false},
      {u"$HOME"_s, true, false},
      {u"$HOMEDIR/x"_s, true, false},
      {u"nohup $1 &"_s, true, false},
      {u"echo $(echo $(echo $(ls)))"_s, false, false},
      {u"x() { x | x & }; x"_s, false, true},
      {u"x() ( x & x )"_s, false, true},
      {u"function y() { y|y; }"_s, false, true},
      {u"x() { x; x; }"_s, false, false},
      {u"x() { y | y & }"_s, false, false},
      {u"x() { ls; }; x | x"_s, false, false},
  };
  for (const auto &c : cases) {
    const ShellReading reading = readShellLine(c.line);
    EXPECT_EQ(reading.unknownCommand, c.unknownCommand) << c.line.toStdString();
    EXPECT_EQ(reading.forkBomb, c.forkBomb) << c.line.toStdString();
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
