/*
 * Keeps one record per path, holding the latest read or write with its time, size and fingerprint.
 * noteRead and noteWrite both go through note, which replaces the earlier record; recordFor,
 * touched and stubFor only read the table. Paths are compared as given, so callers must use one
 * spelling per file.
 */
#include "core/files/file_context_ledger.h"

#include <QRegularExpression>

#include <algorithm>

#include "core/util/clock.h"
#include "core/util/fnv.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString FileTouch::toString() const {
  return u"FileTouch(%1, %2, %3 B, hash: %4, at: %5)"_s.arg(path, op == FileLedgerOp::read ? u"read"_s : u"write"_s)
      .arg(bytes)
      .arg(hash, at.toString(Qt::ISODateWithMs));
}

QDateTime FileContextLedger::now() const {
  // The ledger does not own a clock passed to it, so that clock must outlive it.
  return (clock_ != nullptr ? clock_ : &Clock::instance())->nowLocal();
}

void FileContextLedger::note(const QString &path, qint64 bytes, const QString &hash, FileLedgerOp op) {
  if (path.isEmpty()) return;
  const QDateTime at = now();
  const qint64 seq = sequence_++;
  std::optional<QDateTime> lastRead;
  if (op == FileLedgerOp::read) {
    lastRead = at;
  } else if (auto previous = entries_.constFind(path); previous != entries_.constEnd()) {
    // A write carries over the time of the last read, as the insert below replaces the whole
    // record. Read at 10:00 and written at 10:05, a file has at 10:05 and lastRead 10:00; one
    // never read has no lastRead.
    lastRead = previous->lastRead;
  }
  entries_.insert(path, FileTouch{path, hash, std::max<qint64>(bytes, 0), op, at, lastRead, seq});
}

void FileContextLedger::noteRead(const QString &path, qint64 bytes, const QString &hash) {
  note(path, bytes, hash, FileLedgerOp::read);
}

void FileContextLedger::noteWrite(const QString &path, qint64 bytes, const QString &hash) {
  note(path, bytes, hash, FileLedgerOp::write);
}

std::optional<FileTouch> FileContextLedger::recordFor(const QString &path) const {
  auto it = entries_.constFind(path);
  if (it == entries_.constEnd()) return std::nullopt;
  return *it;
}

QStringList FileContextLedger::touched() const {
  QList<FileTouch> all = entries_.values();
  std::sort(all.begin(), all.end(), [](const FileTouch &a, const FileTouch &b) {
    if (a.at != b.at) return a.at > b.at;
    // The hash has no useful order and two notes can share a timestamp, so the sequence number
    // decides ties.
    return a.seq > b.seq;
  });
  QStringList paths;
  for (const FileTouch &touch : all) paths.append(touch.path);
  return paths;
}

// The units are powers of 1024: 1023 gives 1023 B, 1536 gives 1.5 KB and 1048576 gives 1.0 MB.
QString FileContextLedger::formatBytes(qint64 bytes) {
  if (bytes < 1024) return u"%1 B"_s.arg(bytes);
  if (bytes >= 1'048'576) return u"%1 MB"_s.arg(static_cast<double>(bytes) / 1'048'576.0, 0, 'f', 1);
  return u"%1 KB"_s.arg(static_cast<double>(bytes) / 1024.0, 0, 'f', 1);
}

QString FileContextLedger::fingerprintSegment(const QString &hash) {
  const QString trimmed = trim(hash);
  if (trimmed.isEmpty()) return u"指纹 未知"_s;
  // The length digits say little; the hash digits after the dash tell
  // versions apart.
  static const QRegularExpression lengthAndHash(u"^\\d+-([0-9a-f]{8})$"_s);
  if (auto match = lengthAndHash.match(trimmed); match.hasMatch()) return u"指纹 "_s + match.captured(1);
  return u"指纹 "_s + clipAtCodeUnit(trimmed, 8);
}

std::optional<QString> FileContextLedger::stubFor(const QString &path) const {
  auto entry = recordFor(path);
  if (!entry) return std::nullopt;
  return u"（文件 "_s + path + u" 的内容已省略："_s + (entry->op == FileLedgerOp::read ? u"上次读于"_s : u"上次写于"_s) +
         u" "_s + entry->at.toString(u"yyyy-MM-dd HH:mm"_s) + u"，"_s + fingerprintSegment(entry->hash) + u"，"_s +
         formatBytes(entry->bytes) + u"。需要时用 read_file 重新读；内容可能已变。）"_s;
}

// Content may be just the start of the file, since the length is passed separately. With equal
// lengths, a difference after the first 65536 bytes does not change the result. Padding to eight
// digits, as in 5-00001a2b, is what lets fingerprintSegment recognise the form.
QString fileFingerprint(QByteArrayView content, qint64 totalLength) {
  const quint32 hash = fnv1a32(content.first(std::min<qsizetype>(content.size(), 65'536)));
  return u"%1-%2"_s.arg(totalLength).arg(hash, 8, 16, QLatin1Char('0'));
}

}  // namespace q7
