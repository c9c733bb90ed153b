// The near-window column's frame budget for rows made ahead (near the
// window, not in it): it holds only in a column that grew at its end after
// it was first placed. A stored answer opened whole makes its near rows in
// the frame that shows it, so a list following its end is not pushed away
// over the frames after.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardItemModel>
#include <QTest>

#include <cmath>
#include <memory>

#include "app/ui_engine.h"
#include "support/wait.h"

namespace q7::ui {
namespace {

constexpr int kRowHeight = 40;
constexpr int kWindowRows = 10;  // rows the 400 px window shows
constexpr int kRows = 40;

class NearColumnAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareEngine(engine);
    QQmlComponent component(&engine);
    // Each row takes longer to make than a frame allows for all rows made
    // ahead, so the budget shows in the count of rows one pass makes.
    component.setData("import QtQuick\nimport Q7\n"
                      "NearColumn { width: 400\n"
                      "  delegate: Item { width: 400; height: 40\n"
                      "    Component.onCompleted: { const until = Date.now() + 6; while (Date.now() < until) {} } } }",
                      QUrl(QStringLiteral("file:///column.qml")));
    column.reset(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(column) << component.errorString().toStdString();
    column->setParentItem(window.contentItem());
    window.resize(400, kWindowRows * kRowHeight);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  void fill(int rows) {
    for (int row = 0; row < rows; ++row) model.appendRow(new QStandardItem(QString::number(row)));
  }
  int made() const { return column->property("madeCount").toInt(); }
  void place() { QMetaObject::invokeMethod(column.get(), "placeRows"); }

  QQuickWindow window;
  QQmlEngine engine;
  QStandardItemModel model;
  std::unique_ptr<QQuickItem> column;
};

TEST_F(NearColumnAhead, AColumnOpenedWholeMakesItsNearRowsInOnePass) {
  fill(kRows);
  column->setProperty("model", QVariant::fromValue<QObject *>(&model));
  place();
  EXPECT_EQ(made(), 2 * kWindowRows) << "the shown rows and a window's height below";
}

TEST_F(NearColumnAhead, AColumnGrowingAtItsEndSpreadsItsNearRowsOverFrames) {
  fill(1);
  column->setProperty("model", QVariant::fromValue<QObject *>(&model));
  place();
  ASSERT_EQ(made(), 1);
  fill(kRows - 1);
  place();
  EXPECT_GE(made(), kWindowRows) << "what the window shows is made at once";
  EXPECT_LT(made(), 2 * kWindowRows) << "rows only near it wait for the frames after";
  EXPECT_TRUE(test::pumpUntil([&] { return made() == 2 * kWindowRows; }, 10'000));
}

// Rows two million pixels down the column stand within a few screens of
// their parent: Qt's renderer batches nothing placed more than a million
// pixels from its batch's origin, and a long answer's rows got there.
TEST(NearColumnPlaces, RowsFarDownStandNearTheirParent) {
  QQmlEngine engine;
  prepareEngine(engine);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Q7\n"
                    "Flickable { width: 400; height: 400; contentHeight: column.implicitHeight\n"
                    "  NearColumn { id: column; objectName: \"column\"; width: 400\n"
                    "    delegate: Item { width: 400; height: 40 } } }",
                    QUrl(QStringLiteral("file:///far.qml")));
  std::unique_ptr<QQuickItem> flick(qobject_cast<QQuickItem *>(component.create()));
  ASSERT_TRUE(flick) << component.errorString().toStdString();
  QQuickWindow window;
  flick->setParentItem(window.contentItem());
  window.resize(400, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto *column = flick->findChild<QQuickItem *>(QStringLiteral("column"));
  ASSERT_TRUE(column);
  constexpr int kFarRows = 60'000;
  QStandardItemModel model;
  for (int row = 0; row < kFarRows; ++row) model.appendRow(new QStandardItem());
  column->setProperty("model", QVariant::fromValue<QObject *>(&model));
  window.grabWindow();
  const double far = 2'000'000;
  flick->setProperty("contentY", far);
  window.grabWindow();
  const int shownRow = int(far / kRowHeight) + 1;
  QQuickItem *shown = nullptr;
  QMetaObject::invokeMethod(column, "itemAt", Q_RETURN_ARG(QQuickItem *, shown), Q_ARG(int, shownRow));
  ASSERT_TRUE(shown) << "the row the window shows is made";
  EXPECT_DOUBLE_EQ(shown->mapToItem(column, QPointF()).y(), shownRow * kRowHeight) << "and stands in its place";
  EXPECT_LT(std::abs(shown->y()), 4 * window.height()) << "near its parent's origin";
  QQuickItem *previous = nullptr;
  QMetaObject::invokeMethod(column, "itemAt", Q_RETURN_ARG(QQuickItem *, previous), Q_ARG(int, shownRow - 1));
  ASSERT_TRUE(previous);
  EXPECT_DOUBLE_EQ(shown->y() - previous->y(), kRowHeight);
}

}  // namespace
}  // namespace q7::ui
