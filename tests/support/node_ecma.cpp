/*
 * Puts lists of regular-expression cases through two engines and gives both answers in one shape,
 * so they can be compared case by case. For node, the cases become JSON on a child's standard
 * input, the script answers with one object per case, and runInNode turns these back into
 * outcomes; runInEcmaRegex fills the same structure in-process. Both keep the order of the cases
 * and turn a pattern that does not compile into an outcome's error, while a failure of node itself
 * is thrown.
 */
#include "support/node_ecma.h"

#include "core/util/json.h"
#include "core/util/regex.h"
#include "support/outside_programs.h"

#include <QHash>
#include <QProcess>
#include <QStandardPaths>

#include <map>
#include <memory>
#include <stdexcept>

namespace q7::test {

using namespace Qt::StringLiterals;

Json units(const QString &text) {
  Json array = Json::array();
  for (QChar c : text) array.push_back(int(c.unicode()));
  return array;
}

QString fromUnits(const Json &array) {
  QString text;
  for (const Json &u : array) text.append(QChar(char16_t(u.get<int>())));
  return text;
}

namespace {

// Texts travel as arrays of UTF-16 units so lone surrogates survive. The
// input is written by hand: it can hold thousands of cases.
void appendUnits(QByteArray &out, const QString &text) {
  out.append('[');
  for (qsizetype k = 0; k < text.size(); ++k) {
    if (k > 0) out.append(',');
    out.append(QByteArray::number(text[k].unicode()));
  }
  out.append(']');
}

// The match list needs g for matchAll and d for the indices, so the case's own g is taken out
// first: "gi" becomes "igd", where a doubled g would be a syntax error. Replacement uses the
// case's flags as given, so without g or y only the first match changes. Groups that took no part
// become -1, -1, and their undefined pieces of a split become empty text. The list breaks off
// after 10001 matches.
constexpr const char *kScript = R"js(
const {texts, cases: input} = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const text = (i) => String.fromCharCode(...texts[i]);
const units = (s) => Array.from({length: s.length}, (_, i) => s.charCodeAt(i));
const out = input.map((c) => {
  let re;
  const flags = text(c.flags).replace('g', '');
  try {
    re = new RegExp(text(c.pattern), flags + 'gd');
  } catch (e) {
    return {error: String(e.message)};
  }
  const subject = text(c.subject);
  const matches = [];
  for (const m of subject.matchAll(re)) {
    matches.push(m.indices.map((x) => (x ? x : [-1, -1])));
    if (matches.length > 10000) break;
  }
  const result = {matches};
  if (c.replacement !== undefined) result.replaced = units(subject.replace(new RegExp(re.source, text(c.flags)), text(c.replacement)));
  if (c.split) result.pieces = subject.split(new RegExp(re.source, flags)).map((p) => units(p ?? ''));
  return result;
});
process.stdout.write(JSON.stringify(out));
)js";

// Patterns and subjects are sent once each; a case names them by index.
QByteArray casesJson(const QList<EcmaCase> &cases) {
  // Pattern "a", subject "a" and empty flags give the texts [[97],[]] and a case with pattern 0,
  // subject 0 and flags 1: equal texts share one index, handed out in order of first use.
  QHash<QString, int> index;
  QStringList texts;
  auto textIndex = [&index, &texts](const QString &text) {
    auto it = index.find(text);
    if (it == index.end()) {
      it = index.insert(text, int(texts.size()));
      texts.append(text);
    }
    return *it;
  };
  QByteArray list = "[";
  for (const EcmaCase &c : cases) {
    if (list.size() > 1) list.append(',');
    list.append("{\"pattern\":" + QByteArray::number(textIndex(c.pattern)));
    list.append(",\"subject\":" + QByteArray::number(textIndex(c.subject)));
    list.append(",\"flags\":" + QByteArray::number(textIndex(c.flags)));
    if (c.replacement) list.append(",\"replacement\":" + QByteArray::number(textIndex(*c.replacement)));
    if (c.split) list.append(",\"split\":true");
    list.append('}');
  }
  list.append(']');
  // The texts are written after the walk over the cases, since it is that walk which fills them.
  QByteArray out = "{\"texts\":[";
  for (qsizetype k = 0; k < texts.size(); ++k) {
    if (k > 0) out.append(',');
    appendUnits(out, texts[k]);
  }
  out.append("],\"cases\":" + list + "}");
  return out;
}

// Runs script in node with input on its standard input and gives what it
// printed.
QByteArray runNode(const char *script, const QByteArray &input) {
  const OutsideProgram node = findOutsideProgram(u"node"_s);
  if (!node.problem.isEmpty()) throw std::runtime_error(node.problem.toStdString());
  QProcess process;
  process.start(node.path, {u"-e"_s, QString::fromUtf8(script)});
  if (!process.waitForStarted(10000)) throw std::runtime_error("node did not start");
  process.write(input);
  // The regex script reads its input to the end before it does anything, so without this close
  // node would wait until the time limit below.
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitCode() != 0)
    throw std::runtime_error("node failed: " + process.readAllStandardError().toStdString());
  return process.readAllStandardOutput();
}

}  // namespace

QList<EcmaOutcome> runInNode(const QList<EcmaCase> &cases) {
  const QByteArray answer = runNode(kScript, casesJson(cases));
  const std::optional<Json> parsed = parseJson(QByteArrayView(answer));
  // One answer per case is required here, since the loop below pairs them by position and indexes
  // without a further check.
  if (!parsed || !parsed->is_array() || parsed->size() != size_t(cases.size()))
    throw std::runtime_error("node gave no answer");

  QList<EcmaOutcome> outcomes;
  for (qsizetype k = 0; k < cases.size(); ++k) {
    const Json &one = (*parsed)[size_t(k)];
    EcmaOutcome outcome;
    if (one.contains("error")) {
      outcome.error = fromStd(one["error"].get<std::string>());
      outcomes.append(outcome);
      continue;
    }
    for (const Json &m : one["matches"]) {
      QList<Span> spans;
      for (const Json &s : m) spans.append({s[0].get<qsizetype>(), s[1].get<qsizetype>()});
      outcome.matches.append(spans);
    }
    if (one.contains("replaced")) outcome.replaced = fromUnits(one["replaced"]);
    if (one.contains("pieces")) {
      QStringList pieces;
      for (const Json &p : one["pieces"]) pieces.append(fromUnits(p));
      outcome.pieces = pieces;
    }
    outcomes.append(outcome);
  }
  return outcomes;
}

Json runNodeScript(const char *script, const Json &input) {
  const QByteArray printed = runNode(script, QByteArray::fromStdString(dumpJson(input)));
  std::optional<Json> parsed = parseJson(QByteArrayView(printed));
  if (!parsed) throw std::runtime_error("node printed no JSON");
  // Moved out by hand, since returning *parsed alone would copy the whole tree.
  return std::move(*parsed);
}

QList<EcmaOutcome> runInEcmaRegex(const QList<EcmaCase> &cases) {
  QList<EcmaOutcome> outcomes;
  // Tables run one pattern over many texts: compile each pattern once.
  std::map<std::pair<QString, QString>, std::shared_ptr<const EcmaRegex>> compiled;
  for (const EcmaCase &c : cases) {
    EcmaOutcome outcome;
    try {
      auto &slot = compiled[{c.pattern, c.flags}];
      // The key holds the flags too, as they change what a pattern means. When the constructor
      // throws, the slot stays empty, so a later case with the same pattern tries again and gets
      // its own error.
      if (!slot) slot = std::make_shared<const EcmaRegex>(c.pattern, c.flags);
      const EcmaRegex &re = *slot;
      for (const EcmaMatch &m : re.matchAll(c.subject)) {
        QList<Span> spans;
        // Group 0 is the whole match, so the bound is inclusive: two captures give three spans, as
        // in node's indices.
        for (int g = 0; g <= m.captureCount(); ++g) spans.append({m.start(g), m.end(g)});
        outcome.matches.append(spans);
      }
      if (c.replacement) outcome.replaced = re.replace(c.subject, *c.replacement);
      if (c.split) outcome.pieces = re.split(c.subject);
    } catch (const EcmaRegexError &e) {
      outcome.error = QString::fromStdString(e.what());
    }
    outcomes.append(outcome);
  }
  return outcomes;
}

QString describe(const EcmaCase &c) {
  // One arg call with all three texts fills the places at once, so a "%2" within the pattern is
  // left as it is.
  return u"/%1/%2 on \"%3\""_s.arg(c.pattern, c.flags, c.subject);
}

// A match from 0 to 2 whose one group is unset reads "[0-2 -1--1 ]". An error is shown alone,
// without matches or pieces.
QString describe(const EcmaOutcome &o) {
  if (!o.error.isEmpty()) return u"error: "_s + o.error;
  QString text;
  for (const QList<Span> &m : o.matches) {
    text += u'[';
    for (const Span &s : m) text += u"%1-%2 "_s.arg(s.first).arg(s.second);
    text += u']';
  }
  if (o.replaced) text += u" replaced: "_s + *o.replaced;
  if (o.pieces) text += u" pieces: "_s + o.pieces->join(u'|');
  return text;
}

}  // namespace q7::test
