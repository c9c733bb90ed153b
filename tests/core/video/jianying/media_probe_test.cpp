/*
 * Checks what probing reports (kind, size, sound, duration) for real files, patched copies and
 * hand-written headers, and the exact sentence for input it cannot read. Paths go through the
 * asynchronous probeMedia; byte arrays go straight to probeMediaSource, with a name whose
 * extension picks the reader. For real files mutagen and ffprobe supply most expected values, so
 * both must be installed. For a patched container findBox locates a box, putBe32 or
 * withUnknownDuration alters it, and probeBytes must then give the untouched file's result or a
 * known length.
 */
#include "core/video/jianying/media_probe.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <map>

#include "core/mcp/mcp_exception.h"
#include "media_fixtures.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

MediaInfo probe(const QString &path) { return test::await(probeMedia(path)); }

// Success comes back as the marker "(probed)", so a test that expected a failure shows it beside
// the missing sentence. Exceptions of other types pass through and fail the test.
QString failureOf(const QString &path) {
  try {
    probe(path);
  } catch (const MediaProbeException &e) {
    return e.message();
  }
  return u"(probed)"_s;
}

QString failureOfBytes(const QString &name, const QByteArray &bytes) {
  BufferByteSource source(bytes);
  try {
    probeMediaSource(name, source);
  } catch (const MediaProbeException &e) {
    return e.message();
  }
  return u"(probed)"_s;
}

MediaInfo probeBytes(const QString &name, const QByteArray &bytes) {
  BufferByteSource source(bytes);
  return probeMediaSource(name, source);
}

// Durations in microseconds as mutagen computes them, for the formats
// where its arithmetic is the one wanted here.
std::map<QString, qint64> mutagenMicros(const QStringList &names) {
  // The extension picks the mutagen class. One that is not in the table, such as 3gp, raises
  // KeyError, the script exits with an error and runTool throws. One number is printed per path in
  // argument order, which is what pairs lines with names below.
  const QByteArray script = R"py(
import sys
from mutagen.mp3 import MP3
from mutagen.mp4 import MP4
from mutagen.wave import WAVE
readers = {'mp3': MP3, 'wav': WAVE, 'mp4': MP4, 'm4a': MP4, 'm4v': MP4, 'mov': MP4}
for path in sys.argv[1:]:
    print(round(readers[path.rsplit('.', 1)[1]](path).info.length * 1000000))
)py";
  QStringList args{u"-c"_s, QString::fromUtf8(script)};
  for (const QString &n : names) args.append(test::mediaPath(n));
  const QList<QByteArray> lines = test::runTool(u"/usr/bin/python3"_s, args).trimmed().split('\n');
  std::map<QString, qint64> micros;
  for (qsizetype i = 0; i < names.size() && i < lines.size(); ++i) micros[names[i]] = lines[i].toLongLong();
  return micros;
}

// Asks about the first video stream. With csv=p=0 the section name is left out, so a 320 by 240
// picture prints "320,240" and splits into two parts; output of another shape gives {0, 0}.
std::pair<qint64, qint64> ffprobeSize(const QString &name) {
  const QByteArray out = test::runTool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-select_streams"_s, u"v:0"_s,
                                                      u"-show_entries"_s, u"stream=width,height"_s, u"-of"_s,
                                                      u"csv=p=0"_s, test::mediaPath(name)});
  const QList<QByteArray> parts = out.trimmed().split(',');
  if (parts.size() != 2) return {0, 0};
  return {parts[0].toLongLong(), parts[1].toLongLong()};
}

TEST(MediaProbe, RealFilesAgreeWithOtherReaders) {
  struct Case {
    QString name;
    MediaKind kind;
    bool hasAudio;
    bool durationFromMutagen;
  };
  const Case cases[] = {
      {u"clip.mp4"_s, MediaKind::video, true, true},
      {u"faststart.mp4"_s, MediaKind::video, false, false},
      {u"clip.mov"_s, MediaKind::video, true, true},
      {u"clip.m4v"_s, MediaKind::video, true, true},
      {u"clip.3gp"_s, MediaKind::video, true, false},
      {u"sound.m4a"_s, MediaKind::audio, true, true},
      {u"sound.wav"_s, MediaKind::audio, true, true},
      {u"xing.mp3"_s, MediaKind::audio, true, true},
      {u"cbr.mp3"_s, MediaKind::audio, true, true},
      {u"image.png"_s, MediaKind::image, false, false},
      {u"image.gif"_s, MediaKind::image, false, false},
      {u"image.bmp"_s, MediaKind::image, false, false},
      {u"baseline.jpg"_s, MediaKind::image, false, false},  // DHT before SOF0
      {u"progressive.jpg"_s, MediaKind::image, false, false},
      {u"alpha.webp"_s, MediaKind::image, false, false},
  };
  QStringList timed;
  for (const Case &c : cases) {
    if (c.durationFromMutagen) timed.append(c.name);
  }
  const std::map<QString, qint64> expected = mutagenMicros(timed);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const MediaInfo info = probe(test::mediaPath(c.name));
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.hasAudio, c.hasAudio);
    const auto [width, height] = c.kind == MediaKind::audio ? std::pair<qint64, qint64>{0, 0} : ffprobeSize(c.name);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    if (c.durationFromMutagen) EXPECT_EQ(info.durationUs, expected.at(c.name));
    if (c.kind == MediaKind::image) EXPECT_EQ(info.durationUs, 0);
  }
  EXPECT_EQ(probe(test::mediaPath(u"sound.wav"_s)).durationUs, 2500000);
  // Ten frames a second for two seconds, no sound track to outlast them.
  EXPECT_EQ(probe(test::mediaPath(u"faststart.mp4"_s)).durationUs, 2000000);
  EXPECT_EQ(probe(test::mediaPath(u"image.png"_s)).sizeText(), u"320×240"_s);
  EXPECT_EQ(probe(test::mediaPath(u"sound.m4a"_s)).sizeText(), u"—"_s);
}

TEST(MediaProbe, Mp3TagsDoNotCount) {
  // The untagged file is the yardstick: a length worked out from the file size would grow with the
  // tag's bytes.
  const qint64 plain = probe(test::mediaPath(u"cbr.mp3"_s)).durationUs;
  EXPECT_EQ(probe(test::mediaPath(u"id3v2.mp3"_s)).durationUs, plain);

  QTemporaryDir dir;
  const QString tagged = dir.filePath(u"tagged.mp3"_s);
  QByteArray id3v1 = "TAG" + QByteArray("Title", 5).leftJustified(125, '\0');
  test::writeBytes(tagged, test::readBytes(test::mediaPath(u"cbr.mp3"_s)) + id3v1);
  EXPECT_EQ(probe(tagged).durationUs, plain);
}

// Offsets of a box and of each of its ancestors, found by a path of types
// ("moov/trak/mdia/mdhd"), taking the nth "trak" of the movie.
struct BoxPath {
  QList<qsizetype> offsets;  // outermost first, the box itself last
};

// Goes down one level per path element: after a match the search narrows to that box's content,
// from at + 8 to at + size. The short-circuit lowers skip on matching types alone, so with
// nthTrack 1 the first "trak" brings it to 0 and the second is taken. Throws when a level has no
// match.
BoxPath findBox(const QByteArray &file, const QStringList &path, int nthTrack = 0) {
  BoxPath found;
  qsizetype begin = 0, end = file.size();
  for (const QString &type : path) {
    int skip = type == u"trak" ? nthTrack : 0;
    qsizetype at = begin;
    bool hit = false;
    while (at + 8 <= end) {
      const qsizetype size = qFromBigEndian<quint32>(file.constData() + at);
      if (file.mid(at + 4, 4) == type.toLatin1() && skip-- == 0) {
        found.offsets.append(at);
        begin = at + 8;
        end = at + size;
        hit = true;
        break;
      }
      // A size of 0 would keep the loop on the same spot for ever, and 1 to 7 cannot be stepped
      // over as a plain box either, so the search of this level ends.
      if (size < 8) break;
      at += size;
    }
    if (!hit) throw std::runtime_error(("no box " + path.join(u'/')).toStdString());
  }
  return found;
}

void putBe32(QByteArray &bytes, qsizetype at, quint32 value) { qToBigEndian(value, bytes.data() + at); }

// Rewrites a version-0 "mvhd" or "mdhd" as version 1 with an all-ones
// ("unknown") duration, growing every box around it.
QByteArray withUnknownDuration(QByteArray file, const BoxPath &box) {
  // The version-0 fields up to the duration take 20 bytes: version and flags, two 4-byte times,
  // timescale, duration. Version 1 widens the times and the duration to 8 bytes, 4 + 16 + 4 + 8 =
  // 32, so growth is 12.
  const qsizetype at = box.offsets.last();
  const qsizetype payload = at + 8;
  EXPECT_EQ(file[payload], 0);
  QByteArray v1;
  v1.append(char(1)).append(file.mid(payload + 1, 3));
  v1.append(QByteArray(16, '\0'));  // creation and modification times
  v1.append(file.mid(payload + 12, 4));  // timescale
  v1.append(QByteArray(8, char(0xFF)));
  const qsizetype oldLength = 20;
  file.replace(payload, oldLength, v1);
  const quint32 growth = quint32(v1.size() - oldLength);
  // The headers of the box and its ancestors lie before the replaced bytes, so their offsets still
  // hold. A box left at its old size would lose the last 12 bytes of its content.
  for (qsizetype offset : box.offsets) {
    putBe32(file, offset, qFromBigEndian<quint32>(file.constData() + offset) + growth);
  }
  return file;
}

TEST(MediaProbe, PatchedContainersStillRead) {
  const QByteArray clip = test::readBytes(test::mediaPath(u"clip.mp4"_s));
  const QByteArray faststart = test::readBytes(test::mediaPath(u"faststart.mp4"_s));
  const MediaInfo clipInfo = probeBytes(u"a.mp4"_s, clip);
  const MediaInfo faststartInfo = probeBytes(u"a.mp4"_s, faststart);

  // "free" and "mdat" as one mdat with a 64-bit size.
  QByteArray large = clip;
  const qsizetype freeAt = findBox(clip, {u"free"_s}).offsets.last();
  const qsizetype mdat = findBox(clip, {u"mdat"_s}).offsets.last();
  // A 64-bit size needs a 16-byte header. An empty "free" box directly before "mdat" supplies it
  // from the two 8-byte headers, so no byte moves and the media offsets stored in moov stay right.
  ASSERT_EQ(mdat, freeAt + 8);
  // Covers the 8 bytes of "free" and the old mdat: an mdat of 1000 bytes gives 1008, written below
  // as high word 0 and low word 1008. The 32-bit size of 1 announces that form.
  const quint64 joined = 8 + qFromBigEndian<quint32>(clip.constData() + mdat);
  putBe32(large, freeAt, 1);
  large.replace(freeAt + 4, 4, "mdat");
  putBe32(large, freeAt + 8, quint32(joined >> 32));
  putBe32(large, freeAt + 12, quint32(joined));
  EXPECT_EQ(probeBytes(u"large.mp4"_s, large), clipInfo);

  // The last box, the media data, running to the end of the file.
  QByteArray open = faststart;
  putBe32(open, findBox(faststart, {u"mdat"_s}).offsets.last(), 0);
  EXPECT_EQ(probeBytes(u"open.mp4"_s, open), faststartInfo);

  // An unknown movie duration gives way to the tracks' own.
  const QByteArray unknownMovie = withUnknownDuration(clip, findBox(clip, {u"moov"_s, u"mvhd"_s}));
  EXPECT_EQ(probeBytes(u"v1.mp4"_s, unknownMovie), clipInfo);
  // With the sound track's duration unknown too, the picture's two seconds
  // remain.
  QByteArray unknownSound = unknownMovie;
  // Needs no upper bound: once the tracks run out, findBox throws and the test fails.
  for (int track = 0;; ++track) {
    const BoxPath mdhd = findBox(unknownSound, {u"moov"_s, u"trak"_s, u"mdia"_s, u"mdhd"_s}, track);
    const BoxPath hdlr = findBox(unknownSound, {u"moov"_s, u"trak"_s, u"mdia"_s, u"hdlr"_s}, track);
    // The handler type comes after the 8-byte box header, 4 bytes of version and flags and 4
    // reserved bytes, hence offset 16.
    if (unknownSound.mid(hdlr.offsets.last() + 16, 4) != "soun") continue;
    unknownSound = withUnknownDuration(unknownSound, mdhd);
    break;
  }
  EXPECT_EQ(probeBytes(u"v1.mp4"_s, unknownSound).durationUs, 2000000);

  // A moov that claims far more than the file holds is read to the end.
  QByteArray hugeMoov = faststart;
  // In this file mdat comes after moov, so the stretched moov takes it in as well, and the result
  // must not change.
  putBe32(hugeMoov, findBox(faststart, {u"moov"_s}).offsets.last(), 0xFFFFFFF0);
  EXPECT_EQ(probeBytes(u"huge.mp4"_s, hugeMoov), faststartInfo);
}

TEST(MediaProbe, PatchedWavAndBmp) {
  const QByteArray wav = test::readBytes(test::mediaPath(u"sound.wav"_s));
  const qsizetype data = wav.indexOf("data");
  ASSERT_GT(data, 12);

  QByteArray unknownSize = wav;
  // Sizes in a wav are little-endian, but four equal bytes read the same in either order, so
  // putBe32 serves here.
  putBe32(unknownSize, data + 4, 0xFFFFFFFF);
  EXPECT_EQ(probeBytes(u"a.wav"_s, unknownSize).durationUs, 2500000);
  QByteArray tooLong = wav;
  // The length of the whole file is more than what follows the data header. The claimed size has
  // to be cut to the bytes present, or the sound would come out longer than 2.5 seconds.
  qToLittleEndian<quint32>(quint32(wav.size()), tooLong.data() + data + 4);
  EXPECT_EQ(probeBytes(u"a.wav"_s, tooLong).durationUs, 2500000);

  QByteArray odd = wav;
  QByteArray junk("junk\x03\0\0\0abc\0", 12);  // three bytes and a pad byte
  // Chunks are padded to an even length, so a size of 3 means stepping over 4 bytes. Stepping over
  // 3 would look for the next chunk one byte early and miss "data".
  odd.insert(data, junk);
  EXPECT_EQ(probeBytes(u"a.wav"_s, odd).durationUs, 2500000);

  QByteArray bmp = test::readBytes(test::mediaPath(u"image.bmp"_s));
  // The height at offset 22 is signed, and a negative one means rows stored from the top down. The
  // text must show 240, not the dash that sizeText gives for sizes below 1.
  qToLittleEndian<qint32>(-240, bmp.data() + 22);
  EXPECT_EQ(probeBytes(u"top-down.bmp"_s, bmp).sizeText(), u"320×240"_s);
}

TEST(MediaProbe, HandWrittenHeaders) {
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000001400000000a");
  const QByteArray gif = QByteArray("GIF89a") + QByteArray::fromHex("4001f000");
  QByteArray vp8x("RIFF\0\0\0\0WEBPVP8X", 16);
  // The canvas is stored as 24-bit little-endian numbers, each one less than the size: ff0000 is
  // 255 and gives 256, 0f0100 is 271 and gives 272.
  vp8x += QByteArray::fromHex("0a00000010000000ff00000f0100");
  // APP0 and DHT segments before a progressive frame header.
  const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000040000ffc400040000ffc2000b08007800a000");
  // The zero bytes and the repeated start marker must be passed over to reach the frame header.
  // JPEG stores the height before the width, so 0002 0003 reads as 3×2.
  const QByteArray jpegWithFill = QByteArray::fromHex("ffd80000000000ffd8ffc0000b08000200030000000000");

  struct Case {
    QString name;
    QByteArray bytes;
    QString sizeText;
  };
  const Case cases[] = {
      {u"a.png"_s, png, u"320×10"_s},
      {u"a.PNG"_s, png, u"320×10"_s},
      {u"a.gif"_s, gif, u"320×240"_s},
      {u"a.webp"_s, vp8x, u"256×272"_s},
      {u"a.jpg"_s, jpeg, u"160×120"_s},
      {u"a.jpeg"_s, jpegWithFill + QByteArray(8, '\0'), u"3×2"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const MediaInfo info = probeBytes(c.name, c.bytes);
    EXPECT_EQ(info.kind, MediaKind::image);
    EXPECT_EQ(info.sizeText(), c.sizeText);
  }
}

TEST(MediaProbe, EveryMissHasItsSentence) {
  const QByteArray png = test::readBytes(test::mediaPath(u"image.png"_s));
  const QString iso = u" 的 mp4/mov 头部读不出来（文件可能没下载完或已损坏）"_s;
  const QString image = u" 的图片尺寸读不出来（格式可能不受支持）"_s;
  const QString unknown = u"。视频用 mp4/mov，音频用 mp3/wav，图片用 jpg/png。"_s;

  QByteArray freeBoxes;
  // Uses up the steps the reader allows itself, so the valid moov placed behind these boxes is not
  // reached and the file counts as unreadable. The LIST chunks below do the same for wav.
  for (qint64 i = 0; i < media_readers::kMaxSteps; ++i) freeBoxes.append(QByteArray::fromHex("0000000866726565"));
  const QByteArray faststart = test::readBytes(test::mediaPath(u"faststart.mp4"_s));
  const QByteArray moov = faststart.mid(findBox(faststart, {u"moov"_s}).offsets.last());
  QByteArray riffChunks("RIFF\0\0\0\0WAVE", 12);
  for (qint64 i = 0; i < media_readers::kMaxSteps; ++i) riffChunks.append(QByteArray("LIST\0\0\0\0", 8));
  const QByteArray wav = test::readBytes(test::mediaPath(u"sound.wav"_s));
  QByteArray shortMvhd = faststart;
  const BoxPath mvhd = findBox(faststart, {u"moov"_s, u"mvhd"_s});
  // 0x18 is 24, less the 8-byte header leaves 16. That still holds the timescale but ends just
  // before the 4-byte duration of a version-0 box.
  shortMvhd.replace(mvhd.offsets.last(), 4, QByteArray::fromHex("00000018"));  // 16 bytes of payload

  struct Case {
    QString name;
    QByteArray bytes;
    QString message;
  };
  // Several inputs stop just short of a needed field: 25 bytes of bmp lack the last byte of the
  // height at 22 to 25, and 20 bytes of png hold the width but not the height. The png.jpg case
  // shows that the extension chooses the reader, whatever the content.
  const Case cases[] = {
      {u"a.txt"_s, "text", u"不认识的素材格式 .txt"_s + unknown},
      {u"noext"_s, "", u"不认识的素材格式 ."_s + unknown},
      {u"dot."_s, "", u"不认识的素材格式 ."_s + unknown},
      {u"a.mp4"_s, "", u"a.mp4"_s + iso},
      {u"a.mp4"_s, QByteArray::fromHex("00000010667479706d703432"), u"a.mp4"_s + iso},
      {u"a.mp4"_s, QByteArray::fromHex("0000000466726565"), u"a.mp4"_s + iso},
      {u"a.mp4"_s, QByteArray::fromHex("00000001") + "mdat", u"a.mp4"_s + iso},
      {u"a.m4a"_s, QByteArray::fromHex("000000086d6f6f76"), u"a.m4a"_s + iso},  // empty moov
      {u"caps.mp4"_s, freeBoxes + moov, u"caps.mp4"_s + iso},
      {u"short.mov"_s, shortMvhd, u"short.mov"_s + iso},
      {u"a.mp3"_s, QByteArray(5000, '\x11'), u"a.mp3"_s + u" 看起来不是有效的 mp3（找不到音频帧）"_s},
      {u"a.mp3"_s, QByteArray::fromHex("fffb00ff"), u"a.mp3"_s + u" 看起来不是有效的 mp3（找不到音频帧）"_s},
      {u"a.mp3"_s, QByteArray::fromHex("4944330400000000ffff") + QByteArray::fromHex("fffb9064"),
       u"a.mp3"_s + u" 看起来不是有效的 mp3（找不到音频帧）"_s},
      {u"a.wav"_s, QByteArray("RIFF\0\0\0\0AVI ", 12), u"a.wav"_s + u" 不是有效的 wav（RIFF 头不对）"_s},
      {u"a.wav"_s, wav.left(wav.indexOf("data")), u"a.wav"_s + u" 不是有效的 wav（RIFF 头不对）"_s},
      {u"steps.wav"_s, riffChunks + wav.mid(12), u"steps.wav"_s + u" 不是有效的 wav（RIFF 头不对）"_s},
      {u"a.png"_s, png.left(9), u"a.png"_s + image},
      {u"a.png"_s, png.left(20), u"a.png"_s + image},
      {u"a.bmp"_s, QByteArray(25, 'B'), u"a.bmp"_s + image},
      {u"a.webp"_s, QByteArray("RIFF\0\0\0\0WEBPVP8X", 16), u"a.webp"_s + image},
      {u"simple.webp"_s, test::readBytes(test::mediaPath(u"simple.webp"_s)), u"simple.webp"_s + image},
      {u"png.jpg"_s, png.left(24) + QByteArray(100, '\0'), u"png.jpg"_s + image},
  };
  for (const Case &c : cases) EXPECT_EQ(failureOfBytes(c.name, c.bytes), c.message) << c.name.toStdString();
}

TEST(MediaProbe, OnlyRegularFilesAreRead) {
  QTemporaryDir dir;
  const QString missing = dir.filePath(u"missing.mp4"_s);
  const QString pipe = dir.filePath(u"pipe.mp4"_s);
  // Opening a pipe for reading normally waits for a writer, and /dev/zero has no end, so the kind
  // of file has to be settled before reading; otherwise this test could hang.
  ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  const QString folder = dir.filePath(u"folder.mp4"_s);
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString link = dir.filePath(u"link.png"_s);
  ASSERT_TRUE(QFile::link(test::mediaPath(u"image.png"_s), link));

  for (const QString &path : {missing, pipe, folder, u"/dev/zero"_s, QString()}) {
    EXPECT_EQ(failureOf(path), u"找不到素材："_s + path);
  }
  EXPECT_EQ(probe(link).sizeText(), u"320×240"_s);

  // Space allocated for a download that never came: no frame header.
  const QString zeros = dir.filePath(u"x.jpg"_s);
  QFile file(zeros);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(64) << 20));
  file.close();
  EXPECT_EQ(failureOf(zeros), zeros + u" 的图片尺寸读不出来（格式可能不受支持）"_s);
}

TEST(MediaProbe, FailureTextIsTheSentenceAlone) {
  try {
    probe(u"/no/such/file.mp4"_s);
    FAIL() << "probed";
  } catch (const MediaProbeException &) {
    // std::current_exception() gives the exception here because the handler is still running. The
    // expected text carries no type name or prefix.
    EXPECT_EQ(mcpErrorText(std::current_exception()), u"找不到素材：/no/such/file.mp4"_s);
  }
}

TEST(MediaProbe, SizeText) {
  struct Case {
    qint64 width, height;
    QString text;
  };
  for (const Case &c : std::initializer_list<Case>{
           {1920, 1080, u"1920×1080"_s}, {1, 1, u"1×1"_s}, {0, 1080, u"—"_s}, {1920, 0, u"—"_s}, {-5, 3, u"—"_s}}) {
    EXPECT_EQ((MediaInfo{MediaKind::video, 0, c.width, c.height, false}.sizeText()), c.text);
  }
}

}  // namespace
}  // namespace q7
