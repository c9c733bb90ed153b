#pragma once
// Screenshot images: the size a capture is scaled down to, and JPEG
// encoding. Captures are wrapped, scaled and encoded on the event loop: a
// 4K frame takes tens of milliseconds, less than the channel call itself.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace q7 {

inline constexpr int kMaxShotSide = 1600;

// The size whose longer side is at most maxSide, keeping the aspect ratio
// (each side rounded half away from zero); the size itself when it fits.
QSize downscaledSize(QSize size, int maxSide = kMaxShotSide);

// None when the encoder fails.
std::optional<QByteArray> encodeJpeg(const QImage &image, int quality);

}  // namespace q7
