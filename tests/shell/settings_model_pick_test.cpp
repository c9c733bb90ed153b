// The settings tab's model card picks through the window's one model picker:
// the real settings state and model catalogue, the provider's listing served
// by a local HTTP peer, the tab as the shell loads it.
#include <gtest/gtest.h>

#include "find_item.h"
#include "model_pick_fixture.h"
#include "providers/qml_registration.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;

class SettingsModelPick : public ModelPickFixture {
 protected:
  static void SetUpTestSuite() { registerStateQmlTypes(); }
  void SetUp() override {
    ModelPickFixture::SetUp();
    if (HasFatalFailure()) return;
    load("Item { width: 1000; height: 760; property alias tab: t; SettingsPage { id: t; anchors.fill: parent } }",
         1000, 760, "tab", tab);
  }

  template <typename T = QQuickItem>
  T *named(const QString &name) const {
    return test::findNamed<T>(root.get(), name);
  }
  void click(QQuickItem *item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
  }
  QObject *picker() const { return named<QObject>(u"modelPicker"_s); }

  // Home → "模型与工作强度" → "拉取模型列表" → the picker over the listing.
  void openPicker() {
    server.enqueue(test::ScriptedResponse::json(
        200, R"({"data":[{"id":"gpt-4o"},{"id":"kimi-k2"},{"id":"openai/GPT-4.1"}]})"));
    click(named(u"groupModel"_s));
    QTRY_COMPARE_WITH_TIMEOUT(tab->property("depth").toInt(), 2, kShownWithinMs);
    QTRY_VERIFY_WITH_TIMEOUT(!tab->property("busy").toBool(), kShownWithinMs);
    click(named(u"fetchModels"_s));
    QTRY_VERIFY_WITH_TIMEOUT(picker() && picker()->property("opened").toBool(), kShownWithinMs);
  }

  QQuickItem *tab = nullptr;
};

TEST_F(SettingsModelPick, APickedModelIsStoredResetsTheSessionAndFillsTheField) {
  openPicker();
  // The window's own picker: the whole listing's count, the current model
  // marked.
  EXPECT_EQ(picker()->property("title").toString(), u"选一个模型（共 3 个）"_s);
  auto *current = named(u"model:kimi-k2"_s);
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->property("isCurrent").toBool());

  click(named(u"model:openai/GPT-4.1"_s));
  QTRY_COMPARE_WITH_TIMEOUT(settings->model(), u"openai/GPT-4.1"_s, kShownWithinMs);
  QTRY_VERIFY_WITH_TIMEOUT(messages->shown(), kShownWithinMs);
  EXPECT_EQ(messages->text(), u"模型名已换成 openai/GPT-4.1"_s);
  EXPECT_EQ(chat.resets, 1);
  EXPECT_EQ(named(u"modelField"_s)->property("text").toString(), u"openai/GPT-4.1"_s);
  QTRY_VERIFY_WITH_TIMEOUT(picker() == nullptr, kShownWithinMs);
}

TEST_F(SettingsModelPick, DismissingThePickerStoresNothing) {
  openPicker();
  QTest::keyClick(&window, Qt::Key_Escape);
  QTRY_VERIFY_WITH_TIMEOUT(picker() == nullptr, kShownWithinMs);
  EXPECT_EQ(settings->model(), u"kimi-k2"_s);
  EXPECT_EQ(chat.resets, 0);
  EXPECT_FALSE(messages->shown());
}

}  // namespace
}  // namespace q7::ui
