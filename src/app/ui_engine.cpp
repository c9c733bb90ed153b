#include "app/ui_engine.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QResource>
#include <QScreen>
#include <QTimer>

#include <memory>
#include <utility>

#include "core/util/debug_log.h"
#include "core/view/text_font.h"
#include "core/view/theme_mode.h"
#include "services/platform/window_background.h"
#include "widgets/base64_images.h"
#include "widgets/decoded_image_provider.h"

namespace q7::ui {
namespace {

// Fails at once, as a reply the item treats like any failed load.
class RefusedReply : public QNetworkReply {
 public:
  RefusedReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation, QObject *parent)
      : QNetworkReply(parent) {
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    setError(ContentAccessDenied, QStringLiteral("screens load no remote resources"));
    setFinished(true);
    QNetworkReply::open(ReadOnly | Unbuffered);
    QTimer::singleShot(0, this, [this] {
      Q_EMIT errorOccurred(ContentAccessDenied);
      Q_EMIT finished();
    });
  }
  void abort() override {}

 protected:
  qint64 readData(char *, qint64) override { return -1; }
};

class LocalOnlyNetworkAccess : public QNetworkAccessManager {
 public:
  using QNetworkAccessManager::QNetworkAccessManager;

 protected:
  QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                               QIODevice *outgoing) override {
    if (view::isLocalResource(request.url()))
      return QNetworkAccessManager::createRequest(operation, request, outgoing);
    return new RefusedReply(request, operation, this);
  }
};

// Qt Quick reads the pictures asked for asynchronously (the chat's) on a
// thread it makes at the first one and keeps with the engine; made later,
// at the user's process limit, it never is, and every picture then stays
// loading for good. A picture asked for now (one no provider has) makes it.
void startImageReader(QQmlEngine &engine) {
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nImage { asynchronous: true; cache: false; source: \"image://b64/\" }\n", QUrl());
  const std::unique_ptr<QObject> asking(component.create());
  if (!asking) debugLine(u"[ui]", component.errorString());
}

}  // namespace

QNetworkAccessManager *LocalOnlyNetworkFactory::create(QObject *parent) {
  return new LocalOnlyNetworkAccess(parent);
}

void registerInterfaceFonts() {
  static bool done = false;
  if (done) return;
  done = true;
  QDirIterator fonts(QStringLiteral(":/assets/fonts"), {QStringLiteral("*.ttf")});
  while (fonts.hasNext()) {
    const QString path = fonts.next();
    // The fonts are stored uncompressed in the program, so the database
    // can read them where they are mapped instead of from a copy on the
    // heap (5 MB of it).
    const QResource stored(path);
    const int id = stored.isValid() && stored.compressionAlgorithm() == QResource::NoCompression
                       ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                             reinterpret_cast<const char *>(stored.data()), qsizetype(stored.size())))
                       : QFontDatabase::addApplicationFont(path);
    if (id < 0) debugLine(u"[fonts]", QStringLiteral("not loaded: ") + path);
  }
  view::registerFontFallbacks();
  // What names no font of its own (the file dialog's texts) takes the
  // interface's, whose faces are loaded anyway: the system's default face
  // and the CJK fallback it finds would otherwise be loaded for it alone.
  const QScreen *screen = QGuiApplication::primaryScreen();
  QGuiApplication::setFont(view::fontFor(view::q7Text(14), screen ? screen->logicalDotsPerInchY() : 96.0));
}

void applyRenderingDefaults() {
  const std::pair<const char *, const char *> defaults[] = {
      {"QT_QPA_UPDATE_IDLE_TIME", "0"}, {"QSG_ATLAS_WIDTH", "256"}, {"QSG_ATLAS_HEIGHT", "256"}};
  for (const auto &[name, value] : defaults)
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
  QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
}

void showWindow(QQuickWindow *window) {
  if (!window) return;
  setNativeBackground(window, window->color());
  window->show();
}

void prepareEngine(QQmlEngine &engine) {
  static LocalOnlyNetworkFactory factory;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.setNetworkAccessManagerFactory(&factory);
  engine.addImageProvider(QStringLiteral("b64"), new Base64ImageProvider);
  engine.addImageProvider(QStringLiteral("decoded"), new DecodedImageProvider);
  startImageReader(engine);
}

}  // namespace q7::ui
