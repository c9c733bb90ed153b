#pragma once

#include <QString>

namespace q7 {

struct ImagePart {
  QString base64Data;  // standard Base64 of the image bytes
  QString mimeType;    // e.g. "image/png"

  QString dataUrl() const { return QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") + base64Data; }

  friend bool operator==(const ImagePart &, const ImagePart &) = default;
};

}  // namespace q7
