/*
 * Loads previews of conversation files that carry either their own text or a path, and checks what
 * comes back: text, picture bytes, size and time, or a message saying why nothing is shown. The
 * fixture writes real files into a temporary folder and hands their paths to the service.
 */
#include "services/intake/file_preview.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

class FilePreviewTest : public ::testing::Test {
 protected:
  // A size of 0 or more sets the file's length after the write, so one byte can stand at the head
  // of a file of many megabytes.
  QString write(const QString &name, const QByteArray &bytes, qint64 size = -1) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    if (size >= 0) file.resize(size);
    return file.fileName();
  }
  FilePreview load(const QString &path, FileKind kind) {
    // Text and size are left empty, so both must come from the disk.
    return test::await(FilePreviewService().load(ConversationFile{path, QFileInfo(path).fileName(), kind, {}, {}}));
  }

  QTemporaryDir dir;
};

TEST_F(FilePreviewTest, TextsPicturesAndFacts) {
  const FilePreview attached =
      test::await(FilePreviewService().load(ConversationFile{{}, u"a.txt"_s, FileKind::text, u"附件 text"_s, {}}));
  EXPECT_EQ(attached.text, u"附件 text"_s);
  // Two characters of three bytes, a space and four letters: 6 + 1 + 4 = 11.
  EXPECT_EQ(attached.size, 11);  // its UTF-8 length
  EXPECT_EQ(attached.modified, std::nullopt);
  // A size that comes with the file wins over the text's own length, here 1.
  EXPECT_EQ(test::await(FilePreviewService().load(ConversationFile{{}, u"a"_s, FileKind::markdown, u"x"_s, 99})).size, 99);

  // 300 KB of three-byte characters: the cut at 262144 splits one.
  const QString text = write(u"long.md"_s, QString(100'000, u'字').toUtf8());
  const FilePreview cut = load(text, FileKind::markdown);
  EXPECT_EQ(cut.kind, FileKind::markdown);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.size, 300'000);
  ASSERT_TRUE(cut.text.has_value());
  // 262144 = 3 × 87381 + 1: the one byte left over decodes to a single replacement character, the
  // last of the 87 382.
  EXPECT_EQ(cut.text->size(), 87'382);
  EXPECT_TRUE(cut.text->startsWith(QString(87'381, u'字')));
  EXPECT_EQ(cut.text->back(), QChar(0xFFFD));
  EXPECT_EQ(cut.modified, QFileInfo(text).lastModified());
  EXPECT_EQ(cut.message, std::nullopt);

  const FilePreview whole = load(write(u"short.txt"_s, "hello"), FileKind::text);
  EXPECT_EQ(whole.text, u"hello"_s);
  EXPECT_FALSE(whole.truncated);

  const FilePreview picture = load(write(u"p.png"_s, "\x89PNG..."), FileKind::image);
  EXPECT_EQ(picture.bytes, QByteArray("\x89PNG..."));
  EXPECT_EQ(picture.text, std::nullopt);

  const FilePreview huge = load(write(u"huge.jpg"_s, "x", 9 * 1024 * 1024), FileKind::image);
  EXPECT_EQ(huge.message, u"这张图 9.0 MB，太大了，这里加载不动。用系统程序打开吧。"_s);
  EXPECT_EQ(huge.bytes, std::nullopt);
  EXPECT_EQ(huge.size, 9 * 1024 * 1024);
  EXPECT_TRUE(huge.modified.has_value());
  // Exactly 8 MiB still loads; the limit itself is allowed.
  EXPECT_EQ(load(write(u"edge.jpg"_s, "x", 8 * 1024 * 1024), FileKind::image).bytes->size(), 8 * 1024 * 1024);

  const FilePreview doc = load(write(u"r.docx"_s, "PK"), FileKind::document);
  EXPECT_EQ(doc.size, 2);
  // A document gives only its facts, and the lack of content is not explained by a message.
  EXPECT_FALSE(doc.text || doc.bytes || doc.message);
}

TEST_F(FilePreviewTest, WhatCannotBeShownSaysWhy) {
  // A blank path counts as none, and the kind turns from image to binary; a path that leads
  // nowhere keeps its kind, as below.
  const FilePreview nameOnly = test::await(FilePreviewService().load(ConversationFile{u" "_s, u"x.png"_s, FileKind::image, {}, {}}));
  EXPECT_EQ(nameOnly.kind, FileKind::binary);
  EXPECT_EQ(nameOnly.size, 0);
  EXPECT_EQ(nameOnly.message, u"这个文件只有名字，没有路径，打不开。"_s);

  const FilePreview gone = load(dir.filePath(u"gone.txt"_s), FileKind::text);
  EXPECT_EQ(gone.kind, FileKind::text);
  EXPECT_EQ(gone.message, u"找不到这个文件了。它可能被移走或者删掉了。"_s);
  QDir(dir.path()).mkdir(u"folder"_s);
  EXPECT_EQ(load(dir.filePath(u"folder"_s), FileKind::binary).message, u"这个路径不是文件。"_s);

  // A path as a model might spell it is not looked up where this program
  // happens to run, even when a file of that name is there.
  const QString here = QDir::currentPath();
  // The working folder belongs to the whole process, so it is saved first and put back at the end,
  // before the temporary folder is deleted and other tests run.
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  QFile beside(dir.filePath(u"here.txt"_s));
  ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
  beside.close();
  for (const QString &path : {u"here.txt"_s, u"./here.txt"_s, u"~/here.txt"_s})
    EXPECT_EQ(load(path, FileKind::text).message, u"找不到这个文件了。它可能被移走或者删掉了。"_s) << path.toStdString();
  ASSERT_TRUE(QDir::setCurrent(here));
}

}  // namespace
}  // namespace q7
