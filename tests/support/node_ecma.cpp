#include "support/node_ecma.h"

#include "core/util/json.h"
#include "core/util/regex.h"

#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

namespace q7::test {

using namespace Qt::StringLiterals;

namespace {

// Texts travel as arrays of UTF-16 units so lone surrogates survive.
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

constexpr const char *kScript = R"js(
const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const text = (a) => String.fromCharCode(...a);
const units = (s) => Array.from({length: s.length}, (_, i) => s.charCodeAt(i));
const out = input.map((c) => {
  let re;
  const flags = c.flags.replace('g', '');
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
  if (c.replacement) result.replaced = units(subject.replace(new RegExp(re.source, c.flags), text(c.replacement)));
  if (c.split) result.pieces = subject.split(new RegExp(re.source, flags)).map((p) => units(p ?? ''));
  return result;
});
process.stdout.write(JSON.stringify(out));
)js";

Json casesJson(const QList<EcmaCase> &cases) {
  Json array = Json::array();
  for (const EcmaCase &c : cases) {
    Json one = {{"pattern", units(c.pattern)}, {"flags", toStd(c.flags)}, {"subject", units(c.subject)}};
    if (c.replacement) one["replacement"] = units(*c.replacement);
    if (c.split) one["split"] = true;
    array.push_back(one);
  }
  return array;
}

}  // namespace

QList<EcmaOutcome> runInNode(const QList<EcmaCase> &cases) {
  const QString node = QStandardPaths::findExecutable(u"node"_s);
  if (node.isEmpty()) throw std::runtime_error("node is not on PATH");
  QProcess process;
  process.start(node, {u"-e"_s, QString::fromUtf8(kScript)});
  if (!process.waitForStarted(10000)) throw std::runtime_error("node did not start");
  process.write(QByteArray::fromStdString(dumpJson(casesJson(cases))));
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitCode() != 0)
    throw std::runtime_error("node failed: " + process.readAllStandardError().toStdString());
  const QByteArray answer = process.readAllStandardOutput();
  const std::optional<Json> parsed = parseJson(QByteArrayView(answer));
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

QList<EcmaOutcome> runInEcmaRegex(const QList<EcmaCase> &cases) {
  QList<EcmaOutcome> outcomes;
  for (const EcmaCase &c : cases) {
    EcmaOutcome outcome;
    try {
      const EcmaRegex re(c.pattern, c.flags);
      for (const EcmaMatch &m : re.matchAll(c.subject)) {
        QList<Span> spans;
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
  return u"/%1/%2 on \"%3\""_s.arg(c.pattern, c.flags, c.subject);
}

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
