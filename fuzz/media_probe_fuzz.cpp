// Feeds arbitrary bytes to every media reader: the box, chunk, frame and
// marker walks must neither crash, nor read past the data, nor run without
// end, whatever the sizes and offsets in the headers say. What they find is
// used as the draft writer shows it: the size text.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "core/video/jianying/media_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const kNames[] = {"f.mp4", "f.mp3", "f.wav", "f.png", "f.jpg", "f.gif", "f.bmp", "f.webp"};
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
  for (const char *name : kNames) {
    q7::BufferByteSource source(bytes);
    try {
      const q7::MediaInfo info = q7::probeMediaSource(QString::fromLatin1(name), source);
      if (info.durationUs < 0 || info.width < 0 || info.height < 0) __builtin_trap();
      if (info.sizeText().isEmpty()) __builtin_trap();
    } catch (const q7::MediaProbeException &) {
    }
  }
  return 0;
}
