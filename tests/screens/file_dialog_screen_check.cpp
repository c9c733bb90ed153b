#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include "providers/qml_registration.h"
#include "screen.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

// The page's own file picker on a real display, as the user works it: it
// is made by the first pick, lists a folder (subfolders first, pictures
// only under the picture filter), enters a folder with a double tap, picks
// a file with the keys, and a cancel (Esc) picks nothing.
TEST(FileDialogScreen, ThePickerListsAFolderPicksAFileAndACancelPicksNothing) {
  // The page's picker and folder model are "Q7.State" objects.
  registerStateQmlTypes();
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QDir dir(folder.path());
  ASSERT_TRUE(dir.mkpath(u"旅行/海边"_s));
  QImage picture(32, 24, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(dir.filePath(u"旅行/sea.png"_s)));
  ASSERT_TRUE(picture.save(dir.filePath(u"cover.png"_s)));
  QFile notes(dir.filePath(u"notes.txt"_s));
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write("notes");
  notes.close();

  Screen screen(u"FileDialogScene.qml"_s, u"light"_s, {900, 700});
  QObject *root = screen.root();
  ASSERT_TRUE(root);
  // Nothing of it is made before the first pick.
  EXPECT_EQ(root->findChild<QObject *>(u"fileDialog"_s), nullptr);

  ASSERT_TRUE(QMetaObject::invokeMethod(root, "pickImage"));
  QObject *dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    dialog = root->findChild<QObject *>(u"fileDialog"_s);
    return dialog && dialog->property("visible").toBool();
  }));
  auto *folders = dialog->findChild<QAbstractItemModel *>(u"folderModel"_s);
  ASSERT_TRUE(folders);
  ASSERT_TRUE(QMetaObject::invokeMethod(folders, "open", Q_ARG(QString, folder.path())));
  const auto names = [&] {
    QStringList out;
    for (int row = 0; row < folders->rowCount(); ++row) out << folders->index(row, 0).data().toString();
    return out;
  };
  ASSERT_TRUE(pumpUntil([&] { return names() == QStringList{u"旅行"_s, u"cover.png"_s}; }))
      << names().join(u", "_s).toStdString();
  QTest::qWait(300);
  screen.grab(u"file-dialog-open"_s);

  // A double tap on the folder's row enters it.
  // The picker lies in the window's overlay, outside the scene.
  QQuickItem *list = findItem(screen.view().contentItem(), u"folderList"_s);
  ASSERT_TRUE(list);
  const QPointF firstRow = list->mapToScene(QPointF(60, 17));
  QTest::mouseDClick(&screen.view(), Qt::LeftButton, {}, firstRow.toPoint());
  ASSERT_TRUE(pumpUntil([&] { return names() == QStringList{u"海边"_s, u"sea.png"_s}; }))
      << names().join(u", "_s).toStdString();
  // The keys: down to the picture, Enter picks it.
  QTest::qWait(100);
  QTest::keyClick(&screen.view(), Qt::Key_Down);
  QTest::keyClick(&screen.view(), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return root->property("picked").toUrl().isLocalFile(); }))
      << root->property("picked").toString().toStdString();
  EXPECT_EQ(root->property("picked").toUrl(), QUrl::fromLocalFile(dir.filePath(u"旅行/sea.png"_s)));
  ASSERT_TRUE(pumpUntil([&] { return !dialog->property("visible").toBool(); }));

  // The next pick opens where the last one left off; Esc picks nothing.
  ASSERT_TRUE(QMetaObject::invokeMethod(root, "pickFile"));
  ASSERT_TRUE(pumpUntil([&] { return dialog->property("visible").toBool() && !folders->property("loading").toBool(); }));
  EXPECT_EQ(folders->property("folder").toString(), dir.filePath(u"旅行"_s));
  QTest::qWait(300);
  QTest::keyClick(&screen.view(), Qt::Key_Escape);
  ASSERT_TRUE(pumpUntil([&] { return root->property("picked").isNull(); }))
      << root->property("picked").toString().toStdString();
  ASSERT_TRUE(pumpUntil([&] { return !dialog->property("visible").toBool(); }));
  screen.grab(u"file-dialog-cancelled"_s);
}

}  // namespace
}  // namespace q7::test
