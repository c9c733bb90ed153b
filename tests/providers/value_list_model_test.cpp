// The list models the screens show are told of each row: a view that
// follows only the row signals ends with the model's rows, no change is a
// reset, and only rows whose value changed are said to have changed.
#include "providers/value_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// What a view holds when it follows the model's row signals alone.
struct FollowingView {
  // The lambdas capture this and are connected without a context object, so the connections last
  // as long as the model. The view must therefore not be copied or moved, and the model's rows
  // must not change once the view is gone.
  explicit FollowingView(ValueListModel &model) : model(model) {
    rows = model.values();
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
      // The model already holds the new rows when this signal comes. Going upward puts each one at
      // its final index, because those before it are in place.
      for (int i = first; i <= last; ++i) rows.insert(i, read(i));
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
      rows.remove(first, last - first + 1);
    });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                     [this](const QModelIndex &, int start, int end, const QModelIndex &, int row) {
                       ASSERT_EQ(start, end);
                       // Qt gives the target row as counted before the move, so a move down is one
                       // too far for QList::move. The top of three rows going to the end comes as
                       // start 0, row 3 and becomes move(0, 2); the last going to the top is
                       // move(2, 0) as it stands.
                       rows.move(start, row > start ? row - 1 : row);
                     });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex &from, const QModelIndex &to) {
      for (int i = from.row(); i <= to.row(); ++i) {
        rows[i] = read(i);
        // Counts rows and not signals, so one signal covering three rows adds three.
        ++changedRows;
      }
    });
    // A reset is counted but the rows are not read anew, so a model that resets cannot pass by
    // having the view refilled.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
  }
  QVariant read(int row) const { return model.data(model.index(row), ValueListModel::ValueRole); }

  ValueListModel &model;
  QVariantList rows;
  int changedRows = 0;
  int resets = 0;
};

// "a=1" is a row keyed "a" whose value is "1".
QList<ValueListModel::Row> rowsOf(const QStringList &spec) {
  QList<ValueListModel::Row> rows;
  // Splits at the first "=", and the second section takes all that follows, so a value may itself
  // contain "=".
  for (const QString &entry : spec) rows.append({entry.section(u'=', 0, 0), entry.section(u'=', 1)});
  return rows;
}

TEST(ValueListModel, AViewFollowingTheRowSignalsEndsWithTheRows) {
  struct Case {
    const char *name;
    QStringList before;
    QStringList after;
    int changedRows;  // rows said to have changed in place
  };
  // In "mixed", c goes from 3 to 30 and is the one changed row; a only moves, b and d go, e and f
  // come. Where a key occurs twice and then once, the remaining a=1 keeps its value, so nothing
  // counts as changed.
  const Case cases[] = {
      {"from nothing", {}, {u"a=1"_s, u"b=2"_s}, 0},
      {"to nothing", {u"a=1"_s, u"b=2"_s}, {}, 0},
      {"one value changes", {u"a=1"_s, u"b=2"_s, u"c=3"_s}, {u"a=1"_s, u"b=9"_s, u"c=3"_s}, 1},
      {"one comes in the middle", {u"a=1"_s, u"c=3"_s}, {u"a=1"_s, u"b=2"_s, u"c=3"_s}, 0},
      {"one goes from the middle", {u"a=1"_s, u"b=2"_s, u"c=3"_s}, {u"a=1"_s, u"c=3"_s}, 0},
      {"the last moves to the top", {u"a=1"_s, u"b=2"_s, u"c=3"_s}, {u"c=3"_s, u"a=1"_s, u"b=2"_s}, 0},
      {"the top moves down and changes", {u"a=1"_s, u"b=2"_s, u"c=3"_s}, {u"b=2"_s, u"c=3"_s, u"a=7"_s}, 1},
      {"reversed", {u"a=1"_s, u"b=2"_s, u"c=3"_s, u"d=4"_s}, {u"d=4"_s, u"c=3"_s, u"b=2"_s, u"a=1"_s}, 0},
      {"everything new", {u"a=1"_s, u"b=2"_s}, {u"x=1"_s, u"y=2"_s}, 0},
      {"a key twice, then once", {u"a=1"_s, u"a=2"_s, u"b=3"_s}, {u"b=3"_s, u"a=1"_s}, 0},
      {"a key once, then twice", {u"a=1"_s}, {u"a=1"_s, u"a=2"_s}, 0},
      {"mixed", {u"a=1"_s, u"b=2"_s, u"c=3"_s, u"d=4"_s}, {u"e=5"_s, u"c=30"_s, u"a=1"_s, u"f=6"_s}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ValueListModel model;
    // Checks the model's signals and indexes against Qt's model rules at each change, and aborts
    // the run on the first breach.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(rowsOf(c.before));
    // Made after the first setRows, so it starts from the rows before and has to reach the rows
    // after through signals alone. The changed counter is connected here for the same reason.
    FollowingView view(model);
    int changed = 0;
    QObject::connect(&model, &ValueListModel::changed, [&] { ++changed; });

    model.setRows(rowsOf(c.after));
    QVariantList expected;
    for (const ValueListModel::Row &row : rowsOf(c.after)) expected.append(row.value);
    EXPECT_EQ(model.values(), expected);
    EXPECT_EQ(view.rows, expected);
    EXPECT_EQ(model.count(), expected.size());
    EXPECT_EQ(view.resets, 0);
    EXPECT_EQ(view.changedRows, c.changedRows);
    EXPECT_EQ(changed, 1) << "one change said once";

    // The change count must stay at 1, so setRows has to compare values and not signal on every
    // call.
    model.setRows(rowsOf(c.after));
    EXPECT_EQ(changed, 1) << "the same rows again change nothing";
  }
}

}  // namespace
}  // namespace q7
