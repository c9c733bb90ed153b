#pragma once
// The danger judge: reads a command line, or the source of a script, that the
// model wants to run and names the first risky thing it does (deleting files,
// formatting disks, changing the registry, killing processes, running
// downloaded code, reading credentials…). It blocks nothing; the command and
// code tools turn a verdict's reason into their approval reason.
//
// Pure and fast: it runs on every command the model sends. The rules are
// ECMAScript patterns, compiled once, matched against lower-cased text.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

#include "core/code/danger_verdict.h"
#include "core/util/regex.h"

namespace q7 {

struct DangerRule {
  QString id;
  EcmaRegex pattern;
  QString reason;
};

// The canonical form of a command: lower-cased, line continuations joined,
// wrappers such as "cmd /c", "powershell -command", "bash -c", "sudo" and
// enclosing double quotes removed, programs that run the rest of the line
// (env, nohup, timeout, xargs…) removed with their options, the forms of the Windows folder written as "<win>", white space
// collapsed and trimmed.
QString normalizeCommand(QStringView text);

// The pieces of a command: its lines, each split between "&&", "||", ";",
// "|" and "&", every piece normalised and unwrapped like a whole command, so
// "x && sudo rm y" gives "rm y". Empty pieces are dropped.
QStringList commandSegments(QStringView text);

// The first of the command rules (in their order) that matches the whole
// normalised command or any of its segments.
DangerVerdict judgeCommand(QStringView text);
// judgeCommand on the whole source, then the script rules on its normalised
// form.
DangerVerdict judgeScript(QStringView text);

// The rule lists, built once.
const std::vector<DangerRule> &commandDangerRules();
const std::vector<DangerRule> &scriptDangerRules();

}  // namespace q7
