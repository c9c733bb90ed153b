#pragma once
// What every QML engine of the program (and of its screen tests) is set up
// with before it loads a file.

#include <QQmlNetworkAccessManagerFactory>

class QQmlEngine;
class QQuickWindow;

namespace q7::ui {

// Loads the interface fonts shipped inside the program and registers their
// CJK fallbacks; once per process, after the application object exists.
void registerInterfaceFonts();

// Qt's rendering settings the program changes, each only where the user
// has not set it (read from the environment, so before the first window):
// - frames follow a change at once: the platform otherwise holds a window's
//   first update request of a frame 5 ms to gather others, which every
//   frame of a streaming answer pays on top of its own work (requests made
//   in one pass of the event loop still make one frame);
// - the texture atlas for small pictures is 512 x 512: sized by the screen
//   it is made whole (8 MB on a 1600 x 1200 screen) for the few icons and
//   marks it holds here;
// - text is drawn from the font's own glyphs, as native programs draw it,
//   not from distance fields: those cost a second copy of every glyph
//   (3-4 MB more at rest, more with a conversation's CJK text), and the
//   interface's text is never scaled beyond a menu's brief entrance.
void applyRenderingDefaults();

// Gives the engine the module's import path and a network access that
// refuses every address but files and the program's own resources, so no
// text item (rich or not) ever fetches from the network.
void prepareEngine(QQmlEngine &engine);

// Shows a window made hidden, its colour already on its native surface: the
// window system shows that until the first frame is drawn, not black.
void showWindow(QQuickWindow *window);

class LocalOnlyNetworkFactory : public QQmlNetworkAccessManagerFactory {
 public:
  QNetworkAccessManager *create(QObject *parent) override;
};

}  // namespace q7::ui
