#pragma once
// Runs regular expressions through node's ECMAScript engine and through
// q7::EcmaRegex, so tests can demand the same answers from both.
//
// Code that matches ECMAScript regular expressions is checked against node
// (`tests/support/node_ecma.h`: the same patterns and texts through node and
// through `EcmaRegex` must give the same matches, replacements and pieces).

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "core/util/json.h"

namespace q7::test {

// Texts travel to and from node as arrays of UTF-16 units, so lone
// surrogates survive.
Json units(const QString &text);
QString fromUnits(const Json &array);

struct EcmaCase {
  QString pattern;
  QString flags;  // "g" is added for the match list
  QString subject;
  std::optional<QString> replacement;  // String.prototype.replace with these flags
  bool split = false;                  // String.prototype.split
};

using Span = std::pair<qsizetype, qsizetype>;  // start, end; -1, -1 for an unset group

struct EcmaOutcome {
  QString error;  // empty when the pattern compiled
  QList<QList<Span>> matches;  // every match of a global search, group 0 first
  std::optional<QString> replaced;
  std::optional<QStringList> pieces;  // an unset group's piece is ""
};

// One node process for the whole list; throws when node cannot be run.
QList<EcmaOutcome> runInNode(const QList<EcmaCase> &cases);
QList<EcmaOutcome> runInEcmaRegex(const QList<EcmaCase> &cases);

// Runs a script of our own in node with input as JSON on its standard input
// and gives back what it printed, parsed; throws when node cannot be run,
// fails, or prints no JSON.
Json runNodeScript(const char *script, const Json &input);

QString describe(const EcmaCase &c);
QString describe(const EcmaOutcome &o);

}  // namespace q7::test
