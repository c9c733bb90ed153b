#pragma once
// An append-only file of lines with a size cap: after an append that leaves
// the file above the cap, only the newer half of its lines stays. Writing
// never fails the caller; a failed write just loses that line.

#include <QString>

class QFile;

namespace q7 {

class LineLogFile {
 public:
  LineLogFile(QString path, qint64 capBytes) : path_(std::move(path)), cap_(capBytes) {}

  const QString &path() const { return path_; }
  qint64 capBytes() const { return cap_; }

  // Appends the line and "\n" in one write, then trims.
  void append(const QString &line) noexcept;

 private:
  void trim();

  QString path_;
  qint64 cap_;
};

// The file as text; malformed UTF-8 becomes U+FFFD instead of failing, so
// one bad byte cannot stop trimming for good.
bool readLossy(const QString &path, QString &text);
// Opens the file for appending; its folder is made only when the first try
// fails, so a log that exists costs no extra look at the disk.
bool openForAppend(QFile &file);
// Replaces the file's content in one step (a crash leaves the old content).
bool replaceContent(const QString &path, const QString &text);

}  // namespace q7
