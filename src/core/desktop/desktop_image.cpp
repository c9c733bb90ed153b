/*
 * Works out the reduced size of a capture and writes an image as JPEG into memory through Qt's
 * image writer.
 */
#include "core/desktop/desktop_image.h"

#include <QBuffer>
#include <QImageWriter>

#include <algorithm>
#include <cmath>

namespace q7 {

QSize downscaledSize(QSize size, int maxSide) {
  const int longer = std::max(size.width(), size.height());
  if (longer <= maxSide) return size;
  const double factor = static_cast<double>(maxSide) / longer;
  // 3840 x 2160 at 1600 becomes 1600 x 900. A very thin image, 10000 x 2, would round to a height
  // of 0, so 1 is the least.
  const auto side = [&](int value) { return std::max(1, static_cast<int>(std::round(value * factor))); };
  return {side(size.width()), side(size.height())};
}

std::optional<QByteArray> encodeJpeg(const QImage &image, int quality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  if (!writer.write(image)) return std::nullopt;
  return bytes;
}

}  // namespace q7
