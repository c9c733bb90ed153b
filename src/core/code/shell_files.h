#pragma once
// What the shell reading knows about files and variables: the variables a
// program runs or the shell reads a file from, the files other programs run
// later (startup files, git hooks and config, desktop entries, package.json,
// Python's own), the files a program writes with content only known when it
// runs, and the files the credential and startup rules name, as globs reach
// them. Pure.

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace q7::shell_files {

// Variables whose value a program runs as a command line (PROMPT_COMMAND,
// PAGER, GIT_SSH_COMMAND…).
bool holdsCommand(QStringView name);
// The prompts, expanded as double-quoted words.
bool isPrompt(QStringView name);
// BASH_ENV and ENV: a file the shell runs as it starts.
bool namesStartupFile(QStringView name);
// A path that names standard input: "-", "/dev/stdin", "/dev/fd/0".
bool isStandardInput(QStringView path);
// A file a shell runs by itself at a login or a new terminal.
bool isStartupFile(QStringView path);
// The name under which a written file is run again: its last component.
QString fileKey(QStringView path);
// How a file is run by a program other than the one the line starts: "sh",
// "exec" (desktop entries and units), "npm", "git", "python", or "".
QString runByOthers(QStringView path);
// Files a program writes with content only known when it runs: downloads,
// copies, dd's output.
QStringList downloadsAndCopies(const QString &program, const QStringList &texts);

// One thing the credential rule names: its pattern, and a path of each
// kind a glob may reach it by (none for a command such as a key export).
struct CredentialMark {
  QString pattern;
  QStringList samples;
};
const QList<CredentialMark> &credentialMarks();
// The credential rule's pattern: every mark's, as alternatives.
QString credentialPattern();
// Every mark's samples, and a path of each startup file.
const QStringList &credentialSamples();
const QStringList &startupSamples();
// A glob as a regular expression over one path component, or over a whole
// path when `slashes` (find's -path, where "*" crosses folders). Bracket
// expressions are read whole ("[[:alpha:]]", "[]a]", "[!x]"); "[^x]"
// negates where `caretNegates` (bash, find's fnmatch) and is a set holding
// "^" where not (dash). nullopt for a glob no regular expression reads as
// the shell does (a collating symbol); an invalid expression is possible
// too ("[[:nothing:]]", "[z-a]"), and its caller asks as for nullopt.
std::optional<QString> globPattern(QStringView glob, bool slashes, bool caretNegates);
// The sample paths a shell glob reaches, the home folder written as the
// glob writes it ("~", "/root", "/home/me"); nullopt for a glob it cannot
// read, which reaches any of them.
std::optional<QStringList> globbedSamples(const QString &glob, const QStringList &samples, bool caretNegates);

}  // namespace q7::shell_files
