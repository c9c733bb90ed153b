#pragma once
// Which files a session has read or written, when, and their fingerprints,
// so old file contents can be stubbed out of the context and overwrites of
// files changed elsewhere can be refused.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace q7 {

class Clock;

enum class FileLedgerOp { read, write };

struct FileTouch {
  QString path;
  QString hash;
  qint64 bytes = 0;
  FileLedgerOp op = FileLedgerOp::read;
  QDateTime at;
  std::optional<QDateTime> lastRead;
  qint64 seq = 0;

  QString toString() const;
};

class FileContextLedger {
 public:
  // The process clock unless one is given.
  explicit FileContextLedger(Clock *clock = nullptr) : clock_(clock) {}

  void noteRead(const QString &path, qint64 bytes, const QString &hash);
  void noteWrite(const QString &path, qint64 bytes, const QString &hash);

  std::optional<FileTouch> recordFor(const QString &path) const;
  // Newest recording first.
  QStringList touched() const;
  std::optional<QString> stubFor(const QString &path) const;

  static QString formatBytes(qint64 bytes);
  // "长度-fnv8" fingerprints show their hash digits; anything else its head.
  static QString fingerprintSegment(const QString &hash);

 private:
  void note(const QString &path, qint64 bytes, const QString &hash, FileLedgerOp op);
  QDateTime now() const;

  Clock *clock_;
  QHash<QString, FileTouch> entries_;
  qint64 sequence_ = 0;
};

// The fingerprint the file tools record: byte length, "-", and eight
// lower-case hex digits of FNV-1a over at most the first 64 KiB.
QString fileFingerprint(QByteArrayView content, qint64 totalLength);

}  // namespace q7
