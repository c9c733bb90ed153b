/*
 * Builds a preview in a fixed order: text already held in memory, then checks on the path, then
 * the file's facts, and last its content. Only images and the two text kinds are read; other kinds
 * return with size and date alone. `load` runs the blocking `loadNow` on a pool thread and hands
 * back its result, so both give the same answers.
 */
#include "services/intake/file_preview.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "core/util/errno_clause.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

FilePreview refused(FileKind kind, QString message) {
  FilePreview preview;
  preview.kind = kind;
  preview.message = std::move(message);
  return preview;
}

}  // namespace

FilePreview FilePreviewService::loadNow(const ConversationFile &file) {
  if (file.inlineText) {
    FilePreview preview;
    preview.kind = file.kind;
    preview.text = *file.inlineText;
    // Without a recorded size the UTF-8 length stands in, so "中" counts as 3 bytes, not 1
    // character.
    preview.size = file.sizeBytes.value_or(file.inlineText->toUtf8().size());
    return preview;
  }
  if (trim(file.path).isEmpty()) return refused(FileKind::binary, u"这个文件只有名字，没有路径，打不开。"_s);

  // A path that is not absolute would be looked up in this program's own
  // working folder, which is not where any tool wrote it.
  const QFileInfo info(file.path);
  if (!file.path.startsWith(u'/') || !info.exists()) return refused(file.kind, u"找不到这个文件了。它可能被移走或者删掉了。"_s);
  if (!info.isFile()) return refused(file.kind, u"这个路径不是文件。"_s);

  FilePreview preview;
  preview.kind = file.kind;
  preview.size = info.size();
  preview.modified = info.lastModified();
  const bool image = file.kind == FileKind::image;
  const bool text = file.kind == FileKind::markdown || file.kind == FileKind::text;
  // The limit is checked before reading, so an oversized picture never fills memory. Exactly 8 MiB
  // still loads; 9,000,000 bytes gives a message saying 8.6 MB.
  if (image && preview.size > kImageBytes) {
    preview.message = u"这张图 "_s + QString::number(double(preview.size) / 1024 / 1024, 'f', 1) +
                      u" MB，太大了，这里加载不动。用系统程序打开吧。"_s;
    return preview;
  }
  if (!image && !text) return preview;

  QFile reader(file.path);
  QByteArray bytes;
  if (reader.open(QIODevice::ReadOnly)) bytes = image ? reader.readAll() : reader.read(kTextBytes);
  // One test covers both a failed open and a read that broke off, so partial bytes are never
  // shown.
  if (!reader.isOpen() || reader.error() != QFileDevice::NoError)
    return refused(file.kind, withSystemText(u"读这个文件出错了"_s, reader.errorString()));
  if (image) {
    preview.bytes = bytes;
  } else {
    preview.text = decodeUtf8Lossy(bytes);
    // A 300,000-byte text yields its first 262,144 bytes and is marked truncated.
    preview.truncated = preview.size > kTextBytes;
  }
  return preview;
}

QCoro::Task<FilePreview> FilePreviewService::load(ConversationFile file) const {
  // The file is moved into the lambda, so the worker owns its data and needs nothing from the
  // service.
  QFuture<FilePreview> future = QtConcurrent::run([file = std::move(file)] { return loadNow(file); });
  FilePreview preview = co_await future;
  co_return preview;
}

}  // namespace q7
