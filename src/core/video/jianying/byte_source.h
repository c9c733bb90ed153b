#pragma once
// Where the media readers get their bytes: an open file or a buffer, so the
// same readers serve the probe and a fuzzer.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

namespace q7 {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual qint64 size() const = 0;
  // Up to `length` bytes at `offset`: fewer at the end, none past it.
  // Throws MediaReadError when the medium fails.
  virtual QByteArray read(qint64 offset, qint64 length) = 0;
};

class BufferByteSource : public ByteSource {
 public:
  explicit BufferByteSource(QByteArray bytes) : bytes_(std::move(bytes)) {}
  qint64 size() const override { return bytes_.size(); }
  QByteArray read(qint64 offset, qint64 length) override;

 private:
  QByteArray bytes_;
};

// Reads a medium through its descriptor in pieces sized to its pace, so
// that one that is slow but live is seen to deliver within a read, not
// only once a whole window has come. While the medium is slow a piece is
// small and the kernel is told not to read ahead of it (through a FUSE
// mount the page cache would otherwise ask for 128 KiB at once and show
// nothing until all of it came); pieces that come quickly grow, and with
// them the read-ahead comes back.
class PacedReader {
 public:
  static constexpr qint64 kSmallPiece = 8 * 1024;
  static constexpr qint64 kLargePiece = 256 * 1024;

  explicit PacedReader(int descriptor);
  // One read of up to `length` bytes at `offset`: fewer when the medium
  // gives fewer (a short read is progress too), 0 at the end, -1 with
  // errno set when it fails.
  qint64 readSome(char *into, qint64 length, qint64 offset);
  qint64 piece() const { return piece_; }

  // For tests that stand in for a slow medium: called within each read,
  // with the descriptor and the bytes it asks for, and gives how many it
  // may take (fewer, as a medium that gives short reads). Empty to clear.
  static void setReadHookForTests(std::function<qint64(int, qint64)> hook);

 private:
  void adviseReadAhead(bool ahead);

  int descriptor_;
  qint64 piece_ = kSmallPiece;
  bool readAhead_ = true;
};

// Small reads are served from one cached window, so header walks that step
// a few bytes at a time cost one system call per window, not per step.
class FileByteSource : public ByteSource {
 public:
  static constexpr qint64 kWindow = 64 * 1024;

  // Reads a file already open for reading (openMediaFile), from wherever
  // its position is; shared, so the same descriptor serves a later copy.
  // `delivered`, when given, hears of every piece the medium gives, as it
  // comes: whoever waits on a slow medium sees it is alive.
  explicit FileByteSource(std::shared_ptr<QFile> file, std::function<void(qint64)> delivered = {});
  qint64 size() const override { return size_; }
  QByteArray read(qint64 offset, qint64 length) override;

 private:
  QByteArray readFromFile(qint64 offset, qint64 length);

  std::shared_ptr<QFile> file_;
  PacedReader reader_;
  std::function<void(qint64)> delivered_;
  qint64 size_ = 0;
  qint64 windowStart_ = 0;
  QByteArray window_;
};

}  // namespace q7
