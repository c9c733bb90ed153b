/*
 * Writes an audit entry as one TAB-separated line and reads it back. toLine fixes the field order
 * and the exit=, took= and cwd= markers, and parseLine relies on the same positions and markers,
 * so the two must change together. kDecisions supplies the decision ids for both directions. Two
 * further helpers pick a short text out of a call's arguments.
 */
#include "core/code/code_audit.h"

#include <QStringList>

#include <array>

#include "core/util/text.h"
#include "core/util/time_format.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

struct DecisionRow {
  CodeDecision decision;
  const char16_t *id;
  const char16_t *name;
};

// The ids are what written lines hold: after changing one, parseLine rejects the lines that carry
// the old id.
constexpr std::array<DecisionRow, 6> kDecisions{{
    {CodeDecision::ran, u"ran", u"ran"},
    {CodeDecision::autoRan, u"auto-ran", u"autoRan"},
    {CodeDecision::unattendedRan, u"unattended-ran", u"unattendedRan"},
    {CodeDecision::denied, u"denied", u"denied"},
    {CodeDecision::timedOut, u"timedOut", u"timedOut"},
    {CodeDecision::unavailable, u"no-ask", u"unavailable"},
}};

const DecisionRow &rowOf(CodeDecision decision) {
  for (const auto &row : kDecisions) {
    if (row.decision == decision) return row;
  }
  // Reached only for a value without a row, which then reads as ran.
  return kDecisions.front();
}

// Written for a missing value; parseWhole fails on it, which turns it back into none.
const QString kNone = u"—"_s;

std::optional<QDateTime> parseStamp(QStringView text) {
  const QString s = trim(text);
  for (const auto format : {u"yyyy-MM-dd HH:mm:ss", u"yyyy-MM-dd HH:mm:ss.zzz", u"yyyy-MM-ddTHH:mm:ss",
                            u"yyyy-MM-ddTHH:mm:ss.zzz"}) {
    QDateTime time = QDateTime::fromString(s, QString::fromUtf16(format));
    if (time.isValid()) {
      time.setTimeSpec(Qt::LocalTime);
      return time;
    }
  }
  return std::nullopt;
}

std::optional<qint64> parseWhole(QStringView text) {
  bool ok = false;
  const qint64 value = trim(text).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

QString withoutFirst(QString text, QStringView marker) {
  // Removes the first occurrence wherever it stands; a field without the marker passes unchanged.
  const qsizetype at = text.indexOf(marker);
  if (at >= 0) text.remove(at, marker.size());
  return text;
}

}  // namespace

QString codeDecisionId(CodeDecision decision) { return QString::fromUtf16(rowOf(decision).id); }

std::optional<CodeDecision> codeDecisionFromId(QStringView id) {
  for (const auto &row : kDecisions) {
    if (id == QStringView(row.id)) return row.decision;
  }
  return std::nullopt;
}

QString codeDecisionName(CodeDecision decision) {
  return u"CodeDecision."_s + QString::fromUtf16(rowOf(decision).name);
}

QString CodeAuditEntry::toLine() const {
  QStringList fields;
  fields << secondStamp(time) << codeDecisionId(decision) << squish(tool);
  fields << (ok ? (*ok ? u"ok"_s : u"fail"_s) : kNone);
  fields << u"exit="_s + (exitCode ? QString::number(*exitCode) : kNone);
  fields << u"took="_s + (duration ? QString::number(duration->count()) + u"ms"_s : kNone);
  fields << u"cwd="_s + (workingDirectory ? squish(*workingDirectory) : kNone);
  fields << squish(detail);
  return fields.join(u'\t');
}

std::optional<CodeAuditEntry> CodeAuditEntry::parseLine(QStringView line) {
  // A line cut from a file with CRLF endings still carries the carriage return, which would
  // otherwise end up in the detail.
  if (line.endsWith(u'\r')) line.chop(1);
  if (line.isEmpty()) return std::nullopt;
  const QList<QStringView> pieces = line.split(u'\t');
  if (pieces.size() < 8) return std::nullopt;

  CodeAuditEntry entry;
  auto time = parseStamp(pieces[0]);
  if (!time) return std::nullopt;
  entry.time = *time;
  auto decision = codeDecisionFromId(pieces[1]);
  if (!decision) return std::nullopt;
  entry.decision = *decision;
  entry.tool = pieces[2].toString();
  // Any other text, the dash included, leaves ok unset and does not reject the line.
  if (pieces[3] == u"ok") entry.ok = true;
  else if (pieces[3] == u"fail") entry.ok = false;
  entry.exitCode = parseWhole(withoutFirst(pieces[4].toString(), u"exit="));
  // took=1500ms loses its prefix, then the unit, and parses as 1500; a dash fails to parse and
  // leaves duration unset.
  if (auto ms = parseWhole(withoutFirst(withoutFirst(pieces[5].toString(), u"took="), u"ms"))) {
    entry.duration = std::chrono::milliseconds(*ms);
  }
  const QString cwd = withoutFirst(pieces[6].toString(), u"cwd=");
  if (cwd != kNone) entry.workingDirectory = cwd;
  QStringList rest;
  // Everything from the eighth piece on belongs to the detail, so joining restores the TABs inside
  // it.
  for (qsizetype i = 7; i < pieces.size(); ++i) rest << pieces[i].toString();
  entry.detail = rest.join(u'\t');
  return entry;
}

QString toolDetail(const Json &arguments) {
  if (!arguments.is_object()) return {};
  // The order is the priority: with both command and path present, command wins unless it is
  // blank.
  for (const char *key : {"command", "path", "source", "url", "query"}) {
    if (auto text = stringMember(arguments, key)) {
      QString detail = squish(*text);
      if (!detail.isEmpty()) return detail;
    }
  }
  return {};
}

QString toolDetailOrJson(const Json &arguments) {
  QString detail = toolDetail(arguments);
  if (!detail.isEmpty()) return detail;
  // Arguments that are not an object end up here too, as toolDetail gives them an empty string.
  return jsonText(arguments);
}

}  // namespace q7
