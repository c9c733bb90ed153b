// Pictures from disk, made by ImageMagick, through the image intake.

#include "services/intake/image_intake.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <stdexcept>

#include "core/image/chat_image.h"
#include "support/outside_programs.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// The co_return below is never reached, but it makes this a coroutine, so the exception is kept in
// the task and comes out when the task is awaited, as it would from real asynchronous work.
QCoro::Task<QByteArray> failWith(std::exception_ptr error, QByteArray) {
  std::rethrow_exception(error);
  co_return QByteArray();
}

class ImageIntakeTest : public ::testing::Test {
 protected:
  QString write(const QString &name, const QByteArray &bytes) {
    QFile file(dir.filePath(name));
    // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and this function
    // has to return the path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  }
  QString make(const QStringList &arguments, const QString &name) {
    QProcess convert;
    convert.start(test::outsideProgram(u"/usr/bin/convert"_s), arguments + QStringList{dir.filePath(name)});
    EXPECT_TRUE(convert.waitForFinished(60'000));
    EXPECT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
    return dir.filePath(name);
  }
  // Turns the outcome into text, so one comparison covers both the exception's type and its
  // wording. Another type of exception is not caught here and fails the test; an accepted picture
  // gives a marker that no expected message equals.
  QString refusal(const ImageIntake &intake, const QString &path, const QString &name = {}) {
    try {
      test::await(intake.prepare(std::make_shared<DiskPickedFile>(path, name)));
    } catch (const ImageIntakeException &) {
      return describeException(std::current_exception());
    }
    return u"<accepted>"_s;
  }
  static QByteArray noise(qsizetype size) {
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(7);
    for (char &c : bytes) c = char(generator.bounded(256));
    return bytes;
  }

  ImageIntake intake;
  QTemporaryDir dir;
};

TEST_F(ImageIntakeTest, SmallCommonPicturesPassOthersAreReencoded) {
  const QByteArray small = noise(300 * 1024);  // not examined at all
  // The bytes are noise, so image/png can only come from the name and its upper-case extension,
  // and equal bytes show that nothing was re-encoded.
  const ImagePart passed = test::await(intake.prepare(std::make_shared<DiskPickedFile>(write(u"photo.PNG"_s, small))));
  EXPECT_EQ(passed.mimeType, u"image/png"_s);
  EXPECT_EQ(QByteArray::fromBase64(passed.base64Data.toLatin1()), small);

  // The PNG is re-encoded for its weight alone and keeps its dimensions; the tiny BMP is
  // re-encoded for its format. The WebP is also scaled to 1024 on its long side: 900 * 1024 / 1500
  // = 614.4, so 614.
  struct Case {
    QString file;
    QStringList make;
    QSize size;
  } cases[] = {
      {u"photo.png"_s, {u"-size"_s, u"600x600"_s, u"xc:"_s, u"+noise"_s, u"Random"_s}, {600, 600}},
      {u"scan.bmp"_s, {u"-size"_s, u"50x40"_s, u"xc:navy"_s}, {50, 40}},
      {u"large.webp"_s, {u"-size"_s, u"1500x900"_s, u"xc:"_s, u"+noise"_s, u"Random"_s, u"-define"_s, u"webp:lossless=true"_s},
       {1024, 614}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const QString path = make(c.make, c.file);
    // Random noise hardly compresses, which lifts these files over 400 KB. A lighter one could
    // pass unchanged like the picture above and would prove nothing.
    if (c.file.endsWith(u".png"_s) || c.file.endsWith(u".webp"_s)) ASSERT_GT(QFile(path).size(), 409'600);
    const ImagePart part = test::await(intake.prepare(std::make_shared<DiskPickedFile>(path)));
    EXPECT_EQ(part.mimeType, u"image/jpeg"_s);
    const QImage image = QImage::fromData(QByteArray::fromBase64(part.base64Data.toLatin1()), "JPEG");
    EXPECT_EQ(image.size(), c.size);
  }

  EXPECT_EQ(ImageIntake::mimeOf(u"A.JPE"_s), u"image/jpeg"_s);
  EXPECT_EQ(ImageIntake::mimeOf(u"a.gif"_s), u"image/gif"_s);
  EXPECT_EQ(ImageIntake::mimeOf(u"a.webp"_s), u"image/webp"_s);
  EXPECT_EQ(ImageIntake::mimeOf(u"a.tiff"_s), std::nullopt);
  EXPECT_EQ(ImageIntake::mimeOf(u"png"_s), std::nullopt);
}

TEST_F(ImageIntakeTest, Refusals) {
  EXPECT_EQ(refusal(intake, write(u"fake.bmp"_s, "not a picture")), u"ImageIntakeException: 这张图我读不了，换一张试试。"_s);
  EXPECT_EQ(refusal(intake, write(u"empty.png"_s, QByteArray())), u"ImageIntakeException: 这张图是空的，换一张试试。"_s);
  EXPECT_EQ(refusal(intake, dir.filePath(u"missing.png"_s)), u"ImageIntakeException: 读不到这张图，换一张试试。"_s);

  const QString bmp = make({u"-size"_s, u"8x8"_s, u"xc:red"_s}, u"x.bmp"_s);
  // A BMP has to be re-encoded, so the injected function is called. A general failure is reported
  // as a picture that could not be processed, while the ImagePrepException below gives the same
  // answer as an unreadable file, without its own text.
  const ImageIntake broken([](QByteArray bytes) {
    return failWith(std::make_exception_ptr(std::runtime_error("worker died")), std::move(bytes));
  });
  EXPECT_EQ(refusal(broken, bmp), u"ImageIntakeException: 这张图我处理不了，换一张试试。"_s);
  const ImageIntake picky([](QByteArray bytes) {
    return failWith(std::make_exception_ptr(ImagePrepException(u"坏"_s)), std::move(bytes));
  });
  EXPECT_EQ(refusal(picky, bmp), u"ImageIntakeException: 这张图我读不了，换一张试试。"_s);
}

}  // namespace
}  // namespace q7
