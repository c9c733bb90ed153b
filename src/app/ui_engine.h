#pragma once
// What every QML engine of the program (and of its screen tests) is set up
// with before it loads a file.

#include <QQmlNetworkAccessManagerFactory>

class QQmlEngine;

namespace q7::ui {

// Loads the interface fonts shipped inside the program and registers their
// CJK fallbacks; once per process, after the application object exists.
void registerInterfaceFonts();

// Frames follow a change at once. The platform otherwise holds a window's
// first update request of a frame 5 ms to gather others, which every frame
// of a streaming answer pays on top of its own work; requests made in one
// pass of the event loop still make one frame, and the render thread still
// waits for the display. A value the user set is kept. Once per process,
// before the first window shows.
void requestFramesPromptly();

// Gives the engine the module's import path and a network access that
// refuses every address but files and the program's own resources, so no
// text item (rich or not) ever fetches from the network.
void prepareEngine(QQmlEngine &engine);

class LocalOnlyNetworkFactory : public QQmlNetworkAccessManagerFactory {
 public:
  QNetworkAccessManager *create(QObject *parent) override;
};

}  // namespace q7::ui
