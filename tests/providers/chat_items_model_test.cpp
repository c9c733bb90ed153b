// The chat's rows as the screen's list reads them: each item's kind, text
// and reminder mark under its role.

#include "providers/chat_items_model.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(ChatItemsModelTest, EachItemReadsUnderItsRoles) {
  ChatItemsModel model;
  model.append(UserItem{u"m1"_s, u"几点了"_s, {}, {}, MessageOrigin::chat});
  model.append(std::make_shared<AssistantItem>(
      u"m2"_s, AssistantItem::Options{.text = u"该喝水了"_s, .streaming = false, .fromReminder = true}));
  model.append(std::make_shared<AssistantItem>(u"m3"_s, AssistantItem::Options{.text = u"三点"_s, .streaming = false}));
  struct Row {
    int row;
    QString kind;
    QString text;
    bool fromReminder;
  };
  const Row rows[] = {
      {0, u"user"_s, u"几点了"_s, false},
      {1, u"assistant"_s, u"该喝水了"_s, true},
      {2, u"assistant"_s, u"三点"_s, false},
  };
  ASSERT_EQ(model.rowCount(), 3);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.row);
    const QModelIndex at = model.index(row.row);
    EXPECT_EQ(model.data(at, ChatItemsModel::KindRole).toString(), row.kind);
    EXPECT_EQ(model.data(at, ChatItemsModel::TextRole).toString(), row.text);
    EXPECT_EQ(model.data(at, ChatItemsModel::FromReminderRole).toBool(), row.fromReminder);
  }
}

}  // namespace
}  // namespace q7
