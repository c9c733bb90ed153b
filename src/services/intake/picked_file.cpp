/*
 * Reads a file in worker jobs and reports failures to the awaiting coroutine. `readPiece` does the
 * blocking work and returns bytes or a message; `readOnWorker` turns the message into an
 * exception. Both the whole read and the chunk stream go through this pair, while `length` has a
 * worker job of its own.
 */
#include "services/intake/picked_file.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <variant>

#include "core/util/errno_clause.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// Bytes, or the reason there are none; exceptions do not cross a QFuture.
using ReadOutcome = std::variant<QByteArray, QString>;

// At most limit bytes from offset (limit < 0: all of the rest).
ReadOutcome readPiece(const QString &path, qint64 offset, qint64 limit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return withSystemText(u"文件打不开"_s, file.errorString());
  if (offset > 0 && !file.seek(offset)) return withSystemText(u"文件读不下去了"_s, file.errorString());
  QByteArray bytes = limit < 0 ? file.readAll() : file.read(limit);
  // An empty result can mean the end of the file or a failure; only the error state tells them
  // apart.
  if (file.error() != QFileDevice::NoError) return withSystemText(u"文件读不下去了"_s, file.errorString());
  return bytes;
}

QCoro::Task<QByteArray> readOnWorker(QString path, qint64 offset, qint64 limit) {
  QFuture<ReadOutcome> future = QtConcurrent::run([path, offset, limit] { return readPiece(path, offset, limit); });
  ReadOutcome outcome = co_await future;
  if (const auto *failure = std::get_if<QString>(&outcome)) throw PickedFileError(*failure);
  co_return std::get<QByteArray>(std::move(outcome));
}

}  // namespace

DiskPickedFile::DiskPickedFile(QString path, QString name) : path_(std::move(path)), name_(std::move(name)) {
  // Only a null name gets the default; an empty string passed on purpose stays empty.
  if (name_.isNull()) name_ = QFileInfo(path_).fileName();
}

QCoro::Task<qint64> DiskPickedFile::length() {
  const QString path = path_;
  QFuture<qint64> future = QtConcurrent::run([path] {
    const QFileInfo info(path);
    // -1 carries "not a regular file" out of the worker, since 0 is a valid size.
    return info.isFile() ? info.size() : qint64{-1};
  });
  const qint64 size = co_await future;
  if (size < 0) throw PickedFileError(u"不是一个能读的文件："_s + path);
  co_return size;
}

QCoro::AsyncGenerator<QByteArray> DiskPickedFile::chunks() {
  const QString path = path_;
  // Each piece opens the file anew at its offset. A file of 150,000 bytes gives 65,536, 65,536 and
  // 18,928 bytes; the empty read at 196,608 then ends the stream.
  for (qint64 offset = 0;; offset += kChunk) {
    auto reading = readOnWorker(path, offset, kChunk);
    QByteArray piece = co_await reading;
    if (piece.isEmpty()) co_return;
    co_yield piece;
  }
}

QCoro::Task<QByteArray> DiskPickedFile::readAll() {
  auto reading = readOnWorker(path_, 0, -1);
  QByteArray bytes = co_await reading;
  co_return bytes;
}

}  // namespace q7
