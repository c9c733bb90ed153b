// Chat pictures made by ImageMagick and tagged by exiftool (tools we did not
// write), through the preparation.

#include "core/image/chat_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <zlib.h>

#include "support/outside_programs.h"
#include "support/wait.h"
#include "support/peak_memory.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Runs a tool to its end; its standard output.
QByteArray run(const QString &program, const QStringList &arguments) {
  QProcess process;
  process.start(test::outsideProgram(program), arguments);
  // A tool that cannot be started makes this false, just as one that overruns the two minutes
  // does. The checks are EXPECT because ASSERT returns without a value, which a function returning
  // a QByteArray cannot do.
  EXPECT_TRUE(process.waitForFinished(120'000)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

QByteArray readFile(const QString &path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// The buffer carries no file name, so the reader settles the format from the bytes themselves.
// Bytes it cannot decode give a null image, whose size matches none of the sizes expected below.
QImage decode(const QByteArray &jpeg, QByteArray *format = nullptr) {
  QBuffer buffer;
  buffer.setData(jpeg);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (format != nullptr) *format = reader.format();
  return reader.read();
}

// Within JPEG's error of an expected colour.
bool near(QRgb pixel, QRgb expected) {
  // The bound is strict and holds for each channel alone: an expected green of 165 accepts 126 to
  // 204.
  return std::abs(qRed(pixel) - qRed(expected)) < 40 && std::abs(qGreen(pixel) - qGreen(expected)) < 40 &&
         std::abs(qBlue(pixel) - qBlue(expected)) < 40;
}

using test::peakKiB;

// A PNG that declares width x height of 8-bit grey, all zero: small on
// disk, huge once decoded.
QByteArray pngBomb(quint32 width, quint32 height) {
  // The length counts the data alone, while the checksum runs over type and data, hence the joined
  // body. Both numbers go out high byte first, as PNG demands, whatever the host's byte order.
  const auto chunk = [](const char *type, const QByteArray &data) {
    QByteArray out;
    const quint32 length = data.size();
    out.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    QByteArray body = QByteArray(type) + data;
    out += body;
    const quint32 crc = crc32(0, reinterpret_cast<const Bytef *>(body.constData()), body.size());
    out.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    return out;
  };
  QByteArray header;
  for (quint32 v : {width, height}) header.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
  header.append(char(8)).append(char(0)).append(char(0)).append(char(0)).append(char(0));

  z_stream stream{};
  deflateInit(&stream, 9);
  // A PNG scanline opens with a filter byte, so a grey row of 20,000 pixels takes 20,001 bytes.
  // Zero in that place means unfiltered.
  const QByteArray row(width + 1, '\0');
  QByteArray compressed;
  QByteArray buffer(1 << 16, '\0');
  // Runs once more than there are rows: the extra pass brings no input and sends Z_FINISH, so that
  // zlib writes out what it still holds and ends the stream.
  for (quint32 y = 0; y <= height; ++y) {
    const bool last = y == height;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
    stream.avail_in = last ? 0 : row.size();
    // A completely filled buffer may mean that more output is waiting, so deflate runs again until
    // it leaves room. The buffer is reused, and just the part written this time is appended.
    do {
      stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
      stream.avail_out = buffer.size();
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(buffer.constData(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (last && stream.avail_in > 0));
  }
  deflateEnd(&stream);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) + chunk("IEND", {});
}

const QString kConvert = u"/usr/bin/convert"_s;

// gtest builds a new fixture for each test, so each one works in its own directory, which is
// removed with its files afterwards.
class ChatImageTest : public ::testing::Test {
 protected:
  QString path(const QString &name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

// The two stored halves make 4032x3024. Turned, that is 3024x4032, and bringing the long side to
// 1024 leaves 3024 * 1024 / 4032 = 768 across.
TEST_F(ChatImageTest, APhotoWithOrientationSixComesBackUprightAndBare) {
  // Left half red, right half blue as stored; shown turned a quarter
  // clockwise, the red half is on top.
  run(kConvert, {u"-size"_s, u"2016x3024"_s, u"xc:red"_s, u"-size"_s, u"2016x3024"_s, u"xc:blue"_s, u"+append"_s,
                 u"-quality"_s, u"90"_s, path(u"photo.jpg"_s)});
  run(u"/usr/bin/exiftool"_s, {u"-n"_s, u"-Orientation=6"_s, u"-Make=Q7"_s, u"-overwrite_original"_s, path(u"photo.jpg"_s)});
  // Proves that the tag really is in the input. Without it the size and colour checks would say
  // nothing about turning.
  ASSERT_EQ(run(u"/usr/bin/exiftool"_s, {u"-n"_s, u"-s3"_s, u"-Orientation"_s, path(u"photo.jpg"_s)}).trimmed(), "6");

  const QByteArray jpeg = test::await(downscaleForChatInBackground(readFile(path(u"photo.jpg"_s))));
  QByteArray format;
  const QImage out = decode(jpeg, &format);
  EXPECT_EQ(format, "jpeg");
  EXPECT_EQ(out.size(), QSize(768, 1024));
  // Red and blue meet at row 512, so rows 100 and 900 lie far from the edge, where JPEG mixes the
  // colours.
  EXPECT_TRUE(near(out.pixel(384, 100), qRgb(255, 0, 0))) << std::hex << out.pixel(384, 100);
  EXPECT_TRUE(near(out.pixel(384, 900), qRgb(0, 0, 255))) << std::hex << out.pixel(384, 900);

  QFile saved(path(u"out.jpg"_s));
  ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
  saved.write(jpeg);
  saved.close();
  // Empty output means that neither tag is left. A surviving orientation of 6 would make viewers
  // turn the already upright picture again.
  EXPECT_EQ(run(u"/usr/bin/exiftool"_s, {u"-n"_s, u"-s3"_s, u"-Orientation"_s, u"-Make"_s, path(u"out.jpg"_s)}).trimmed(), "");
}

TEST_F(ChatImageTest, SizesFormatsAndTransparency) {
  struct Case {
    QStringList make;  // ImageMagick's arguments before the file
    QString file;
    QSize size;
  } cases[] = {
      {{u"-size"_s, u"1024x1024"_s, u"gradient:white-black"_s}, u"square.png"_s, {1024, 1024}},
      {{u"-size"_s, u"1025x700"_s, u"xc:green"_s}, u"wide.gif"_s, {1024, 699}},
      {{u"-size"_s, u"300x5000"_s, u"xc:green"_s}, u"tall.bmp"_s, {61, 1024}},
      {{u"-size"_s, u"40x30"_s, u"xc:green"_s}, u"small.webp"_s, {40, 30}},
  };
  // The long side is capped at 1024 and fractions are dropped: 700 * 1024 / 1025 = 699.3 gives
  // 699, and 300 * 1024 / 5000 = 61.4 gives 61. A side of exactly 1024 stays, and the 40x30
  // picture is not enlarged, yet it still comes back as JPEG.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    run(kConvert, c.make + QStringList{path(c.file)});
    const QByteArray source = readFile(path(c.file));
    const QByteArray jpeg = downscaleForChat(source);
    QByteArray format;
    EXPECT_EQ(decode(jpeg, &format).size(), c.size);
    EXPECT_EQ(format, "jpeg");
    EXPECT_NE(jpeg, source);
  }

  // Left half opaque black, right half fully transparent black: JPEG keeps
  // no alpha, so the transparent half must come out white, not black.
  run(kConvert, {u"-size"_s, u"64x64"_s, u"xc:none"_s, u"-fill"_s, u"black"_s, u"-draw"_s, u"rectangle 0,0 31,63"_s,
                 path(u"clear.png"_s)});
  const QImage clear = decode(downscaleForChat(readFile(path(u"clear.png"_s))));
  EXPECT_TRUE(near(clear.pixel(8, 32), qRgb(0, 0, 0)));
  EXPECT_TRUE(near(clear.pixel(56, 32), qRgb(255, 255, 255))) << std::hex << clear.pixel(56, 32);
}

TEST_F(ChatImageTest, APhonesFortyEightMegapixelPhotoIsTaken) {
  run(kConvert, {u"-size"_s, u"8000x6000"_s, u"xc:orange"_s, u"-quality"_s, u"80"_s, path(u"big.jpg"_s)});
  // 6000 * 1024 / 8000 = 768. The wait gets a longer limit than the helper's default, as 48
  // million pixels have to be worked through.
  const QImage out = decode(test::await(downscaleForChatInBackground(readFile(path(u"big.jpg"_s))), 120'000));
  EXPECT_EQ(out.size(), QSize(1024, 768));
  EXPECT_TRUE(near(out.pixel(500, 400), qRgb(255, 165, 0))) << std::hex << out.pixel(500, 400);
}

TEST_F(ChatImageTest, WhatIsNoUsablePictureIsRefused) {
  const QByteArray bomb = pngBomb(20'000, 20'000);
  // Decoded, the picture would take 400 million bytes, so a file under 1 MiB shows that its size
  // on disk gives no warning.
  ASSERT_LT(bomb.size(), 1024 * 1024);
  // On Linux, writing 5 here resets the process's peak resident memory. It must happen before the
  // first reading, or a peak left by an earlier test could hide what this one uses.
  QFile clear(u"/proc/self/clear_refs"_s);
  ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
  clear.write("5");
  clear.close();
  const qint64 before = peakKiB();
  for (const QByteArray &bytes : {bomb, QByteArray("not a picture at all"), QByteArray(), QByteArray("\x89PNG\r\n\x1a\n", 8)}) {
    try {
      downscaleForChat(bytes);
      ADD_FAILURE() << "accepted " << bytes.left(16).toHex().toStdString();
    } catch (const ImagePrepException &error) {
      EXPECT_EQ(error.message(), u"这张图我读不了，换一张试试。"_s);
      EXPECT_EQ(describeException(std::current_exception()), u"ImagePrepException: 这张图我读不了，换一张试试。"_s);
    }
  }
  // The bound is 64 MiB, against some 381 MiB for the decoded bomb: refusing it after a full
  // decode would fail here.
  EXPECT_LT(peakKiB() - before, 64 * 1024);
  // The exception must also cross from the background work to the waiting caller with its type
  // intact.
  EXPECT_THROW(test::await(downscaleForChatInBackground(bomb)), ImagePrepException);
}

}  // namespace
}  // namespace q7
