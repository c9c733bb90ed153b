#pragma once
// A file the user picked (or pasted) for a conversation, as the intakes read
// it: its name, its length, its bytes piece by piece or all at once.
//
// `services/intake/`: `PickedFile` (name, length, chunk stream, all bytes;
// `DiskPickedFile` reads on workers), `AttachmentIntake` (512 KiB, 40,000
// units; a character split by the byte cap is dropped before the strict UTF-8
// decode), `ImageIntake` (small png/jpeg/gif/webp pass as they are),
// `FilePreviewService` (disk facts and reads on a worker, never throws) and
// `openWithSystem` (`xdg-open` with the path, started detached; the Windows
// `explorer` request is a tested value).

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <memory>

#include "core/util/errors.h"

namespace q7 {

// The file could not be read; the intakes answer with their own sentence.
Q7_DECLARE_ERROR(PickedFileError);

class PickedFile {
 public:
  virtual ~PickedFile() = default;

  virtual QString name() const = 0;
  // Each throws PickedFileError.
  virtual QCoro::Task<qint64> length() = 0;
  // The bytes in order; a reader that has enough stops consuming, which
  // ends the reading.
  virtual QCoro::AsyncGenerator<QByteArray> chunks() = 0;
  virtual QCoro::Task<QByteArray> readAll() = 0;
};

// A file on disk, read on workers so the event loop never waits for the
// disk.
class DiskPickedFile final : public PickedFile {
 public:
  static constexpr qint64 kChunk = 65'536;

  // name defaults to the path's last part.
  explicit DiskPickedFile(QString path, QString name = {});

  QString name() const override { return name_; }
  const QString &path() const { return path_; }
  QCoro::Task<qint64> length() override;
  QCoro::AsyncGenerator<QByteArray> chunks() override;
  QCoro::Task<QByteArray> readAll() override;

 private:
  QString path_;
  QString name_;
};

}  // namespace q7
