#pragma once
// A command line read the way a POSIX shell (bash, dash) will run it, for
// the danger judge. The line is parsed by tree-sitter's bash grammar and
// the tree walked: every simple command wherever it stands (pipelines,
// lists, subshells, groups, functions, if/for/case, command and process
// substitutions, arithmetic), with quotes and backslashes taken out of its
// words, the assignments and redirections around it set aside, the
// programs that only run another command (sudo, env, xargs, setsid, eval,
// bash -c…) replaced by that command, text handed to a shell or another
// interpreter (here-documents, here-strings, "-c" lines, option values)
// read in its own language, and each program's options read as that
// program reads them (command_spelling). It checks nothing itself; its
// answer is text for the judge's rules and the facts no rule can see.
//
// The grammar is bash's; the line is run by /bin/sh (runnerDialect: dash on
// Debian). Where the two read a construct apart the line is spelled for the
// grammar as dash reads it ("$'…'" and "$\"…\"" are "$" and a quoted word,
// "[[" a command, "((" two subshells) and read again, or it asks (the
// "function" keyword, a here-document delimiter or body line continued by
// a backslash-newline). Lines handed to "bash -c", a bash here-document or
// any shell not known are read as bash; "sh -c" as the runner. Arithmetic
// asks only where bash evaluates it and the line set the name from outside
// text (read, a command's output, a file): a name from the environment is
// the user's own, and dash takes a value as a number or fails. Files the
// line writes are read where a program of the table's file column
// (program_table::FileRunner) runs them.
//
// Files: what a reading tells the judge (shell_facts), the tree's helpers
// (shell_tree), what it knows of files and variables (shell_files), the dash
// spelling and the here-documents as both shells read them (shell_dialect),
// where bash evaluates arithmetic (shell_arithmetic), a command as the reading
// holds it (shell_command), program text read in its language
// (shell_program_text), backslash escapes as each shell decodes them in "$'…'",
// echo and printf (shell_escapes), files written on the line and then run
// (shell_run_files), what a program reads as its program (shell_program_input),
// functions that multiply (shell_fork_bomb), and the reader itself: one
// class (shell_reader.h) whose walk, words, values, redirections and settling
// are defined in shell_reading.cpp and shell_reading_*.cpp. Each part includes
// only those listed before it; the reader, which includes them all, is reached
// back through shell_command::LineReader.
//
// Pure and bounded: a line of more than 65,535 characters is not parsed
// (tree-sitter 0.20 mishandles a node of 2^16 children), nor one whose
// lines after a "<<" are long together (the grammar's here-document
// scanner is quadratic in a line's length, out of the parse budget's
// reach; a line of at most 4 KiB always fits), nor are lines
// re-read past a depth or a total size, and beyond its first 2 KiB of short
// lines (read whole, so an everyday verdict depends on no machine) the
// reading, parses, walk and settling, stops once it has used 40 ms of the
// thread's CPU time (that many times more in a slower build, `kBuildCost`);
// each of these gives `unreadable`.
// Every walk over a tree is linear in its size: what a node needs to know
// of the nodes around it (inside "[[ ]]", a command's own assignment) is
// carried down the walk, never looked up through the parents. On top, the
// caller's budget (judgement_budget.h) covers the whole reading, parse, walk
// and settling.
//
// The danger judge (`core/code/danger_judge`) reads a command line with
// `core/code/shell_reading`: tree-sitter (Debian `libtree-sitter-dev`, language
// ABI 13–14) with the bash grammar's generated C parser from npm
// (`tree-sitter-bash` 0.23.3, ABI 14), pinned by
// `third_party/tree-sitter-bash/package-lock.json`, installed by
// `scripts/setup` (`npm ci --ignore-scripts`: only `src/parser.c` and
// `src/scanner.c` are used) and compiled by CMake into `q7bashgrammar`, always
// optimised; configuring fails with "run scripts/setup first" when the package
// is missing. No grammar or runtime source is in the tree.
//
// The reading walks the tree iteratively: every `command` node wherever it
// stands (pipelines, lists, subshells, groups, functions, if/for/case, `!`,
// command and process substitutions, arithmetic) is a command of its own; its
// words lose their quotes and backslashes (`$'…'` decoded, `${X:-default}` read
// as its default, a substitution inside a word left as a mark "$(…)", so no
// text is repeated per level), assignments stand aside and redirections follow
// it (those after a list belong to its last command, as bash applies them;
// block devices are spelled "/dev/disk/…"). A pipeline is also given whole, a
// command that runs its standard input as a program standing as "sh". Openers
// (sudo, doas, env, nohup, time, nice, timeout, command, exec, busybox,
// builtin, xargs, setsid, stdbuf, ionice, chroot, runuser, su, pkexec, eval,
// watch, flock, strace, nsenter, unshare, run0, taskset, chrt, fakeroot,
// systemd-run, screen, unbuffer, parallel, script, sg, xvfb-run,
// dbus-run-session, numactl, prlimit, setpriv, cgexec, ltrace, valgrind,
// firejail, catchsegv, nocache, systemd-inhibit, toybox, eatmydata, chronic,
// ifne, torsocks, proxychains, faketime, tsp, sshpass, dbus-launch,
// systemd-cat, setarch, bwrap, flatpak-spawn, the GPU and limit runners, sem
// and tmux's command-taking subcommands) are read with their options, case as
// written, and replaced by what they run; some only after a subcommand ("uv
// run", "poetry run", "conda run", "npm exec", "npx", "pnpm dlx", "docker
// run/exec" after the image, "perf stat") or a switch ("xterm -e", "kubectl
// exec … --", "nix develop -c"); "screen -X stuff" and "parallel :::" give
// lines; the lines that bash -c, eval, su -c, env -S, trap, cmd /c and pwsh -c
// run are parsed again. Text handed to a shell or an interpreter (a
// here-document, a here-string, `source`/`.` of standard input, `make -f -`,
// `python3 -`, `node`, `at`) is read in its language when literal: shell text
// as a line, a makefile's recipes as lines, Python/JS/Perl/Ruby/ PHP as a
// script for `judgeScript`; when only known at run time (`<( )`, an expanding
// here-string, `xargs … sh -c {}`, `xargs sudo`, find's `-exec {}`) the reading
// says "unknownCommand". A here-document fed to anything else is data. An alias
// set on the line and used, and a command word only known after expansion, also
// give "unknownCommand"; functions that call themselves (directly or through
// each other) twice, once at the same time, and a loop that never ends ("while
// :", "until false", "for ((;;))") starting a job in the background, give
// "forkBomb".
//
// Files and variables: a variable set on the line to a value it shows stands
// for that value where it is named again ("D=/dev/sda; dd of=$D"; 256 K
// characters in all): a literal, a value built from such values ("a=~;
// b=$a/.ssh"), arithmetic on known numbers ("-$((x))"), a `for` loop's words
// (several are shown joined, and run as no command), the words of `set --`
// as "$1"… and "$@", the fields `read` takes from a literal here-document or
// here-string, and "env NAME=value" into what env runs. Files written on the
// line are remembered by name with what was written when the line shows it
// (echo and printf without "%", decoded both as dash's and as bash's
// builtins decode them, cat or tee of a literal here-document or
// here-string, appends joined); any other writer (curl -o/-O, wget, cp, mv,
// dd of=, sed -i, a pipe into tee, and the files the program table's
// writers name by an option or an operand: "sort -o", "time -o", "uniq in
// out") leaves them "only known when run", those last shown to the rules as
// a redirection's target. After the walk, every file the line runs (a shell's or interpreter's
// operand, "source", a command word with a folder, "< file", "make" and "make
// -f", "at -f", "--rcfile", BASH_ENV=/ENV=) is read in its language when
// remembered, asks ("unknownCommand") when only known when run, and is left as
// the user's own file otherwise; a path only known when run, on a line that
// writes to such a path, also asks. What the line writes where others run it is
// read at once: shell startup files, git hooks, cron folders and ".envrc" as
// shell, desktop entries and units by their Exec lines, package.json's scripts,
// Python's setup.py/conftest.py/sitecustomize.py as Python; a write to
// /etc/passwd, shadow, group or sudoers is spelled "visudo …" and one to
// /proc/sysrq-trigger "reboot …". Variables whose value a program runs
// (PROMPT_COMMAND, PAGER, EDITOR, GIT_SSH_COMMAND, LESSOPEN, CC…) are read as
// lines, the prompts (PS0–PS4) as double-quoted words. A shell started without
// a command ("sudo -s", "su", "ssh host", "bash -s"), a "0<<<" the grammar
// takes for a word, "/dev/fd/N", and a shell inside ">( )" read their input as
// a shell reads it (the last asks). Interpreters of languages nobody here reads
// (expect/Tcl, Lua, R, Julia, Emacs Lisp, sed's "e", awk's system() of a built
// string, gdb's python) given code make the line "unreadable".
//
// Where the shell or a program evaluates text, the reading reads what it
// becomes, or asks. An unquoted here-document's body is expanded as the shell
// does (commands between backticks are read as lines, `\$`, `\\` and
// backslash-newline lose their backslash) before a shell or an interpreter
// reads it; a quoted body is literal; a tree whose body is not the text between
// the start line and the delimiter line ("sh <<'E'" then "\rm x", "cat <<A
// <<B", a delimiter ending at ";") makes the line "unreadable". Arithmetic
// (`$(( ))`, `(( ))`, the C-style for, `[[ a -eq b ]]`, an indexed array's
// subscript, a substring's offset, `let`, `declare -i`) evaluates a variable's
// value as an expression whose subscripts run commands: where bash
// evaluates it, a name the line set from outside text (`read`, `printf -v`,
// `mapfile`, `getopts`, a command's output, a file) asks, and a command's
// output there asks; a name set outside the line is the user's own and stays
// quiet, and dash never evaluates a value as an expression ("unknownCommand";
// test and `[` want numbers as written and do not evaluate). A variable's name handed to `read`, `printf -v`, `mapfile`,
// `declare`, `unset`, `test -v` or `[[ -v ]]`, the name `${!x}` or `declare -n`
// refers to, evaluates its subscript the same way. `hash -p` and a program
// copied or linked under a new name (cp, ln, install, mv) are read through to
// the program; `enable -f` asks; the words a grammar hangs on a redirection
// ("exec 2>/dev/null rm x") and on a here-document's start line are the
// command's; the words after `sh -c`'s line are its `$0`, `$1`, `$@`. A line of
// redirections alone is read as them, so its targets reach the path rules, and
// what it empties is a write. Globs in the words, in redirection targets and in
// find's -name/-path tests are matched, as the shell and find match them
// (bracket expressions whole, "[^x]" a set to dash), against one file of each
// the credential rule names (a match names that file for the rules) and the
// shell's startup files (a write there asks); a glob no regular expression
// reads asks, and more than 256 globs make the line "unreadable".

#include <QList>
#include <QString>
#include <QStringView>

#include "core/code/judgement_budget.h"

#include "core/code/shell_facts.h"

namespace q7 {

// How /bin/sh, which runs every command line here, reads a line: dash
// where it is dash (Debian), bash otherwise. Looked up once.
ShellDialect runnerDialect();

// Past `budget` the reading stops where it stands and the line is
// unreadable: one budget for everything a judgement reads. Unbounded, nothing
// is timed, the parse budget neither: the reading as it is, for tests.
// `runner` reads the line itself; a line it hands to another shell ("bash
// -c", a here-document to bash) is read as that shell reads it, and as bash
// where the shell is not known.
ShellReading readShellLine(QStringView text, const JudgementBudget &budget = JudgementBudget(),
                           ShellDialect runner = runnerDialect());

// Makes what this thread reads with, once for all its readings (its parser,
// and the grammar's table the first time in the process), so a budget
// started after it counts only the reading.
void prepareShellReading();

// For tests: the walk over the tree never ends by itself, as a reading
// with a fault would not; only the budget stops it.
void plantEndlessWalk(bool on);

// The characters that end a line of commands, as ECMAScript and Unicode
// count line breaks.
bool isCommandLineBreak(QChar c);

// For a program that only runs the command given to it ("sudo", "/usr/bin/
// env", "xargs", "eval"…), the index into args, the words after the
// program's name, of the first word of what it runs; -1 when it runs
// nothing it was given or `program` is no such program. Interpreters of a
// line (bash -c, cmd /c, pwsh -c) count as no such program: their text is
// the wrappers' business. Options are read as written, case and all:
// "sudo -P rm" keeps "-P", not "-p".
qsizetype openedCommandStart(QStringView program, const QList<QStringView> &args);

}  // namespace q7
