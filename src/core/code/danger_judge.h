#pragma once
// The danger judge: reads a command line, or the source of a script, that the
// model wants to run and names the first risky thing it does (deleting files,
// formatting disks, changing the registry, killing processes, running
// downloaded code, reading credentials…). It blocks nothing; the command and
// code tools turn a verdict's reason into their approval reason.
//
// Pure and fast: it runs on every command the model sends, on the tools'
// judgement worker (judgement_worker.h), never on the window's thread, and
// every judgement ends within one budget for all it reads and matches. The rules are
// ECMAScript patterns, compiled once (and once more for each thread that
// judges, for the quick search), matched against lower-cased text: every
// command and pipeline the shell will run as shell_reading reads them, so
// "'r'm", "sudo -uroot rm" and "$(rm x)" show the rm, and for a script or a
// short line the grammar cannot read, the text itself and its segments.
//
// Where each piece lives: `shell_reading` walks the tree and tracks what the
// line sets and writes; what the known programs run is in one place, the
// program table (`program_table`: the openers with their option letters,
// subcommands and switches, the shells and their option letters, the
// wrappers `normalizeCommand` strips ("cmd /c", "powershell -command",
// "bash -c"…), ssh's value letters, the interpreters' code options, and the
// file column: the programs that run a file or option named on the line),
// read by the reading, the spelling and `normalizeCommand`; a program
// outside the table is judged by its name; `shell_files` holds what the
// reading knows of files and variables (the variables a program runs, the files
// other programs run later, downloads and copies, the credential and startup
// files a glob may reach; the credential rule's pattern is built from the same
// table as its glob samples, `credentialMarks`, so the two cannot drift);
// `command_spelling` dispatches to its families: `command_spelling_git`,
// `command_spelling_devices` (disks, storage, services, firewalls, remote
// stores) and `command_spelling_lines` (awk, sed, editors and debuggers, tar,
// npm, fd/rg/hyperfine/pee).
//
// Fails closed, and bounded: a parse with an error or a missing node, a form
// the grammar reads as words ("time { …; }", "time !", "coproc"), re-reading
// deeper than 16 or beyond 256 K characters in all, more than 64 openers, a
// line over 65,535 characters (tree-sitter 0.20 corrupts its heap on a node of
// 2^16 children) or 40 ms of the judging thread's CPU time (`kBuildCost`
// times that in a slower build) spent reading past the first short lines (the
// grammar's error recovery is superlinear on
// some inputs; the first 2 KiB of lines of at most 1 KiB are read without it,
// so an everyday command's verdict does not depend on the machine's speed
// either) give "unreadable", and the verdict
// "unreadable-command" ("看不懂这行命令的写法，不敢直接跑") after the rules and the fork bomb;
// the commands the reading did read are judged as always, and an unreadable
// line of at most 4,096 UTF-16 units (`kLongestTextRead`) is also judged as
// text (whole, and its segments split at ; & | and lines, unwrapped by
// `normalizeCommand`/`commandSegments`) for a more specific reason, as a cmd or
// PowerShell line needs; a longer unreadable line is not judged as text at all.
// A text over 256 KiB asks without being read. On top of these, one budget
// (`judgement_budget.h`) covers the whole judgement, parse, walk, settling and
// rules: `kJudgementWork` of the judging thread's CPU time, so the verdict
// does not depend on the machine's load, and a wall-clock backstop ten times
// as long (`kJudgementBackstop`) for a thread the machine starves; a line not
// judged within it is "unreadable-command", asked and never run unjudged.
//
// The rules see every command and pipeline as read, lower-cased with the
// Windows folder folded to "<win>"; a command with backslashes is also seen
// with them kept, as cmd reads a folder path. When no rule fires: the fork
// bomb, then the scripts handed to interpreters, then "unreadable-command",
// then "unknown-command". A script (`judgeScript`) is read only as text: the
// command rules over it and its segments, then the script rules; never as shell
// ("format(3.14159, \".2f\")" and "halt(1)" are no commands). "secret-tool
// lookup" and the credential files (~/.git-credentials, ~/.netrc, ~/.pgpass,
// ~/.kube/config, ~/.docker/config.json, shell and REPL histories, /etc/shadow,
// ~/.gnupg, ~/.password-store, keyrings, gh's hosts.yml, ~/.pypirc,
// cargo/gem/terraform credentials, ~/.vault-token, Firefox's logins.json and
// key4.db, gcloud and Azure folders), "gpg --export-secret-keys" and the
// environment piped to a network program count as credential reads.
//
// How the rules are searched, fast enough for every command: each rule carries
// its clues (`requiredTexts` of its pattern: texts one of which every match
// holds, read from the pattern's plain characters and the groups it cannot
// skip; none when an alternative needs no text), and a text holding none of a
// rule's clues is not searched for it (a command's few short texts are scanned
// once for every rule's clues, a script's text for one rule's at a time, in the
// rules' order). The rules are compiled a second time for each thread as
// `LineMatcher`s (`core/util/line_matcher`: the same translation, straight on
// PCRE2 with one match block) for texts of up to 1,024 characters; a longer
// text, one with a lone surrogate, or a search that gives up at the matcher's
// lower limit goes to the rule's `EcmaRegex`, so every answer is the one it
// gives. The reading keeps one tree-sitter parser and one tree cursor a thread,
// parses each line once, checks here-documents only on a line with "<<",
// interprets glob patterns (matched a few dozen times, never worth compiling to
// machine code), and names programs (`programName`, asked several times of each
// command word) without a regular expression, the last answer kept for the same
// word. It hands tree-sitter the grammar through `core/code/bash_grammar`: a
// copy of the generated language whose parse table has every state's row
// spelled out (4.3 MB, built on the first judgement), since the runtime
// searches the generated compact rows symbol by symbol and error recovery (a
// PowerShell or cmd line) asks every symbol in every state it reaches; the
// answers are the generated table's, which a test checks state by state.
// Openers are looked up among those of the word's first character, folded as
// the case-insensitive comparison folds it.
//
// Invariants: fails closed (what it cannot read asks, never passes); bounded in
// time and memory on any input (a text over 256 KiB is not read; the parse has
// a timeout; every re-reading has a depth and a size); pure, so it is tested as
// a table of lines and verdicts; the quick search answers exactly what the
// rule's `EcmaRegex` answers.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <vector>

#include "core/code/danger_verdict.h"
#include "core/code/judgement_budget.h"
#include "core/code/shell_reading.h"
#include "core/util/regex.h"

namespace q7 {

// The judging thread's CPU time: far more than any everyday line needs,
// short enough that a hostile one is asked about before the user wonders.
constexpr std::chrono::milliseconds kJudgementWork{2000};
// Wall time, for a judging thread the machine starves of the CPU.
constexpr std::chrono::seconds kJudgementBackstop{20};
// A judgement's budget from now, on the calling thread. What the thread
// makes once for all its judgements (its parser, the grammar's table, the
// rules' matchers) is made first and not counted.
JudgementBudget judgementBudget();

struct DangerRule {
  QString id;
  EcmaRegex pattern;
  QString reason;
  // Texts one of which every match of the pattern contains (requiredTexts),
  // so a text holding none of them is cleared without a search; empty when
  // the pattern names none.
  QStringList clues;
};

// For an ECMAScript pattern without flags: texts one of which every match
// contains, read from what each top-level alternative must match as
// written (plain characters, and groups that are not optional, in turn
// read the same way). Empty when some alternative needs no such text.
QStringList requiredTexts(QStringView pattern);

// The canonical form of a command: lower-cased, line continuations joined,
// wrappers such as "cmd /c", "powershell -command", "bash -c", "sudo" (the
// program table's openers and interpreters of a line, with their options)
// and enclosing double quotes removed, programs that run the rest of the line
// (env, nohup, timeout, xargs…) removed with their options, read before
// the lower-casing ("sudo -P rm" is not "sudo -p rm"), the forms of the
// Windows folder written as "<win>", white space collapsed and trimmed.
QString normalizeCommand(QStringView text);

// The pieces of a command: its lines, each split between "&&", "||", ";",
// "|" and "&", every piece normalised and unwrapped like a whole command, so
// "x && sudo rm y" gives "rm y". Empty pieces are dropped.
QStringList commandSegments(QStringView text);

// The first of the command rules (in their order) that matches the whole
// normalised command, any of its segments or any command the shell will run.
// When none does, what no text shows: "fork-bomb" for a function that
// multiplies itself, "unknown-command" for a command word only the shell's
// expansion makes known ("$x", "$(echo rm)").
// Within judgementBudget() from the call: a line not judged within it is
// "unreadable-command" (asked, never run unjudged).
DangerVerdict judgeCommand(QStringView text);
// `runner`: the shell that runs the line, /bin/sh's dialect unless told.
DangerVerdict judgeCommandBy(QStringView text, const JudgementBudget &budget, ShellDialect runner = runnerDialect());
// The command rules as judgeCommand tries them (without "fork-bomb" and
// "unknown-command": a script's "$x" and backticks belong to its language),
// then the script rules on its normalised form.
DangerVerdict judgeScript(QStringView text);
DangerVerdict judgeScriptBy(QStringView text, const JudgementBudget &budget);

// The rule lists, built once.
const std::vector<DangerRule> &commandDangerRules();
const std::vector<DangerRule> &scriptDangerRules();

}  // namespace q7
