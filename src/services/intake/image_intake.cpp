/*
 * Turns a picked picture into a base64 part with its MIME type. `prepare` hands a copy of the
 * conversion function to the `intake` coroutine, which reads the bytes, passes small known types
 * through and converts the rest to JPEG. Failures of reading and converting are each replaced by a
 * sentence for the user.
 */
#include "services/intake/image_intake.h"

#include "core/image/chat_image.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

ImagePart partOf(const QByteArray &bytes, const QString &mimeType) {
  return ImagePart{QString::fromLatin1(bytes.toBase64()), mimeType};
}

// Taking `prepare` by value keeps the function in the coroutine frame, so the task does not depend
// on the `ImageIntake` that started it.
QCoro::Task<ImagePart> intake(ImageIntake::Prepare prepare, std::shared_ptr<PickedFile> file) {
  QByteArray bytes;
  try {
    auto reading = file->readAll();
    bytes = co_await reading;
  } catch (...) {
    throw ImageIntakeException(u"读不到这张图，换一张试试。"_s);
  }
  if (bytes.isEmpty()) throw ImageIntakeException(u"这张图是空的，换一张试试。"_s);

  const std::optional<QString> mimeType = ImageIntake::mimeOf(file->name());
  // Both conditions must hold: a 10 KB .bmp is converted, and so is a .png of 409,601 bytes. The
  // type comes from the name; the bytes are not examined.
  if (mimeType && bytes.size() <= ImageIntake::kPassThroughBytes) co_return partOf(bytes, *mimeType);

  QByteArray jpeg;
  try {
    // The bytes are given away here, so nothing after this may use them.
    auto preparing = prepare(std::move(bytes));
    jpeg = co_await preparing;
  } catch (const ImagePrepException &) {
    throw ImageIntakeException(u"这张图我读不了，换一张试试。"_s);
  } catch (...) {
    throw ImageIntakeException(u"这张图我处理不了，换一张试试。"_s);
  }
  co_return partOf(jpeg, u"image/jpeg"_s);
}

}  // namespace

ImageIntake::ImageIntake(Prepare prepare) : prepare_(std::move(prepare)) {
  if (!prepare_) prepare_ = [](QByteArray bytes) { return downscaleForChatInBackground(std::move(bytes)); };
}

std::optional<QString> ImageIntake::mimeOf(const QString &name) {
  const QString lower = name.toLower();
  if (lower.endsWith(u".png"_s)) return u"image/png"_s;
  if (lower.endsWith(u".jpg"_s) || lower.endsWith(u".jpeg"_s) || lower.endsWith(u".jpe"_s)) return u"image/jpeg"_s;
  if (lower.endsWith(u".gif"_s)) return u"image/gif"_s;
  if (lower.endsWith(u".webp"_s)) return u"image/webp"_s;
  return std::nullopt;
}

QCoro::Task<ImagePart> ImageIntake::prepare(std::shared_ptr<PickedFile> file) const {
  return intake(prepare_, std::move(file));
}

}  // namespace q7
