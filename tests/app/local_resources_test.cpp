// Text items that meet an <img> with a web address fetch it through the QML
// engine's network access; the program's engines refuse every address but
// files and resources, so nothing reaches the network.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "app/ui_engine.h"
#include "core/view/theme_mode.h"
#include "support/scripted_http_server.h"

namespace q7::ui {
namespace {

// Every item that can turn text into a request: Text in its default
// AutoText, StyledText, RichText TextEdit, and an Image (for completeness:
// screens never point one at model text).
QByteArray sceneFor(const QString &address) {
  const QString img = QStringLiteral("<b>x</b><img src=\\\"%1\\\">").arg(address);
  return QStringLiteral(R"(
import QtQuick
Item {
  width: 300; height: 300
  Text { text: "%1" }
  Text { y: 40; text: "%1"; textFormat: Text.StyledText }
  TextEdit { y: 80; text: "%1"; textFormat: TextEdit.RichText }
  Image { y: 160; source: "%2" }
}
)")
      .arg(img, address + QStringLiteral("/direct.png"))
      .toUtf8();
}

int requestsMadeBy(bool prepared) {
  test::ScriptedHttpServer server;
  server.onPath("/pic.png", test::ScriptedResponse::text(200, "not really a picture", "image/png"));
  server.onPath("/pic.png/direct.png", test::ScriptedResponse::text(200, "nor this", "image/png"));
  QQmlEngine engine;
  if (prepared) prepareEngine(engine);
  QQmlComponent component(&engine);
  component.setData(sceneFor(server.url(QStringLiteral("/pic.png"))), QUrl(QStringLiteral("file:///scene.qml")));
  std::unique_ptr<QObject> root(component.create());
  EXPECT_TRUE(root) << component.errorString().toStdString();
  if (!root) return -1;
  QQuickWindow window;
  qobject_cast<QQuickItem *>(root.get())->setParentItem(window.contentItem());
  window.resize(300, 300);
  window.show();
  if (!prepared) {
    (void)QTest::qWaitFor([&] { return server.requestCount() > 0; }, 10000);
  } else {
    // Nothing to wait for but the loads that would have started: a few
    // rendered frames and the event loop drained.
    for (int i = 0; i < 5; ++i) {
      window.grabWindow();
      QTest::qWait(50);
    }
  }
  return server.requestCount();
}

TEST(LocalResources, TheProgramsEnginesFetchNoRemoteImage) {
  // Without the refusal the very same scene does fetch: the probe works.
  EXPECT_GT(requestsMadeBy(false), 0);
  EXPECT_EQ(requestsMadeBy(true), 0);
}

TEST(LocalResources, OnlyFilesAndResourcesAreLocal) {
  struct Case {
    const char *url;
    bool local;
  } cases[] = {
      {"file:///tmp/a.png", true}, {"qrc:/assets/fonts/x.ttf", true}, {"QRC:/x", true},
      {"http://127.0.0.1/a", false}, {"https://example.org/a", false}, {"ftp://h/a", false},
      {"data:image/png;base64,AAAA", false}, {"javascript:alert(1)", false}, {"", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(view::isLocalResource(QUrl(QString::fromLatin1(c.url))), c.local) << c.url;
}

}  // namespace
}  // namespace q7::ui
