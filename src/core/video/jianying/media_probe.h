#pragma once
// Learns a media file's kind, playing time, pixel size and sound from its
// headers alone: each format has a small reader of its own, and nothing is
// decoded or started. Only regular files are read, and every walk over a
// file is bounded, so a damaged or endless file costs a bounded probe.
//
// The media probe reads headers through a `ByteSource` (a file already open,
// with a 64 KiB read window, or a buffer for `fuzz/media_probe_fuzz.cpp`). A
// medium is opened once by `openMediaFile`: its links followed to a real path,
// then that path opened by `openSourceFile` (`core/platform/source_file`:
// `openat2` refusing every link, `O_NONBLOCK`, then `fstat` and `fstatfs` of
// the descriptor), so a FIFO or device swapped in is judged, never waited on or
// read, and nothing of /dev, /proc, /sys or a kernel file system is media
// ("找不到素材："); every walk is bounded (100,000 top-level boxes, WAV chunks, or
// boxes inside "moov"; 16 MiB of JPEG), and inside "moov" only the first 96
// bytes of "mvhd", "tkhd", "mdhd" and "hdlr" are read. `probeMedia` runs on a
// `QtConcurrent` worker that owns its file handle. Tests make their media with
// ffmpeg, jpegtran and cwebp (`tests/fixtures/video/make-media`) and check
// against ffprobe and mutagen.

#include <QFile>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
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

// A media file the model named, opened once to be probed and copied from
// the same descriptor: its links followed to where they lead, then that
// very file opened without following a link and without waiting. Only a
// regular file outside the system's device and process trees is media
// (a named pipe would wait for a writer that never comes, a device has no
// end); anything else, or a path changed between the two steps, throws
// MediaProbeException "找不到素材：". Throws MediaReadError when the file
// is there but cannot be opened.
struct OpenedMedia {
  std::shared_ptr<QFile> file;  // open for reading
  qint64 size = 0;              // as the open found it
  qint64 modifiedNs = 0;        // the same
  // Its change time then: a rewrite whose modification time was put back
  // (touch -r, cp -p, rsync -t) still moves it.
  qint64 changedNs = 0;
};
OpenedMedia openMediaFile(const QString &path);

// The probe of a file opened by openMediaFile; `path` chooses the reader.
// `delivered` hears of each piece the medium gives (FileByteSource).
MediaInfo probeOpenedMedia(const QString &path, const OpenedMedia &media,
                           std::function<void(qint64)> delivered = {});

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
