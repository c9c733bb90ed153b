/*
 * Fills one temporary folder with files, links, a fifo and a directory, then reads them by name
 * with a limit of 16, first as text or an error, then as raw bytes or a Failure. Both tables rely
 * on the same entries, so all are made before the first read.
 */
#include "core/platform/bounded_text_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(BoundedTextFile, ReadsOnlyRegularUtf8FilesWithinTheLimit) {
  QTemporaryDir dir;
  const auto path = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
  // A failed ASSERT leaves only this lambda, not the test. The file is closed when the lambda
  // returns, so later reads see its bytes.
  const auto write = [&](const char *name, const QByteArray &bytes) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  write("text", "技能\n");
  // The limit is inclusive: 16 bytes pass, 17 fail.
  write("limit", QByteArray(16, 'x'));
  write("over", QByteArray(17, 'x'));
  // In UTF-8, 0xe9 must be followed by two continuation bytes; here the file ends.
  write("latin1", "caf\xe9");
  ASSERT_EQ(::symlink(QFile::encodeName(path("text")).constData(), QFile::encodeName(path("link")).constData()), 0);
  ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path("zero")).constData()), 0);
  // With no writer, a plain blocking open for reading would hang here.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(path("folder")));

  const std::pair<const char *, std::optional<QString>> cases[] = {
      {"text", u"技能\n"_s}, {"limit", QString(16, u'x')}, {"link", u"技能\n"_s}, {"over", std::nullopt},
      {"latin1", std::nullopt}, {"zero", std::nullopt}, {"fifo", std::nullopt}, {"folder", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const auto &[name, expected] : cases) {
    const BoundedTextRead read = readBoundedTextFile(path(name), 16);
    EXPECT_EQ(read.text, expected) << name;
    EXPECT_EQ(read.error.isEmpty(), expected.has_value()) << name << read.error.toStdString();
  }

  // Bytes as they are, and what kept them from being read.
  using Failure = BoundedFileRead::Failure;
  // Encoding doesn't matter for raw bytes, so latin1 succeeds here.
  const std::pair<const char *, Failure> failures[] = {
      {"latin1", Failure::none},      {"over", Failure::tooLarge},      {"zero", Failure::notRegular},
      {"fifo", Failure::notRegular}, {"folder", Failure::notRegular}, {"missing", Failure::missing},
  };
  for (const auto &[name, failure] : failures) {
    const BoundedFileRead read = readBoundedFile(path(name), 16);
    EXPECT_EQ(read.failure, failure) << name;
    EXPECT_EQ(read.bytes.has_value(), failure == Failure::none) << name;
  }
  EXPECT_EQ(readBoundedFile(path("latin1"), 16).bytes, QByteArray("caf\xe9"));
}

}  // namespace
}  // namespace q7
