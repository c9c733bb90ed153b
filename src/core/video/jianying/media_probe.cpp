/*
 * Finds the kind, length and pixel size of a media file by reading its headers instead of decoding
 * it. Opening is kept apart from parsing: openMediaFile yields a handle with its size and times,
 * and probeMediaSource picks a reader by the path's extension and lets it pull small pieces from a
 * ByteSource. The readers answer an empty optional for bytes they cannot use, which
 * probeMediaSource turns into an exception naming the path. Loops over file contents are bounded
 * by step or scan limits, so a damaged file cannot keep them running. probeMedia runs the whole
 * chain on a worker thread for coroutines.
 */
#include "core/video/jianying/media_probe.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <sys/stat.h>

#include "core/files/file_policy.h"
#include "core/platform/source_file.h"
#include "core/util/file_names.h"
#include "core/video/jianying/numbers.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace media_readers {

namespace {

// These byte readers do not check bounds; the caller must know that the bytes are there. The
// quint8 casts keep bytes from 0x80 up from being sign-extended where char is signed. Example: 04
// 38 reads as 0x0438, which is 1080.
quint32 be16(const QByteArray &b, qsizetype at) {
  return quint32(quint8(b[at])) << 8 | quint8(b[at + 1]);
}
quint32 be32(const QByteArray &b, qsizetype at) {
  return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16 | quint32(quint8(b[at + 2])) << 8 |
         quint8(b[at + 3]);
}
quint64 be64(const QByteArray &b, qsizetype at) { return quint64(be32(b, at)) << 32 | be32(b, at + 4); }
quint32 le16(const QByteArray &b, qsizetype at) {
  return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8;
}
quint32 le24(const QByteArray &b, qsizetype at) { return le16(b, at) | quint32(quint8(b[at + 2])) << 16; }
quint32 le32(const QByteArray &b, qsizetype at) { return le24(b, at) | quint32(quint8(b[at + 3])) << 24; }

// Unlike the number readers, this checks the length itself, so it may be asked about an offset
// near or past the end. The array type admits only four-letter literals, and their closing NUL is
// not compared.
bool hasTag(const QByteArray &b, qsizetype at, const char (&tag)[5]) {
  return b.size() >= at + 4 && std::equal(tag, tag + 4, b.constData() + at);
}

// Ticks over a timescale in seconds; a figure beyond any real time (the
// all-ones "unknown" duration among them) counts as 0 s.
double secondsOf(quint64 ticks, quint64 timescale) {
  // The timescale must not be zero; both callers test that first. Example: 12800 ticks at 1000 per
  // second give 12.8 s.
  const double seconds = double(ticks) / double(timescale);
  return microsFromSeconds(seconds) ? seconds : 0;
}

// A length that cannot be expressed in microseconds becomes 0 instead of an error.
qint64 microsOf(double seconds) { return microsFromSeconds(seconds).value_or(0); }

// ---- ISO base media (MP4, MOV, M4A, 3GP) ----

struct Box {
  QByteArray type;
  qint64 payload = 0;  // offset of the payload in the file
  qint64 end = 0;  // offset just past the box
};

// `size` counts the header as well as the payload, as the format defines it; headerLength tells
// where the payload begins.
struct BoxHead {
  quint64 size = 0;
  qint64 headerLength = 8;
  QByteArray type;
};

// The header at the start of `bytes` (at least 8 of them), with its size as
// written (0 stays 0); nothing when a 64-bit size does not fit in them.
std::optional<BoxHead> boxHead(const QByteArray &bytes) {
  BoxHead head{be32(bytes, 0), 8, bytes.mid(4, 4)};
  // A 32-bit size of 1 is the format's mark for a 64-bit size stored after the type, which makes
  // the header 16 bytes long.
  if (head.size == 1) {
    if (bytes.size() < 16) return std::nullopt;
    head.size = be64(bytes, 8);
    head.headerLength = 16;
  }
  return head;
}

// Walks the child boxes of [begin, end) by their headers alone. Returns
// false when the walk used up the budget shared by all walks of one probe.
template <typename Visit>
bool forEachChild(ByteSource &source, qint64 begin, qint64 end, qint64 &budget, Visit visit) {
  qint64 at = begin;
  while (end - at >= 8) {
    if (--budget < 0) return false;
    const std::optional<BoxHead> head = boxHead(source.read(at, std::min<qint64>(16, end - at)));
    // A broken header or size ends the walk with true: the children seen so far still count, and
    // the caller decides whether they are enough.
    if (!head) return true;
    // Size 0 means that the box reaches to the end of its parent.
    const quint64 size = head->size == 0 ? quint64(end - at) : head->size;
    // Compared as unsigned numbers, so a huge 64-bit size cannot turn negative and slip through.
    // Since an accepted size is at least the header's 8 bytes, the loop always moves forward.
    if (size < quint64(head->headerLength) || size > quint64(end - at)) return true;
    const Box box{head->type, at + head->headerLength, at + qint64(size)};
    // A visitor's false ends the walk with false too, so a caller cannot tell it from a spent
    // budget; both are treated as a failed parse.
    if (!visit(box)) return false;
    at = box.end;
  }
  return true;
}

// The fields read of "mvhd", "tkhd", "mdhd" and "hdlr" all lie here.
constexpr qint64 kHeaderFieldBytes = 96;

QByteArray headOf(ByteSource &source, const Box &box) {
  return source.read(box.payload, std::min(kHeaderFieldBytes, box.end - box.payload));
}

struct Ticks {
  quint64 timescale = 0;
  quint64 duration = 0;
};

// The timescale and duration of "mvhd" or "mdhd"; nothing when the payload
// is too short for its version's fields.
std::optional<Ticks> ticksOf(const QByteArray &head) {
  // The first payload byte is the version. Version 1 stores its times in 64 bits, which moves the
  // timescale from offset 12 to 20 and the duration from 16 to 24.
  const int version = head.isEmpty() ? 0 : quint8(head[0]);
  if (version == 1) {
    if (head.size() < 32) return std::nullopt;
    return Ticks{be32(head, 20), be64(head, 24)};
  }
  if (head.size() < 20) return std::nullopt;
  return Ticks{be32(head, 12), be32(head, 16)};
}

// Gathers what the boxes of one "trak" say. They may come in any order, so the fields are judged
// only after the walk.
struct Track {
  bool videoHandler = false;
  bool soundHandler = false;
  qint64 width = 0;
  qint64 height = 0;
  double seconds = 0;
  bool malformed = false;
};

// Only nested "mdia" boxes add depth; the limit keeps a file that nests them endlessly from
// exhausting the stack. Deeper levels are ignored without failing the track.
constexpr int kMaxTrackDepth = 4;

// Reads "tkhd" beside "mdia" and then descends into "mdia" for "mdhd" and "hdlr". The budget is
// passed by reference, so all tracks of a file draw on the same allowance.
bool walkTrack(ByteSource &source, const Box &parent, int depth, qint64 &budget, Track &track) {
  if (depth > kMaxTrackDepth) return true;
  return forEachChild(source, parent.payload, parent.end, budget, [&](const Box &box) {
    if (box.type == "tkhd") {
      const QByteArray head = headOf(source, box);
      const int version = head.isEmpty() ? 0 : quint8(head[0]);
      // The width follows the longer time fields of version 1. Its two fields end at 88 + 8 = 96
      // bytes, exactly what headOf fetches, so reading less there would lose the size of such
      // tracks.
      const qsizetype field = version == 1 ? 88 : 76;
      if (head.size() >= field + 8) {
        // Width and height are 16.16 fixed-point numbers, and the shift drops the fraction:
        // 0x07800000 gives 1920.
        const qint64 width = be32(head, field) >> 16;
        if (width > track.width) {
          track.width = width;
          track.height = be32(head, field + 4) >> 16;
        }
      }
    } else if (box.type == "mdhd") {
      const std::optional<Ticks> ticks = ticksOf(headOf(source, box));
      if (!ticks) {
        // A media header too short for its fields condemns the whole file, unlike a short "tkhd"
        // or "hdlr", which is just passed over.
        track.malformed = true;
        return false;
      }
      // A zero timescale would divide by zero, and a zero duration says nothing, so both leave the
      // length as it was.
      if (ticks->timescale > 0 && ticks->duration > 0) {
        track.seconds = std::max(track.seconds, secondsOf(ticks->duration, ticks->timescale));
      }
    } else if (box.type == "hdlr") {
      const QByteArray head = headOf(source, box);
      if (head.size() >= 12) {
        track.videoHandler = track.videoHandler || hasTag(head, 8, "vide");
        track.soundHandler = track.soundHandler || hasTag(head, 8, "soun");
      }
    } else if (box.type == "mdia") {
      return walkTrack(source, box, depth + 1, budget, track) && !track.malformed;
    }
    return true;
  });
}

// Combines the movie header and all tracks into one result. Returns nothing when a header was
// malformed, the budget ran out, or neither a length nor a picture was found.
std::optional<IsoInfo> parseMoov(ByteSource &source, const Box &moov) {
  qint64 budget = kMaxSteps;
  std::optional<Ticks> movie;
  IsoInfo info;
  bool videoTrack = false;
  double longestTrack = 0;
  bool malformed = false;
  const bool walked = forEachChild(source, moov.payload, moov.end, budget, [&](const Box &box) {
    if (box.type == "mvhd") {
      movie = ticksOf(headOf(source, box));
      malformed = !movie;
    } else if (box.type == "trak") {
      Track track;
      if (!walkTrack(source, box, 0, budget, track) || track.malformed) {
        malformed = true;
        return false;
      }
      // Both the handler type and a real size are needed; a size on a track of another kind does
      // not make the file a video.
      if (track.videoHandler && track.width > 0 && track.height > 0) {
        videoTrack = true;
        // The widest video track wins and brings its own height: 1280×720 beside 1920×1080 gives
        // 1920×1080.
        if (track.width > info.width) {
          info.width = track.width;
          info.height = track.height;
        }
      }
      if (track.soundHandler) info.hasAudio = true;
      longestTrack = std::max(longestTrack, track.seconds);
    }
    return !malformed;
  });
  if (!walked || malformed) return std::nullopt;
  double seconds = movie && movie->timescale >= 1 ? secondsOf(movie->duration, movie->timescale) : 0;
  // The longer figure counts, so a movie header with duration 0 and a track of 12.8 s give 12.8 s.
  seconds = std::max(seconds, longestTrack);
  // A video track without any known length is accepted and reported with a duration of 0.
  if (!(seconds > 0) && !videoTrack) return std::nullopt;
  info.durationUs = microsOf(seconds);
  return info;
}

// ---- MP3 ----

struct Mp3Header {
  int version = 1;  // 1, 2 or 25 (MPEG-2.5)
  qint64 sampleRate = 0;
  qint64 bitRate = 0;
  int channelMode = 0;  // 3: single channel
  qint64 samplesPerFrame = 0;
};

// Takes the three bytes that follow the 0xFF of a frame header and unpacks their bit fields;
// reserved values give nothing.
std::optional<Mp3Header> mp3Header(quint8 b1, quint8 b2, quint8 b3) {
  static constexpr int kRatesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr int kRatesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static constexpr int kSampleRates[3] = {44100, 48000, 32000};
  const int layerBits = (b1 >> 1) & 3;
  const int versionBits = (b1 >> 3) & 3;
  if (layerBits == 0 || versionBits == 1) return std::nullopt;
  const int bitRateIndex = b2 >> 4;
  const int sampleRateIndex = (b2 >> 2) & 3;
  // Index 0 stands for a free bit rate and 15 is invalid, so neither gives a rate to divide by;
  // sample rate index 3 is reserved.
  if (bitRateIndex == 0 || bitRateIndex == 15 || sampleRateIndex == 3) return std::nullopt;
  Mp3Header h;
  h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  h.bitRate = qint64(h.version == 1 ? kRatesV1[bitRateIndex] : kRatesV2[bitRateIndex]) * 1000;
  h.sampleRate = kSampleRates[sampleRateIndex];
  // The later versions use fractions of the MPEG-1 rates: 44100 becomes 22050 for version 2 and
  // 11025 for 2.5.
  if (h.version == 2) h.sampleRate /= 2;
  if (h.version == 25) h.sampleRate /= 4;
  h.channelMode = b3 >> 6;
  h.samplesPerFrame = h.version == 1 && layerBits == 1 ? 1152 : 576;
  return h;
}

}  // namespace

// Hops over the top-level boxes by their headers until it meets "moov". Media data is never read,
// so the cost does not grow with its size even when "moov" comes last.
std::optional<IsoInfo> isoBmff(ByteSource &source) {
  const qint64 length = source.size();
  qint64 at = 0;
  for (qint64 step = 0; step < kMaxSteps; ++step) {
    if (at + 8 > length) return std::nullopt;
    const QByteArray bytes = source.read(at, 16);
    if (bytes.size() < 8) return std::nullopt;
    const std::optional<BoxHead> head = boxHead(bytes);
    if (!head) return std::nullopt;
    const quint64 size = head->size == 0 ? quint64(length - at) : head->size;
    // A size below its own header would let the walk stand still or step into the same box again.
    if (size < quint64(head->headerLength)) return std::nullopt;
    // A box reaching past the end can only be a cut "moov"; any other one
    // leaves no room for a next box.
    const qint64 end = size > quint64(length - at) ? length : at + qint64(size);
    // A cut "moov" is parsed up to the end of the file, and parseMoov judges whether enough of it
    // is left.
    if (head->type == "moov") return parseMoov(source, {head->type, at + head->headerLength, end});
    if (size > quint64(length - at)) return std::nullopt;
    at = end;
  }
  return std::nullopt;
}

// Skips a leading ID3v2 tag, finds the first frame header, and then takes the length from a frame
// count if the file carries one, otherwise from the byte count and bit rate.
std::optional<qint64> mp3DurationUs(ByteSource &source) {
  const qint64 length = source.size();
  const QByteArray id3 = source.read(0, 10);
  qint64 skip = 0;
  if (id3.size() == 10 && id3.startsWith("ID3")) {
    // The tag size uses only seven bits of each byte and leaves out the tag's own 10-byte header:
    // 00 00 02 01 means 2 × 128 + 1 = 257, so the audio starts at 267.
    skip = ((qint64(quint8(id3[6])) & 0x7F) << 21 | (qint64(quint8(id3[7])) & 0x7F) << 14 |
            (qint64(quint8(id3[8])) & 0x7F) << 7 | (qint64(quint8(id3[9])) & 0x7F)) +
           10;
  }
  const QByteArray buffer = source.read(skip, 65536);
  const qsizetype n = buffer.size();
  qsizetype i = 0;
  for (; i + 4 <= n; ++i) {
    const quint8 b1 = quint8(buffer[i + 1]);
    // A frame begins with eleven set bits; the layer test rules out the reserved value 0, which
    // such a run of bits could also hold.
    if (quint8(buffer[i]) == 0xFF && (b1 & 0xE0) == 0xE0 && ((b1 >> 1) & 3) != 0) break;
  }
  if (i + 4 > n) return std::nullopt;
  const std::optional<Mp3Header> h = mp3Header(quint8(buffer[i + 1]), quint8(buffer[i + 2]), quint8(buffer[i + 3]));
  if (!h) return std::nullopt;

  const bool mono = h->channelMode == 3;
  // The Xing or Info tag lies after the side information, whose size depends on version and
  // channels. For MPEG-1 stereo that is i + 4 + 32.
  const qsizetype side = h->version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const qsizetype tag = i + 4 + side;
  // The lowest flag bit says that a frame count is present; without it the next four bytes would
  // mean something else.
  if (tag + 12 <= n && (hasTag(buffer, tag, "Xing") || hasTag(buffer, tag, "Info")) && (be32(buffer, tag + 4) & 1)) {
    const double frames = be32(buffer, tag + 8);
    // Exact for variable bit rates too: 1000 frames of 1152 samples at 44100 Hz last about 26.12
    // s.
    return microsOf(frames * double(h->samplesPerFrame) / double(h->sampleRate));
  }

  qint64 bytes = length - skip - i;
  if (bytes < 0) bytes = length;
  // A file shorter than an ID3v1 tag cannot end in one.
  if (length >= 128 && source.read(length - 128, 3) == "TAG") bytes -= 128;
  if (bytes < 1) return std::nullopt;
  // Assumes that the first frame's bit rate holds throughout: 480000 bytes at 128000 bit/s give 30
  // s.
  return microsOf(double(bytes) * 8 / double(h->bitRate));
}

// Walks the RIFF chunks for the byte rate in "fmt " and the size of "data". The walk stops at
// "data", so "fmt " has to come before it.
std::optional<qint64> wavDurationUs(ByteSource &source) {
  const qint64 length = source.size();
  const QByteArray riff = source.read(0, 12);
  if (riff.size() != 12 || !hasTag(riff, 0, "RIFF") || !hasTag(riff, 8, "WAVE")) return std::nullopt;
  qint64 byteRate = 0;
  qint64 dataSize = 0;
  qint64 at = 12;
  for (qint64 step = 0;; ++step) {
    if (step >= kMaxSteps) return std::nullopt;
    if (at + 8 > length) break;
    const QByteArray chunk = source.read(at, 8);
    if (chunk.size() < 8) break;
    const qint64 size = le32(chunk, 4);
    if (hasTag(chunk, 0, "fmt ")) {
      const QByteArray format = source.read(at + 8, std::min<qint64>(size, 16));
      if (format.size() >= 12) byteRate = le32(format, 8);
    } else if (hasTag(chunk, 0, "data")) {
      const qint64 remaining = length - at - 8;
      // The all-ones size is a placeholder left by writers that did not know the length, and a
      // larger size than the rest means a cut file; both count the bytes really there.
      dataSize = size == 0xFFFFFFFF || size > remaining ? remaining : size;
      break;
    }
    // Chunks are padded to an even length, and the pad byte is not in the size: a chunk of 5 bytes
    // advances by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  if (byteRate < 1 || dataSize < 1) return std::nullopt;
  // Example: 352800 data bytes at 176400 bytes per second give 2 s.
  return microsOf(double(dataSize) / double(byteRate));
}

namespace {

std::optional<PixelSize> jpegSize(ByteSource &source) {
  const qint64 length = source.size();
  qint64 at = 2;
  // Nine bytes cover a marker, its length field and the frame fields read below, so a shorter rest
  // cannot hold a size. The scan limit bounds the work on large files.
  while (at + 9 < length && at < kMaxJpegScan) {
    const QByteArray marker = source.read(at, 2);
    if (marker.size() < 2) return std::nullopt;
    if (quint8(marker[0]) != 0xFF) {
      // Stepping byte by byte to the next 0xFF, in one look per piece.
      const QByteArray piece = source.read(at, 4096);
      const qsizetype next = piece.indexOf(char(0xFF));
      // Without a 0xFF the whole piece is skipped, and by at least one byte, so an empty read
      // cannot stall the loop.
      at += next < 0 ? std::max<qsizetype>(piece.size(), 1) : next;
      continue;
    }
    const int m = quint8(marker[1]);
    // These markers stand alone without a length field; reading one would take picture data for a
    // length.
    if (m >= 0xD0 && m <= 0xD9) {
      at += 2;
      continue;
    }
    const QByteArray segment = source.read(at + 2, 2);
    if (segment.size() < 2) return std::nullopt;
    // The markers in this range start a frame and carry its size, except C4, C8 and CC, which have
    // other uses.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      const QByteArray frame = source.read(at + 4, 5);
      if (frame.size() < 5) return std::nullopt;
      // After one byte of sample precision the height comes before the width, hence the swapped
      // offsets.
      return PixelSize{be16(frame, 3), be16(frame, 1)};
    }
    // The length counts its own two bytes but not the marker: 16 moves on by 18.
    at += be16(segment, 0) + 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PixelSize> imageSize(ByteSource &source, const QString &extension) {
  const QByteArray head = source.read(0, 32);
  // Ten bytes are what a GIF needs; the formats that read further check for more themselves.
  if (head.size() < 10) return std::nullopt;
  if (extension == u"png") {
    if (head.size() < 24 || quint8(head[0]) != 0x89 || quint8(head[1]) != 0x50) return std::nullopt;
    return PixelSize{be32(head, 16), be32(head, 20)};
  }
  if (extension == u"jpg" || extension == u"jpeg") return jpegSize(source);
  if (extension == u"gif") return PixelSize{le16(head, 6), le16(head, 8)};
  if (extension == u"bmp") {
    if (head.size() < 26) return std::nullopt;
    // A negative height marks rows stored from the top down, so its sign is dropped. Widening to
    // 64 bits first keeps abs() defined for the smallest 32-bit value.
    return PixelSize{le32(head, 18), std::abs(qint64(qint32(le32(head, 22))))};
  }
  if (extension == u"webp") {
    if (head.size() < 30 || !hasTag(head, 12, "VP8X")) return std::nullopt;
    // The canvas sides are stored less one in 24 bits each: 1079 means 1080. Only files with a
    // VP8X chunk are read here.
    return PixelSize{qint64(le24(head, 24)) + 1, qint64(le24(head, 27)) + 1};
  }
  return std::nullopt;
}

}  // namespace media_readers

// The path serves for its extension and for messages only; the bytes come from the source, so an
// already open file can be probed without opening it again.
MediaInfo probeMediaSource(const QString &path, ByteSource &source) {
  using namespace media_readers;
  const QString extension = extensionOf(path);
  static const QStringList kIso{u"mp4"_s, u"mov"_s, u"m4v"_s, u"m4a"_s, u"3gp"_s};
  static const QStringList kImages{u"png"_s, u"jpg"_s, u"jpeg"_s, u"webp"_s, u"bmp"_s, u"gif"_s};
  if (kIso.contains(extension)) {
    const std::optional<IsoInfo> iso = isoBmff(source);
    if (!iso) throw MediaProbeException(path + u" 的 mp4/mov 头部读不出来（文件可能没下载完或已损坏）"_s);
    // isoBmff sets a size only from a video track, so an mp4 with sound alone counts as audio, and
    // an m4a with a picture track as video.
    const bool picture = iso->width != 0 && iso->height != 0;
    return {picture ? MediaKind::video : MediaKind::audio, iso->durationUs, iso->width, iso->height, iso->hasAudio};
  }
  if (extension == u"mp3") {
    const std::optional<qint64> micros = mp3DurationUs(source);
    if (!micros) throw MediaProbeException(path + u" 看起来不是有效的 mp3（找不到音频帧）"_s);
    return {MediaKind::audio, *micros, 0, 0, true};
  }
  if (extension == u"wav") {
    const std::optional<qint64> micros = wavDurationUs(source);
    if (!micros) throw MediaProbeException(path + u" 不是有效的 wav（RIFF 头不对）"_s);
    return {MediaKind::audio, *micros, 0, 0, true};
  }
  if (kImages.contains(extension)) {
    const std::optional<PixelSize> size = imageSize(source, extension);
    if (!size) throw MediaProbeException(path + u" 的图片尺寸读不出来（格式可能不受支持）"_s);
    return {MediaKind::image, 0, size->width, size->height, false};
  }
  throw MediaProbeException(u"不认识的素材格式 ."_s + extension + u"。视频用 mp4/mov，音频用 mp3/wav，图片用 jpg/png。"_s);
}

// Separates two failures: MediaProbeException for a file that is not there or not acceptable,
// MediaReadError for one that exists but cannot be opened.
OpenedMedia openMediaFile(const QString &path) {
  const QString missing = u"找不到素材："_s + path;
  if (path.isEmpty()) throw MediaProbeException(missing);
  // Followed once, here; the open below refuses a link made since.
  const QString real = QFileInfo(path).canonicalFilePath();
  // The canonical path is empty when the file does not exist. Device paths are reported the same
  // way, because reading one could block or never end.
  if (real.isEmpty() || insidePosixDeviceTree(real)) throw MediaProbeException(missing);
  OpenedFile opened = openSourceFile(real);
  if (opened.problem == OpenedFile::Problem::denied || opened.problem == OpenedFile::Problem::failed)
    throw MediaReadError(u"素材文件打不开："_s + opened.reason);
  if (opened.problem != OpenedFile::Problem::none) throw MediaProbeException(missing);
  // These figures from the open step remain if the look below fails; changedNs then stays 0.
  OpenedMedia media{std::shared_ptr<QFile>(std::move(opened.file)), opened.state.size, opened.state.modifiedNs, 0};
  // All three from one look, so no change can fall between them.
  struct stat now {};
  // Asks the open handle rather than the path, so the figures belong to the file that will be read
  // even if the name is replaced meanwhile.
  if (::fstat(media.file->handle(), &now) == 0 && S_ISREG(now.st_mode)) {
    media.size = qint64(now.st_size);
    media.modifiedNs = qint64(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec;
    media.changedNs = qint64(now.st_ctim.tv_sec) * 1000000000 + now.st_ctim.tv_nsec;
  }
  return media;
}

// The source shares the handle, so the caller's OpenedMedia stays usable after the probe.
MediaInfo probeOpenedMedia(const QString &path, const OpenedMedia &media, std::function<void(qint64)> delivered) {
  FileByteSource source(media.file, std::move(delivered));
  return probeMediaSource(path, source);
}

MediaInfo probeMediaFile(const QString &path) { return probeOpenedMedia(path, openMediaFile(path)); }

// The awaitable form of probeMediaFile, which blocks on the disk and therefore runs on a pool
// thread.
QCoro::Task<MediaInfo> probeMedia(QString path) {
  // Carries either a result or the caught exception back from the worker; exactly one of them is
  // set.
  struct Outcome {
    std::optional<MediaInfo> info;
    std::exception_ptr error;
  };
  // The worker owns its path and its file handle: it runs to its end even
  // when the awaiting task has gone.
  QFuture<Outcome> future = QtConcurrent::run([path] {
    Outcome outcome;
    try {
      outcome.info = probeMediaFile(path);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  Outcome outcome = co_await future;
  // Rethrown on the awaiting side with its original type, which lets probeLine catch
  // MediaProbeException as if the call had been direct.
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return *outcome.info;
}

}  // namespace q7
