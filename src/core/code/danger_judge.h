#pragma once
// The danger judge: reads a command line, or the source of a script, that the
// model wants to run and names the first risky thing it does (deleting files,
// formatting disks, changing the registry, killing processes, running
// downloaded code, reading credentials…). It blocks nothing; the command and
// code tools turn a verdict's reason into their approval reason.
//
// Pure and fast: it runs on every command the model sends, on the tools'
// judgement worker (judgement_worker.h), never on the window's thread, and
// every judgement ends by one deadline for all it reads and matches. The rules are
// ECMAScript patterns, compiled once (and once more for each thread that
// judges, for the quick search), matched against lower-cased text: the
// whole command, its segments, and every command the shell will run as
// shell_reading reads them, so "'r'm", "sudo -uroot rm" and "$(rm x)" show
// the rm.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <vector>

#include "core/code/danger_verdict.h"
#include "core/code/shell_reading.h"
#include "core/util/regex.h"

namespace q7 {

using JudgementClock = std::chrono::steady_clock;
// Long enough that no everyday line on a loaded machine comes near it,
// short enough that a hostile one is asked about before the user wonders.
constexpr std::chrono::milliseconds kJudgementTime{2000};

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
// Within kJudgementTime from the call: a line not judged by then is
// "unreadable-command" (asked, never run unjudged).
DangerVerdict judgeCommand(QStringView text);
// `runner`: the shell that runs the line, /bin/sh's dialect unless told.
DangerVerdict judgeCommandBy(QStringView text, JudgementClock::time_point deadline,
                             ShellDialect runner = runnerDialect());
// The command rules as judgeCommand tries them (without "fork-bomb" and
// "unknown-command": a script's "$x" and backticks belong to its language),
// then the script rules on its normalised form.
DangerVerdict judgeScript(QStringView text);
DangerVerdict judgeScriptBy(QStringView text, JudgementClock::time_point deadline);

// The rule lists, built once.
const std::vector<DangerRule> &commandDangerRules();
const std::vector<DangerRule> &scriptDangerRules();

}  // namespace q7
