/*
 * Turns a picked file's URL into a map QML can read. Each invokable converts the URL to a local
 * path and starts its coroutine, which awaits an intake and fills either `value` or `message`.
 * Both entries exist from the start, so a failure only has to set the sentence and the null value
 * stays.
 */
#include "providers/attachment_picker.h"

#include "core/util/debug_log.h"
#include "providers/chat_values.h"
#include "services/intake/picked_file.h"

namespace q7 {

using namespace Qt::StringLiterals;

AttachmentPicker::AttachmentPicker(QObject *parent) : QObject(parent), images_(std::make_shared<ImageIntake>()) {}

QCoro::QmlTask AttachmentPicker::prepareFile(const QUrl &file) { return prepareFileAsync(file.toLocalFile()); }

QCoro::QmlTask AttachmentPicker::prepareImage(const QUrl &file) { return prepareImageAsync(file.toLocalFile()); }

QCoro::Task<QVariantMap> AttachmentPicker::prepareFileAsync(QString path) {
  // A copy in the coroutine's frame: the picker may be destroyed during the wait, so nothing from
  // here on touches a member.
  const AttachmentIntake intake = files_;
  QVariantMap answer{{u"value"_s, QVariant()}, {u"message"_s, QString()}};
  try {
    QCoro::Task<Attachment> preparing = intake.prepare(std::make_shared<DiskPickedFile>(path));
    const Attachment attachment = co_await preparing;
    answer[u"value"_s] = attachmentValue(attachment);
  } catch (const AttachmentIntakeException &refused) {
    answer[u"message"_s] = refused.message();
  } catch (...) {
    answer[u"message"_s] = u"读这个文件出了点问题，换一个试试。"_s;
    debugLine(u"[pick]", u"读文件失败："_s + describeException(std::current_exception()));
  }
  co_return answer;
}

QCoro::Task<QVariantMap> AttachmentPicker::prepareImageAsync(QString path) {
  // The shared pointer keeps the intake alive through the wait, even if the picker goes first.
  const std::shared_ptr<ImageIntake> intake = images_;
  QVariantMap answer{{u"value"_s, QVariant()}, {u"message"_s, QString()}};
  try {
    QCoro::Task<ImagePart> preparing = intake->prepare(std::make_shared<DiskPickedFile>(path));
    const ImagePart image = co_await preparing;
    answer[u"value"_s] = imageValue(image);
  } catch (const ImageIntakeException &refused) {
    answer[u"message"_s] = refused.message();
  } catch (...) {
    answer[u"message"_s] = u"选图出了点问题，再试一次。"_s;
    debugLine(u"[pick]", u"选图失败："_s + describeException(std::current_exception()));
  }
  co_return answer;
}

}  // namespace q7
