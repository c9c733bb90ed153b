#pragma once
// The chat page's picking actions after the file dialog: the intake reads
// and checks the picked file off the event loop and answers a value or a
// sentence for the user; nothing ever fails towards the caller.
//
// Picking: `AttachmentPicker` runs `AttachmentIntake`/`ImageIntake` on the
// chosen file and answers `{value, message}`; refusals show the intake's
// sentence, other failures the page's own and a "[pick]" debug line. Pictures
// cross QML everywhere (picker, draft, send, the items' `images` role) as
// `{base64Data, mimeType}` and attachments as `{name, text, sizeBytes,
// truncated}`, the names they are stored under (`providers/chat_values.h`:
// `imageValue`/`imageFromValue`, `attachmentValue`/`attachmentFromValue`).

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>

#include "services/intake/attachment_intake.h"
#include "services/intake/image_intake.h"

namespace q7 {

class AttachmentPicker : public QObject {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit AttachmentPicker(QObject *parent = nullptr);

  // Both answer {value, message}: value is the attachment
  // ({name, text, sizeBytes, truncated}) or picture ({base64Data, mimeType}),
  // or null with the message to show.
  Q_INVOKABLE QCoro::QmlTask prepareFile(const QUrl &file);
  Q_INVOKABLE QCoro::QmlTask prepareImage(const QUrl &file);

  QCoro::Task<QVariantMap> prepareFileAsync(QString path);
  QCoro::Task<QVariantMap> prepareImageAsync(QString path);

 private:
  AttachmentIntake files_;
  std::shared_ptr<ImageIntake> images_;
};

}  // namespace q7
