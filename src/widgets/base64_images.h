#pragma once
// Pictures held as base64 text (chat images) shown through an image
// provider: a view registers its text under a hash and asks for
// "image://b64/<hash>", which decodes on a worker thread, once per distinct
// text while the image cache holds it.
//
// Pictures held as base64 (`B64Image`) go through the asynchronous image
// provider "image://b64/<sha256 of the text>" (`Base64Images`,
// `Base64ImageProvider`, registered by `prepareEngine`): decoded on a pool
// thread, once per distinct text while the image cache holds it; text that is
// no base64 or no picture shows the broken box.

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QtQml/qqml.h>

#include <atomic>
#include <optional>

namespace q7::ui {

class Base64Images : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // Registers the text (counted per caller) and gives its key; "" for "".
  Q_INVOKABLE QString acquire(const QString &base64);
  Q_INVOKABLE void release(const QString &key);

  // The registered text of a key; any thread.
  static std::optional<QString> textFor(const QString &key);
  // How many decodes ran since the start; tests read it.
  Q_INVOKABLE static int decodeCount();

  static std::atomic<int> decodes;

 private:
  struct Entry {
    QString text;
    int users = 0;
  };
  static QMutex mutex;
  static QHash<QString, Entry> entries;
};

class Base64ImageProvider : public QQuickAsyncImageProvider {
 public:
  QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

}  // namespace q7::ui
