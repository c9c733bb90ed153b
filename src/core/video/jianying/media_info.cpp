/*
 * Formats the pixel size of a probed file for display in listings.
 */
#include "core/video/jianying/media_info.h"

namespace q7 {

QString MediaInfo::sizeText() const {
  if (width <= 0 || height <= 0) return QStringLiteral("—");
  return QString::number(width) + QChar(0x00D7) + QString::number(height);
}

}  // namespace q7
