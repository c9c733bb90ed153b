#pragma once
// Where the media readers get their bytes: an open file or a buffer, so the
// same readers serve the probe and a fuzzer.

#include <QByteArray>
#include <QFile>
#include <QString>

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

// Small reads are served from one cached window, so header walks that step
// a few bytes at a time cost one system call per window, not per step.
class FileByteSource : public ByteSource {
 public:
  static constexpr qint64 kWindow = 64 * 1024;

  // Reads a file already open for reading (openMediaFile), from wherever
  // its position is; shared, so the same descriptor serves a later copy.
  explicit FileByteSource(std::shared_ptr<QFile> file);
  qint64 size() const override { return size_; }
  QByteArray read(qint64 offset, qint64 length) override;

 private:
  QByteArray readFromFile(qint64 offset, qint64 length);

  std::shared_ptr<QFile> file_;
  qint64 size_ = 0;
  qint64 windowStart_ = 0;
  QByteArray window_;
};

}  // namespace q7
