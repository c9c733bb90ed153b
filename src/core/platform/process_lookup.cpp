/*
 * Builds tasklist's arguments and reads its answers as plain text, and matches a process's names
 * against an image name. Nothing here runs tasklist; the caller passes its output in.
 */
#include "core/platform/process_lookup.h"

#include <algorithm>

#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

QStringList tasklistArguments(qint64 pid) { return {u"/FI"_s, u"PID eq "_s + QString::number(pid), u"/NH"_s}; }

QCoro::Task<bool> ProcessLookup::isImageRunning(QString) { co_return false; }

QStringList tasklistImageArguments(const QString &imageName) { return {u"/FI"_s, u"IMAGENAME eq "_s + imageName}; }

bool tasklistShowsImage(const QString &output, const QString &imageName) {
  // Every string contains the empty one, so an empty name must be refused first.
  return !imageName.isEmpty() && output.contains(imageName);
}

bool processRunsImage(const QString &comm, const QString &argv0, const QString &imageName) {
  if (imageName.isEmpty()) return false;
  // With no separator both searches give -1, and mid(0) keeps the whole text.
  const qsizetype cut = std::max(argv0.lastIndexOf(u'/'), argv0.lastIndexOf(u'\\'));
  const QString program = argv0.mid(cut + 1);
  // A name too long for comm can still match through argv0.
  return comm.compare(imageName, Qt::CaseInsensitive) == 0 || program.compare(imageName, Qt::CaseInsensitive) == 0;
}

namespace {
// ECMAScript's \w: ASCII letters, digits and the underscore.
bool isWordUnit(QChar c) { return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_'); }
}  // namespace

std::optional<QString> tasklistImageName(const QString &output, qint64 pid) {
  if (pid <= 0) return std::nullopt;
  const QString digits = QString::number(pid);
  for (const QString &line : output.split(u'\n')) {
    // Digits inside a longer word are passed over: for pid 42, "app42.exe   42 Console" skips the
    // first hit and yields app42.exe from the second.
    for (qsizetype at = line.indexOf(digits); at >= 0; at = line.indexOf(digits, at + 1)) {
      const qsizetype after = at + digits.size();
      if (at > 0 && isWordUnit(line[at - 1])) continue;
      if (after < line.size() && isWordUnit(line[after])) continue;
      // Rows read "image name   pid session …"; the name may hold blanks.
      return trim(line.left(at));
    }
  }
  return std::nullopt;
}

}  // namespace q7
