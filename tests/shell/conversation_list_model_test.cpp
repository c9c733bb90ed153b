/*
 * Checks how differently shaped values become a Conversation and how ConversationListModel turns a
 * list of them into header and conversation rows. The model test is one long sequence: each
 * setSource is judged against the rows the previous call left, and the signal spies keep counting
 * until cleared, so its steps can't be reordered freely. A manual clock pins the present to noon
 * on 2 June 2025, which keeps the day headers fixed.
 */
#include "shell/conversation_list_model.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>
#include <QVariantMap>

#include "core/util/clock.h"
#include "core/util/time_format.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;

// The shapes a state object may hand its conversations over in.
struct ConversationGadget {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(qint64 createdAt MEMBER createdAt)
  Q_PROPERTY(QDateTime updatedAt MEMBER updatedAt)

 public:
  QString id;
  QString title;
  qint64 createdAt = 0;
  QDateTime updatedAt;
};

// Has no createdAt property, so the expected Conversation keeps 0 there. Its updatedAt is a
// double, which holds millisecond timestamps of this size exactly.
class ConversationObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString id MEMBER id CONSTANT)
  Q_PROPERTY(QString title MEMBER title CONSTANT)
  Q_PROPERTY(double updatedAt MEMBER updatedAt CONSTANT)

 public:
  QString id;
  QString title;
  double updatedAt = 0;
};

TEST(ConversationFromVariant, ReadsMapsGadgetsAndObjects) {
  const qint64 when = 1'750'000'000'000;
  const QVariantMap map{{u"id"_s, u"m"_s}, {u"title"_s, u"地图"_s}, {u"createdAt"_s, 5.0}, {u"updatedAt"_s, double(when)}};
  const ConversationGadget gadget{u"g"_s, u"小工具"_s, 7, QDateTime::fromMSecsSinceEpoch(when)};
  ConversationObject object;
  object.id = u"o"_s;
  object.title = u"对象"_s;
  object.updatedAt = double(when);
  const struct {
    QVariant value;
    Conversation want;
  } cases[] = {
      {map, {u"m"_s, u"地图"_s, 5, when}},
      {QVariant::fromValue(gadget), {u"g"_s, u"小工具"_s, 7, when}},
      {QVariant::fromValue<QObject *>(&object), {u"o"_s, u"对象"_s, 0, when}},
      {QVariant(), {}},
      {QVariant(u"not a conversation"_s), {}},
  };
  for (const auto &c : cases) {
    // An invalid QVariant has no type name to print, hence the fallback text.
    SCOPED_TRACE(c.value.typeName() ? c.value.typeName() : "invalid");
    EXPECT_EQ(conversationFromVariant(c.value), c.want);
  }
}

TEST(ConversationListModel, RowsRebuildOnlyWhenTheListChanges) {
  // The clock takes microseconds, so the milliseconds are multiplied by 1000; at() below stays in
  // milliseconds, as the rows do.
  ManualClock clock(localWallTime(QDate(2025, 6, 2), QTime(12, 0)).toMSecsSinceEpoch() * 1000);
  ScopedClock scoped(clock);
  const auto at = [](int d, int h) { return double(localWallTime(QDate(2025, 6, d), QTime(h, 0)).toMSecsSinceEpoch()); };
  const QVariantList list{
      QVariantMap{{u"id"_s, u"a"_s}, {u"title"_s, u" "_s}, {u"updatedAt"_s, at(2, 9)}},
      QVariantMap{{u"id"_s, u"b"_s}, {u"title"_s, u"周报"_s}, {u"updatedAt"_s, at(1, 9)}},
  };
  ConversationListModel model;
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.setSource(list);
  model.setActiveId(u"b"_s);
  // Two days give two headers: 今天, a, 昨天, b. The row numbers below rely on this layout.
  ASSERT_EQ(model.count(), 4);
  const auto role = [&](int row, int r) { return model.data(model.index(row), r); };
  EXPECT_EQ(role(0, ConversationListModel::LabelRole).toString(), u"今天"_s);
  EXPECT_EQ(role(1, ConversationListModel::TitleRole).toString(), u"没起名"_s);
  EXPECT_EQ(role(1, ConversationListModel::TimeLabelRole).toString(), u"09:00"_s);
  EXPECT_EQ(role(2, ConversationListModel::LabelRole).toString(), u"昨天"_s);
  EXPECT_TRUE(role(3, ConversationListModel::ActiveRole).toBool());
  EXPECT_FALSE(role(1, ConversationListModel::ActiveRole).toBool());
  EXPECT_EQ(inserted.count(), 4) << "told row by row";

  // The chat state notifies while an answer streams; the same list again
  // keeps the rows (and the hover states of their views).
  inserted.clear();
  // Drops anything setActiveId signalled, so the counts below belong to the repeated lists alone.
  changed.clear();
  model.setSource(list);
  model.setSource(QVariantList(list));
  EXPECT_EQ(inserted.count() + removed.count() + changed.count(), 0);

  // A rename changes its own row alone; a conversation that moves to
  // today takes its row along and its day's header goes.
  QVariantList renamed = list;
  renamed[1] = QVariantMap{{u"id"_s, u"b"_s}, {u"title"_s, u"月报"_s}, {u"updatedAt"_s, at(1, 9)}};
  model.setSource(renamed);
  EXPECT_EQ(changed.count(), 1);
  // The first at(0) picks the emission, the second its top-left index; b sits at row 3, below both
  // headers.
  EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 3);
  EXPECT_EQ(inserted.count() + removed.count(), 0);
  const QVariantList moved{renamed[1].toMap(), renamed[0].toMap()};
  QVariantMap today = moved[0].toMap();
  // 11:00 is later than a's 09:00, so b now leads the only day left: 今天, b, a.
  today[u"updatedAt"_s] = at(2, 11);
  model.setSource(QVariantList{today, moved[1]});
  ASSERT_EQ(model.count(), 3);
  EXPECT_EQ(role(1, ConversationListModel::ConversationIdRole).toString(), u"b"_s);
  EXPECT_EQ(role(2, ConversationListModel::ConversationIdRole).toString(), u"a"_s);
  // No insertion means b's row was moved, not removed and made again.
  EXPECT_EQ(inserted.count(), 0);
  EXPECT_EQ(removed.count(), 1) << "the header 昨天";
  EXPECT_EQ(resets.count(), 0);

  // The dialog's flat list titles a blank conversation "新对话".
  model.setSource(list);
  model.setGrouped(false);
  EXPECT_EQ(model.count(), 2);
  EXPECT_EQ(role(0, ConversationListModel::TitleRole).toString(), u"新对话"_s);
  // Matches 周报 only because the original list was set again above; the renamed 月报 has no 周.
  model.setQuery(u"周"_s);
  EXPECT_EQ(model.count(), 1);
  // The text follows the query, not the row count: one row still matches here.
  EXPECT_EQ(model.emptyText(), u"没有匹配的对话"_s);
}

}  // namespace
}  // namespace q7::ui

#include "conversation_list_model_test.moc"
