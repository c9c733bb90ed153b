#pragma once
// What every QML engine of the program (and of its screen tests) is set up
// with before it loads a file.

#include <QQmlNetworkAccessManagerFactory>

class QQmlEngine;

namespace q7::ui {

// Loads the interface fonts shipped inside the program and registers their
// CJK fallbacks; once per process, after the application object exists.
void registerInterfaceFonts();

// Gives the engine the module's import path and a network access that
// refuses every address but files and the program's own resources, so no
// text item (rich or not) ever fetches from the network.
void prepareEngine(QQmlEngine &engine);

class LocalOnlyNetworkFactory : public QQmlNetworkAccessManagerFactory {
 public:
  QNetworkAccessManager *create(QObject *parent) override;
};

}  // namespace q7::ui
