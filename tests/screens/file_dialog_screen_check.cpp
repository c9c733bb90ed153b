#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "providers/qml_registration.h"
#include "screen.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

// The page's own file dialog on a real display: it opens over the page and
// a cancel, as the user gives it with Esc, picks nothing.
TEST(FileDialogScreen, TheRealFileDialogOpensAndACancelPicksNothing) {
  // The page's picker is a "Q7.State" object.
  registerStateQmlTypes();
  Screen screen(u"FileDialogScene.qml"_s, u"light"_s, {900, 700});
  QObject *root = screen.root();
  ASSERT_TRUE(root);
  QObject *dialog = root->findChild<QObject *>(u"fileDialog"_s);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(QMetaObject::invokeMethod(root, "pickFile"));
  ASSERT_TRUE(pumpUntil([&] { return dialog->property("visible").toBool(); }));
  // What the user sees: the dialog's folder view lists the folder's entries.
  QTest::qWait(300);
  screen.grab(u"file-dialog-open"_s);
  EXPECT_EQ(root->property("picked").toString(), u"nothing yet"_s);

  QTest::keyClick(&screen.view(), Qt::Key_Escape);
  ASSERT_TRUE(pumpUntil([&] { return root->property("picked").isNull(); }))
      << root->property("picked").toString().toStdString();
  EXPECT_FALSE(dialog->property("visible").toBool());
  screen.grab(u"file-dialog-cancelled"_s);
}

}  // namespace
}  // namespace q7::test
