/*
 * Keeps base64 texts in one table shared by the process and decodes them on the global thread pool
 * when the image provider is asked for their key. A view calls acquire() first, requests the
 * picture with the key it got, and gives the key back through release(). The text has to be
 * registered only until the request has copied it.
 */
#include "widgets/base64_images.h"

#include <QCryptographicHash>
#include <QImage>
#include <QQuickTextureFactory>
#include <QRunnable>
#include <QThreadPool>

namespace q7::ui {

std::atomic<int> Base64Images::decodes{0};
// Guards entries, which is read and changed from several threads; the decode counter is atomic and
// does without it.
QMutex Base64Images::mutex;
QHash<QString, Base64Images::Entry> Base64Images::entries;

namespace {

// Hashes the UTF-16 units, two bytes each, so a text of 4 characters feeds 8 bytes; the key is 64
// hex digits.
QString keyOf(const QString &base64) {
  const QByteArrayView bytes(reinterpret_cast<const char *>(base64.utf16()), base64.size() * 2);
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class DecodedImage : public QQuickImageResponse {
 public:
  // Both results are stored before the signal, because the engine reads them once it hears
  // finished().
  void finish(QImage image, QString error) {
    image_ = std::move(image);
    error_ = std::move(error);
    Q_EMIT finished();
  }
  QQuickTextureFactory *textureFactory() const override {
    return image_.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(image_);
  }
  QString errorString() const override { return error_; }

 private:
  QImage image_;
  QString error_;
};

}  // namespace

QString Base64Images::acquire(const QString &base64) {
  if (base64.isEmpty()) return {};
  const QString key = keyOf(base64);
  QMutexLocker lock(&mutex);
  Entry &entry = entries[key];
  // Only the first user stores the text; two acquires of one text need two releases before it is
  // dropped.
  if (entry.users++ == 0) entry.text = base64;
  return key;
}

void Base64Images::release(const QString &key) {
  if (key.isEmpty()) return;
  QMutexLocker lock(&mutex);
  auto found = entries.find(key);
  if (found != entries.end() && --found->users <= 0) entries.erase(found);
}

std::optional<QString> Base64Images::textFor(const QString &key) {
  QMutexLocker lock(&mutex);
  const auto found = entries.constFind(key);
  if (found == entries.cend()) return std::nullopt;
  return found->text;
}

int Base64Images::decodeCount() { return decodes.load(); }

QQuickImageResponse *Base64ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize) {
  auto *response = new DecodedImage;
  // Copied before the job is queued, so a release() in the meantime does not disturb the decode.
  const std::optional<QString> text = Base64Images::textFor(id);
  QThreadPool::globalInstance()->start([response, text, requestedSize] {
    // Counts each job that runs, also those that end in an error.
    Base64Images::decodes.fetch_add(1);
    if (!text) {
      response->finish({}, QStringLiteral("no such picture"));
      return;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns characters beyond Latin-1 into "?", which the strict
    // decode refuses like any other character outside the alphabet.
    if (!decoded) {
      response->finish({}, QStringLiteral("not base64"));
      return;
    }
    QImage image = QImage::fromData(*decoded);
    if (image.isNull()) {
      response->finish({}, QStringLiteral("not a picture"));
      return;
    }
    // Fits the picture inside the wanted size: 400x200 asked for at 100x100 becomes 100x50. With
    // either side zero or unset it keeps its own size.
    if (requestedSize.isValid() && !requestedSize.isEmpty())
      image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    response->finish(std::move(image), {});
  });
  return response;
}

}  // namespace q7::ui
