/*
 * Turns pictures and attachments into maps for QML and back: the writers copy the fields as they
 * are, the readers check them first.
 */
#include "providers/chat_values.h"

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

QVariantMap imageValue(const ImagePart &image) {
  return {{u"base64Data"_s, image.base64Data}, {u"mimeType"_s, image.mimeType}};
}

// A value that is no map converts to an empty one and is refused for its missing data.
std::optional<ImagePart> imageFromValue(const QVariant &value) {
  const QVariantMap map = value.toMap();
  const QString data = map.value(u"base64Data"_s).toString();
  if (data.isEmpty()) return std::nullopt;
  const QString type = map.value(u"mimeType"_s).toString();
  return ImagePart{data, type.isEmpty() ? u"image/png"_s : type};
}

QVariantMap attachmentValue(const Attachment &attachment) {
  return {{u"name"_s, attachment.name},
          {u"text"_s, attachment.text},
          {u"sizeBytes"_s, attachment.sizeBytes},
          {u"truncated"_s, attachment.truncated}};
}

std::optional<Attachment> attachmentFromValue(const QVariant &value) {
  const QVariantMap map = value.toMap();
  const QVariant name = map.value(u"name"_s);
  const QVariant text = map.value(u"text"_s);
  // The type check refuses a missing or numeric text but lets an empty string through. A name of
  // blanks is refused, though an accepted name is kept untrimmed.
  if (name.typeId() != QMetaType::QString || trim(name.toString()).isEmpty() || text.typeId() != QMetaType::QString)
    return std::nullopt;
  // A size of -5 becomes 0, as does one that is no number.
  return Attachment{.name = name.toString(),
                    .text = text.toString(),
                    .sizeBytes = qMax<qint64>(0, map.value(u"sizeBytes"_s).toLongLong()),
                    .truncated = map.value(u"truncated"_s).toBool()};
}

}  // namespace q7
