#pragma once
// Learns a media file's kind, playing time, pixel size and sound from its
// headers alone: each format has a small reader of its own, and nothing is
// decoded or started. Only regular files are read, and every walk over a
// file is bounded, so a damaged or endless file costs a bounded probe.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/video/jianying/byte_source.h"
#include "core/video/jianying/media_info.h"

namespace q7 {

// Runs on a worker thread that owns its file handle. Throws
// MediaProbeException with the format's sentence, or MediaReadError when the
// file cannot be read.
QCoro::Task<MediaInfo> probeMedia(QString path);

// The same probe on the calling thread.
MediaInfo probeMediaFile(const QString &path);

// The reader chosen by the extension of `path`, over any bytes.
MediaInfo probeMediaSource(const QString &path, ByteSource &source);

namespace media_readers {

// Top-level boxes and WAV chunks are walked at most this many times, and the
// boxes inside "moov" together as often.
inline constexpr qint64 kMaxSteps = 100000;
// A JPEG frame header must start within this many bytes.
inline constexpr qint64 kMaxJpegScan = qint64(16) << 20;

struct IsoInfo {
  qint64 durationUs = 0;
  qint64 width = 0;
  qint64 height = 0;
  bool hasAudio = false;
};

struct PixelSize {
  qint64 width = 0;
  qint64 height = 0;
};

// Each gives nothing when its format cannot be read from the bytes.
std::optional<IsoInfo> isoBmff(ByteSource &source);
std::optional<qint64> mp3DurationUs(ByteSource &source);
std::optional<qint64> wavDurationUs(ByteSource &source);
// `extension` lower-case: png, jpg, jpeg, gif, bmp or webp.
std::optional<PixelSize> imageSize(ByteSource &source, const QString &extension);

}  // namespace media_readers

}  // namespace q7
