/*
 * Loads each page script from the Qt resources once and builds the JavaScript to evaluate by
 * filling placeholders in a copy of a template. Numbers go in as plain digits, free text only
 * through jsStringLiteral.
 */
#include "core/browser/page_programs.h"

#include <QFile>

#include <algorithm>

#include "core/util/json.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// Compiled in: reading one never touches the disk.
QString program(const QString &name) {
  QFile file(u":/browser/"_s + name);
  // A missing resource ends the process, since qFatal does not return.
  if (!file.open(QIODevice::ReadOnly)) qFatal("page program %s is not compiled in", qPrintable(name));
  return QString::fromUtf8(file.readAll());
}

const QString &snapshotProgram() {
  static const QString text = program(u"snapshot.js"_s);
  return text;
}

const QString &clickTemplate() {
  static const QString text = program(u"click.js"_s);
  return text;
}

const QString &typeTemplate() {
  static const QString text = program(u"type.js"_s);
  return text;
}

const QString &scrollTemplate() {
  static const QString text = program(u"scroll.js"_s);
  return text;
}

}  // namespace

QString browserSnapshotJs() { return snapshotProgram(); }

QString browserClickJs(qint64 ref) { return QString(clickTemplate()).replace(u"__REF__"_s, QString::number(ref)); }

QString browserTypeJs(qint64 ref, const QString &text) {
  // replace edits in place, so it works on a copy and the cached template keeps its placeholders
  // for the next call.
  return QString(typeTemplate())
      .replace(u"__REF__"_s, QString::number(ref))
      .replace(u"__TEXT__"_s, jsStringLiteral(text));
}

QString browserScrollJs(ScrollDirection direction) {
  const double factor = std::clamp(kScrollStepFactor, 0.1, 5.0);
  // Two decimals with a dot whatever the locale: 0.8 goes in as 0.80.
  return QString(scrollTemplate())
      .replace(u"__DIR__"_s, scrollDirectionId(direction))
      .replace(u"__AMOUNT__"_s, QString::number(factor, 'f', 2));
}

QString jsStringLiteral(const QString &text) {
  return jsonText(Json(toStd(text))).replace(QChar(0x2028), u"\\u2028"_s).replace(QChar(0x2029), u"\\u2029"_s);
}

}  // namespace q7
