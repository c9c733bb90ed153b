#pragma once
// The window's one model picker over the real settings state and model
// catalogue: a custom provider whose key the keyring holds, its listing served
// by a local HTTP peer, and the piece of the shell under test loaded from a
// QML snippet into a window.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

#include "app/ui_engine.h"
#include "design/transient_messages.h"
#include "providers/provider_test_support.h"
#include "providers/settings_provider.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"

namespace q7::ui {

// How long a picker may take to open or a model list to load: the screens
// compile and the list server answers beside whatever else the machine
// runs, so a bound for "never", not for "slow".
constexpr int kShownWithinMs = 60'000;

class ModelPickFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace Qt::StringLiterals;
    backend = std::make_shared<test::HeldKeyBackend>();
    backend->entries[u"q7.api_key.custom"_s] = u"sk-list"_s;
    settings = std::make_unique<SettingsProvider>(std::make_shared<SecureStore>(backend), files.settings);
    settings->setSessionControl(&chat);
    ASSERT_TRUE(test::pumpUntil([&] { return !settings->keyLoading(); }));
    test::await(settings->setBaseUrlAsync(server.url(u"/v1"_s)));
    test::await(settings->selectProviderAsync(u"custom"_s));
    test::await(settings->setModelAsync(u"kimi-k2"_s));
    chat.resets = 0;
  }
  void TearDown() override {
    if (messages) messages->dismiss();
  }

  // Loads qml (an Item of that size) into the shown window; the item it
  // names by `alias` is handed the settings state.
  void load(const QByteArray &qml, int width, int height, const char *alias, QQuickItem *&item) {
    prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Q7\n" + qml, QUrl(QStringLiteral("file:///scene.qml")));
    root.reset(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    root->setParentItem(window.contentItem());
    window.resize(width, height);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    item = root->property(alias).value<QQuickItem *>();
    ASSERT_TRUE(item);
    item->setProperty("settings", QVariant::fromValue<QObject *>(settings.get()));
    messages = engine.singletonInstance<TransientMessages *>(qmlTypeId("Q7", 1, 0, "TransientMessages"));
    ASSERT_TRUE(messages);
  }

  test::ScriptedHttpServer server;
  test::SettingsFiles files;
  std::shared_ptr<test::HeldKeyBackend> backend;
  test::CountingSessionControl chat;
  std::unique_ptr<SettingsProvider> settings;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  TransientMessages *messages = nullptr;
};

}  // namespace q7::ui
