/*
 * Converts attachments to and from JSON, singly or as a list. The list functions are not mirror
 * images: encodeList returns text, while decodeList takes a value that is already parsed, so the
 * caller parses in between.
 */
#include "core/models/attachment.h"

#include "core/util/text.h"

#include <limits>

namespace q7 {

Json Attachment::toJson() const {
  Json object = Json::object();
  object["name"] = toStd(name);
  object["text"] = toStd(text);
  object["sizeBytes"] = sizeBytes;
  object["truncated"] = truncated;
  return object;
}

std::optional<Attachment> Attachment::fromJson(const Json &value) {
  if (!value.is_object()) return std::nullopt;
  std::optional<QString> name = stringMember(value, "name");
  std::optional<QString> text = stringMember(value, "text");
  // The name is trimmed only for this test and kept as it was stored; an empty text is accepted.
  if (!name || trim(*name).isEmpty() || !text) return std::nullopt;
  Attachment attachment{.name = *name, .text = *text};
  // A missing, fractional or too large size leaves sizeBytes at 0. The bound is tested before the
  // signed read, because 9223372036854775808 does not fit a qint64.
  auto size = value.find("sizeBytes");
  // An unsigned value beyond the signed range is no size we could have written.
  if (size != value.end() && size->is_number_integer() &&
      !(size->is_number_unsigned() && size->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))) {
    attachment.sizeBytes = size->get<qint64>();
  }
  auto truncated = value.find("truncated");
  attachment.truncated = truncated != value.end() && truncated->is_boolean() && truncated->get<bool>();
  return attachment;
}

QString Attachment::encodeList(const QList<Attachment> &attachments) {
  Json array = Json::array();
  for (const Attachment &attachment : attachments) array.push_back(attachment.toJson());
  return jsonText(array);
}

QList<Attachment> Attachment::decodeList(const Json &value) {
  QList<Attachment> attachments;
  if (!value.is_array()) return attachments;
  for (const Json &element : value) {
    if (std::optional<Attachment> attachment = fromJson(element)) attachments.append(std::move(*attachment));
  }
  return attachments;
}

}  // namespace q7
