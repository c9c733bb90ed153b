/*
 * Tests the model settings card over a real preferences file and an in-memory key store: its
 * provider, address, model and key fields, and the model list fetched from a scripted server. An
 * edit is stored in the background, so tests pump events until the provider shows the value, while
 * the Async methods are awaited. Session resets are counted against a baseline taken in each test
 * that checks them, because a stored change to provider, model or key must reset the chat exactly
 * once and a refused or empty one not at all.
 */
#include "providers/settings/model_card_state.h"

#include <QSignalSpy>

#include "settings_fixture.h"
#include "support/scripted_http_server.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

class ModelCardTest : public test::SettingsCardTest {
 protected:
  void SetUp() override {
    SettingsCardTest::SetUp();
    card = std::make_unique<ModelCardState>();
    card->setSettings(settings.get());
  }
  // The provider is switched first, so that the address is stored while custom is the chosen one.
  void pointCustomAt(const QString &url) {
    await(card->changeProviderAsync(u"custom"_s));
    await(settings->setBaseUrlAsync(url));
  }

  // Members of the derived fixture are destroyed before those of its base, so the card goes before
  // the settings it points to.
  std::unique_ptr<ModelCardState> card;
};

TEST_F(ModelCardTest, ProviderSwitchRefillsBothFieldsAndTypingIsKept) {
  EXPECT_EQ(card->baseUrlText(), u"https://api.deepseek.com"_s);
  EXPECT_EQ(card->modelText(), u"deepseek-flash"_s);
  EXPECT_FALSE(card->baseUrlEditable());

  // A preset's address cannot be typed over.
  card->editBaseUrl(u"http://elsewhere/v1"_s);
  EXPECT_EQ(card->baseUrlText(), u"https://api.deepseek.com"_s);

  card->editModel(u"  deepseek-pro "_s);
  // The store gets the trimmed name while the field keeps what was typed, blanks included, so the
  // text does not change under the user's cursor.
  ASSERT_TRUE(pumpUntil([&] { return settings->model() == u"deepseek-pro"_s; }));
  EXPECT_EQ(card->modelText(), u"  deepseek-pro "_s);
  // A model stored elsewhere while the card is open leaves the field alone.
  await(settings->setModelAsync(u"from-sidebar"_s));
  EXPECT_EQ(card->modelText(), u"  deepseek-pro "_s);

  await(card->changeProviderAsync(u"custom"_s));
  // Custom has no preset to fill in, so both fields come up empty, and the model typed for the
  // previous provider is not carried over.
  EXPECT_EQ(card->baseUrlText(), QString());
  EXPECT_EQ(card->modelText(), QString());
  EXPECT_TRUE(card->baseUrlEditable());
  card->editBaseUrl(u" http://127.0.0.1:9/v1 "_s);
  ASSERT_TRUE(pumpUntil([&] { return settings->baseUrl() == u"http://127.0.0.1:9/v1"_s; }));

  await(card->changeProviderAsync(u"zhipu"_s));
  EXPECT_EQ(card->baseUrlText(), u"https://open.bigmodel.cn/api/paas/v4"_s);
  EXPECT_EQ(card->modelText(), u"glm-4.7"_s);
  EXPECT_FALSE(card->baseUrlEditable());
  // The name ends in Latin letters and so is set off by a blank before 的; its Chinese start
  // follows 填 directly.
  EXPECT_EQ(card->keyDialogTitle(), u"填智谱 GLM 的 API Key"_s);

  // Back to custom: its stored address comes back.
  await(card->changeProviderAsync(u"custom"_s));
  // The address typed for custom outlived the visit to a preset, whose own address did not
  // overwrite it.
  EXPECT_EQ(card->baseUrlText(), u"http://127.0.0.1:9/v1"_s);
  // A Chinese name sits in the title without blanks around it.
  EXPECT_EQ(card->keyDialogTitle(), u"填自定义的 API Key"_s);
}

TEST_F(ModelCardTest, EveryStoredChangeThatShapesTheAgentResetsOnce) {
  // A baseline is taken because setting up the fixture may already have caused resets.
  const int start = chat.resets;
  card->editModel(u"m1"_s);
  ASSERT_TRUE(pumpUntil([&] { return chat.resets == start + 1; }));
  await(card->changeProviderAsync(u"zhipu"_s));
  // The switch changes provider, address and model together but still counts as one reset, which
  // gives start + 2 after the model edit.
  EXPECT_EQ(chat.resets, start + 2);
  // The provider already chosen changes nothing.
  await(card->changeProviderAsync(u"zhipu"_s));
  EXPECT_EQ(chat.resets, start + 2);
}

TEST_F(ModelCardTest, RestoreDefaultShownOnlyWhileAPresetsModelDiffers) {
  EXPECT_FALSE(card->restoreDefaultVisible());
  card->editModel(u"deepseek-pro"_s);
  ASSERT_TRUE(pumpUntil([&] { return card->restoreDefaultVisible(); }));
  EXPECT_EQ(card->restoreDefaultLabel(), u"用默认（deepseek-flash）"_s);

  await(card->restoreDefaultModelAsync());
  EXPECT_EQ(card->modelText(), u"deepseek-flash"_s);
  EXPECT_EQ(settings->model(), u"deepseek-flash"_s);
  EXPECT_FALSE(card->restoreDefaultVisible());

  // Never for the custom provider, whose default is empty.
  await(card->changeProviderAsync(u"custom"_s));
  card->editModel(u"anything"_s);
  // Waits until the name is stored, or the check below could pass merely because the edit had not
  // arrived yet.
  ASSERT_TRUE(pumpUntil([&] { return settings->model() == u"anything"_s; }));
  EXPECT_FALSE(card->restoreDefaultVisible());
}

TEST_F(ModelCardTest, KeyIsStoredTrimmedAndCountedInUtf16Units) {
  QSignalSpy messages(card.get(), &ModelCardState::message);
  const int start = chat.resets;
  // U+1D11E takes two units.
  EXPECT_TRUE(await(card->saveKeyAsync(u"  sk-\U0001D11Eabc \t"_s)));
  EXPECT_EQ(backend->entries[u"q7.api_key.deepseek"_s], u"sk-\U0001D11Eabc"_s);
  // The count is 3 for "sk-", 2 for the surrogate pair and 3 for "abc", so 8 units although only 7
  // characters are seen.
  EXPECT_EQ(card->keyStatus(), u"Key 已设置（8 位）"_s);
  EXPECT_EQ(chat.resets, start + 1);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0][0].toString(), u"Key 已保存"_s);
  EXPECT_EQ(messages[0][1].toInt(), 4000);

  // U+3000, the ideographic space, counts as blank too, so nothing is left after trimming. The
  // refusal sets the error but sends no message, resets nothing and keeps the earlier key.
  EXPECT_FALSE(await(card->saveKeyAsync(u"  \u3000 "_s)));
  EXPECT_EQ(settings->keyError(), u"Key 不能是空的。"_s);
  EXPECT_EQ(chat.resets, start + 1);
  EXPECT_EQ(messages.size(), 1);
  EXPECT_EQ(backend->entries[u"q7.api_key.deepseek"_s], u"sk-\U0001D11Eabc"_s);

  await(card->clearKeyAsync());
  EXPECT_EQ(card->keyStatus(), u"还没设置 Key"_s);
  // Clearing the key resets the session as well, so no running agent goes on with the old one.
  EXPECT_EQ(chat.resets, start + 2);
}

TEST_F(ModelCardTest, ClosingThePageWhileTheProviderSwitchWaitsStillResets) {
  // Set before the switch, so that the key read it causes is held and the card can be destroyed
  // while the switch is still waiting.
  backend->holdReads = true;
  const int start = chat.resets;
  card->changeProvider(u"moonshot"_s);
  card.reset();
  // The read has to be waiting before releaseAll() is called, so that there is something to
  // release.
  ASSERT_TRUE(pumpUntil([&] { return !backend->gates.empty(); }));
  backend->releaseAll();
  ASSERT_TRUE(pumpUntil([&] { return !settings->keyLoading(); }));
  EXPECT_EQ(settings->providerId(), u"moonshot"_s);
  // The reset arrives although the card that began the switch is gone, and it arrives only once.
  EXPECT_EQ(chat.resets, start + 1);
}

TEST_F(ModelCardTest, ModelListOpensThePickerOnlyAfterASuccessfulFetch) {
  test::ScriptedHttpServer server;
  pointCustomAt(server.url(u"/v1"_s));
  // Stores a name that is also in the list below, so the picker can be given it as the current
  // choice.
  await(settings->setModelAsync(u"b-model"_s));
  QSignalSpy picks(card.get(), &ModelCardState::pickModel);
  QSignalSpy messages(card.get(), &ModelCardState::message);

  server.enqueue(test::ScriptedResponse::json(200, R"({"data":[{"id":"a-model"},{"id":"b-model"}]})"));
  EXPECT_TRUE(await(card->fetchModelListAsync()));
  ASSERT_EQ(picks.size(), 1);
  EXPECT_EQ(picks[0][0].toStringList(), (QStringList{u"a-model"_s, u"b-model"_s}));
  EXPECT_EQ(picks[0][1].toString(), u"b-model"_s);
  EXPECT_EQ(card->fetchedCount(), u"拉到 2 个"_s);

  // A cancelled picker answers nothing: nothing stored, nothing reset.
  const int resets = chat.resets;
  // An empty string stands for a cancelled picker, so it must not be stored as a model name.
  await(card->applyPickedModelAsync(QString()));
  EXPECT_EQ(settings->model(), u"b-model"_s);
  EXPECT_EQ(chat.resets, resets);
  EXPECT_TRUE(messages.isEmpty());

  await(card->applyPickedModelAsync(u"a-model"_s));
  EXPECT_EQ(settings->model(), u"a-model"_s);
  EXPECT_EQ(card->modelText(), u"a-model"_s);
  EXPECT_EQ(chat.resets, resets + 1);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0][0].toString(), u"模型名已换成 a-model"_s);

  server.enqueue(test::ScriptedResponse::json(500, R"({"error":{"message":"down"}})"));
  EXPECT_FALSE(await(card->fetchModelListAsync()));
  // The count is still 1 from the first fetch: a failed one opens no picker, fills the error and
  // clears the earlier "2 fetched" text.
  EXPECT_EQ(picks.size(), 1);
  EXPECT_FALSE(settings->modelsError().isEmpty());
  EXPECT_EQ(card->fetchedCount(), QString());
}

}  // namespace
}  // namespace q7
