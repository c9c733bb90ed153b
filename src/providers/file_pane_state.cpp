/*
 * Loads a conversation file into plain values on a worker, then publishes them to the pane in one
 * step. Setting a different file starts a load; each load takes a new generation number, and only
 * the latest may write its result. Decoded pictures live in a static, mutex-guarded table, and the
 * pane holds just the key, which it must give back when the picture is replaced or the pane ends.
 * Handing the file to the desktop is a separate task that works from its own copy of the path.
 */
#include "providers/file_pane_state.h"

#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "core/platform/process_spawner.h"
#include "core/util/detached.h"
#include "core/util/errors.h"
#include "core/util/text.h"
#include "core/view/workbench.h"
#include "services/intake/open_with_system.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// A kind name that matches none of the five, an empty one included, falls back to the kind derived
// from the file name.
FileKind kindFrom(const QString &name, const QString &fileName) {
  for (const FileKind kind : {FileKind::markdown, FileKind::text, FileKind::image, FileKind::document, FileKind::binary})
    if (fileKindName(kind) == name) return kind;
  return ConversationFile::kindOf(fileName);
}

// Returned by reference so that useSpawner() can replace the pointer; null means the platform's
// default is used.
std::shared_ptr<ProcessSpawner> &spawnerOverride() {
  static std::shared_ptr<ProcessSpawner> spawner;
  return spawner;
}

// A piece drawn by itself ends where its line ends: the break is the
// boundary between pieces.
QStringList displayChunks(const QString &text) {
  QStringList chunks = view::textChunks(text, FilePaneState::kChunkChars);
  // Only one break is removed per piece: "one\r\n" becomes "one", while "one\n\n" keeps its first
  // break and so its blank line.
  for (QString &chunk : chunks)
    if (chunk.endsWith(u'\n')) chunk.chop(chunk.endsWith(u"\r\n"_s) ? 2 : 1);
  return chunks;
}

}  // namespace

// What the worker hands to load(). A non-empty imageKey carries ownership of a table entry:
// whoever receives it must keep it or remove it.
struct FilePaneState::Loaded {
  FilePreview preview;
  QStringList chunks;
  QString imageKey;
  bool imageBroken = false;
};

FilePaneState::FilePaneState(QObject *parent) : QObject(parent) {}

FilePaneState::~FilePaneState() {
  *alive_ = false;
  releaseImage();
}

void FilePaneState::setFile(const QVariantMap &map) {
  ConversationFile file;
  file.path = map.value(u"path"_s).toString();
  file.name = map.value(u"name"_s).toString();
  file.kind = kindFrom(map.value(u"kind"_s).toString(), file.name);
  const QVariant text = map.value(u"text"_s);
  // Missing or null text leaves inlineText unset, which is distinct from a text that is present
  // but empty.
  if (text.isValid() && !text.isNull()) file.inlineText = text.toString();
  const QVariant size = map.value(u"sizeBytes"_s);
  if (size.isValid() && !size.isNull()) file.sizeBytes = size.toLongLong();
  // Compared before file_ is overwritten. The generation test makes the first call load even when
  // path and name equal the empty defaults; a change of text or size alone does not reload.
  const bool other = file.path != file_.path || file.name != file_.name || generation_ == 0;
  file_ = std::move(file);
  fileMap_ = map;
  Q_EMIT fileChanged();
  if (other) reload();
}

bool FilePaneState::canOpenSystem() const { return file_.path.startsWith(u'/'); }

// During a load preview_ still belongs to the previous result, so the kind given with the file is
// used until the new preview arrives.
QString FilePaneState::kind() const { return fileKindName(generation_ > 0 && !loading_ ? preview_.kind : file_.kind); }

QString FilePaneState::header() const {
  // Before the first preview the file's own size stands in.
  const qint64 size = preview_.size > 0 ? preview_.size : file_.sizeBytes.value_or(0);
  return view::fileHeaderLine(size, preview_.modified);
}

QString FilePaneState::imageSource() const { return imageKey_.isEmpty() ? QString() : u"image://decoded/"_s + imageKey_; }

void FilePaneState::reload() { runDetached(load()); }

QCoro::Task<> FilePaneState::load() {
  // If load 1 is still reading when load 2 starts, load 1 later finds 1 against 2 and discards its
  // result. It leaves loading_ true, since load 2 will clear it.
  const quint64 generation = ++generation_;
  loading_ = true;
  Q_EMIT changed();
  std::weak_ptr<bool> alive = alive_;
  QPointer<FilePaneState> self(this);
  // Reading, cutting and decoding all happen on the worker; the result is
  // plain values.
  QFuture<Loaded> future = QtConcurrent::run([file = file_] {
    Loaded loaded;
    loaded.preview = FilePreviewService::loadNow(file);
    if (loaded.preview.message) return loaded;
    if (loaded.preview.kind == FileKind::text && loaded.preview.text)
      loaded.chunks = displayChunks(*loaded.preview.text);
    if (loaded.preview.kind == FileKind::image && loaded.preview.bytes) {
      QImage image = QImage::fromData(*loaded.preview.bytes);
      if (image.isNull()) loaded.imageBroken = true;
      else loaded.imageKey = DecodedImages::add(std::move(image));
      // The encoded bytes are no longer needed after decoding, so they are not kept in the
      // preview.
      loaded.preview.bytes.reset();
    }
    return loaded;
  });
  Loaded loaded = co_await future;
  if (alive.expired() || !self || self->generation_ != generation) {
    // A newer load or the pane's end: this picture has no viewer.
    if (!loaded.imageKey.isEmpty()) DecodedImages::remove(loaded.imageKey);
    co_return;
  }
  // The old key must be released before it is overwritten, or its picture would stay in the table
  // with nobody left to remove it.
  releaseImage();
  preview_ = std::move(loaded.preview);
  chunks_ = std::move(loaded.chunks);
  imageKey_ = std::move(loaded.imageKey);
  imageBroken_ = loaded.imageBroken;
  loading_ = false;
  Q_EMIT changed();
}

void FilePaneState::releaseImage() {
  if (!imageKey_.isEmpty()) DecodedImages::remove(imageKey_);
  imageKey_.clear();
}

QCoro::Task<QString> FilePaneState::openWithSystemAsync() {
  // Copied before the first suspension, so a later setFile() cannot change which file is opened.
  // No member is read after this line.
  const QString path = file_.path;
  // Only a file that exists on this disk, named by an absolute path, goes
  // to the opener: never a web address or anything the opener would read
  // as an option.
  QFuture<bool> checking = QtConcurrent::run([path] {
    const QFileInfo info(path);
    return !trim(path).isEmpty() && path.startsWith(u'/') && info.isFile();
  });
  const bool usable = co_await checking;
  if (!usable) co_return u"打不开：找不到这个文件了。它可能被移走或者删掉了。"_s;
  std::shared_ptr<ProcessSpawner> spawner = spawnerOverride() ? spawnerOverride() : defaultProcessSpawner();
  try {
    QCoro::Task<> opening = q7::openWithSystem(path, spawner);
    co_await opening;
  } catch (...) {
    co_return u"打不开："_s + exceptionClause(std::current_exception());
  }
  co_return QString();
}

void FilePaneState::useSpawner(std::shared_ptr<ProcessSpawner> spawner) { spawnerOverride() = std::move(spawner); }

QMutex DecodedImages::mutex;
QHash<QString, QImage> DecodedImages::images;
quint64 DecodedImages::next = 0;

// Called from the worker, hence the lock. The counter only grows, giving "pane-1", "pane-2" and so
// on, so a removed key is not handed out again.
QString DecodedImages::add(QImage image) {
  QMutexLocker lock(&mutex);
  const QString key = u"pane-"_s + QString::number(++next);
  images.insert(key, std::move(image));
  return key;
}

void DecodedImages::remove(const QString &key) {
  QMutexLocker lock(&mutex);
  images.remove(key);
}

// An unknown or removed key yields a null image. The returned QImage shares its pixels by
// reference count, so it stays valid after remove().
QImage DecodedImages::get(const QString &key) {
  QMutexLocker lock(&mutex);
  return images.value(key);
}

int DecodedImages::count() {
  QMutexLocker lock(&mutex);
  return static_cast<int>(images.size());
}

}  // namespace q7
