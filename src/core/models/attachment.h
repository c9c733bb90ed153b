#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "core/util/json.h"

namespace q7 {

// A text file attached to a user message, already decoded and possibly cut.
struct Attachment {
  QString name;
  QString text;
  qint64 sizeBytes = 0;    // the file's size on disk, not the text's
  bool truncated = false;  // text holds only the beginning of the file

  // {"name", "text", "sizeBytes", "truncated"} in this order.
  Json toJson() const;
  // Nothing unless the value is an object with a non-blank text "name" and a
  // text "text"; other members read leniently.
  static std::optional<Attachment> fromJson(const Json &value);

  static QString encodeList(const QList<Attachment> &attachments);
  // Anything but an array gives no attachments; unreadable elements are
  // left out.
  static QList<Attachment> decodeList(const Json &value);

  friend bool operator==(const Attachment &, const Attachment &) = default;
};

}  // namespace q7
