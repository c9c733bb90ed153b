#pragma once
// What every QML engine of the program (and of its screen tests) is set up
// with before it loads a file.
//
// `app` carries one QML module, `Q7` (`qt_add_qml_module`, compiled ahead of
// time, no plugin: the types register when `libq7app.so` loads; files under
// `:/qt/qml/Q7/<folder>/`). Every engine goes through `q7::ui::prepareEngine`
// (import path and a network access that refuses every scheme but `file` and
// `qrc`: a default `Text` or a rich `TextEdit` fetches `<img src="http://…">`
// otherwise); `registerInterfaceFonts` (the shipped SpaceGrotesk and
// JetBrainsMono faces, then `QFont::insertSubstitutions` with the CJK chain:
// QML's `font.families` does not exist in 6.4) runs before the first text is
// made: in the program once the splash's first frame is up, or when the boot
// settles if that comes first (the splash draws no text).
// `applyRenderingDefaults` (the program's start, the interface benchmarks and
// the screen checks, before the application object) draws text from the fonts'
// own glyphs (`QQuickWindow::NativeTextRendering`, as native programs do;
// distance fields kept a second copy of every glyph, 3-4 MB more at rest), and
// sets, unless the user set them, the platform's gathering of update requests
// (QT_QPA_UPDATE_IDLE_TIME, 5 ms by default) to none, since every frame of a
// streaming answer paid it on top of its own work, and Qt Quick's texture atlas
// to 256 x 256 (`QSG_ATLAS_WIDTH`/`HEIGHT`): sized by the screen it takes 8 MB
// or more for a few icons, and at 512 x 512 still 0.75 MB more at rest; a
// picture over 128 px gets a texture of its own size.
//
// Tests: `tests/design`, `tests/app` (gtest, offscreen, software renderer);
// `tests/quick/tst_*.qml` (Qt Quick Test, `q7_quick_tests`, offscreen and
// software, leak-checked); `tests/screens` (`ui_screen_checks` under
// `run_under_xvfb.sh`, its CTest launcher (the interface benchmarks' own
// `run_on_xvfb.sh` with leak checking off): an Xvfb of its own numbered by
// `-displayfd` and stopped by its pid, a private session bus, Mesa llvmpipe;
// one CTest test per suite, `ui_screens.<Suite>`, so they draw side by side;
// leak checking off for that binary only because Mesa's leaked bytes end in an
// unloaded module). The screen checks save PNGs under
// `build/<tree>/screenshots/` and assert pixel facts. `ui_screens.WalkScreen`
// (`walk_screen_check`) opens the real application page over a booted runtime
// in both palettes, visits every tab, settings section and page the settings
// open, and opens every dialog, sheet and menu it finds (the request dialogs of
// the chat page aside); any QML warning or error on the way fails it.
// `dialogs_screen_check` holds the composer's menus and the agent's dialogs
// over a page of dense text (the composer in a slot of its own size, as the
// chat page holds it); a menu over text is measured by `localContrast` down a
// strip of its padding before and after it opens.
//
// Qt Quick Test: a `TestCase` is invisible unless it says `visible: true`;
// tests that click need it.
//
// The fonts are stored uncompressed in the program (`--no-compress`) and
// registered from where they are mapped (`registerInterfaceFonts`), not copied
// to the heap.
//
// Fonts are made by `scripts/make_ui_fonts.py` (npm `@fontsource/space-grotesk`
// 5.3.0 in `scripts/fonts` with its lock file, Debian `fonts-jetbrains-mono`)
// and committed under `assets/fonts`.
//
// Invariants: every QML engine goes through `prepareEngine`, so no screen
// fetches from the network (only `file` and `qrc` load); QML lays out, animates
// and forwards intent, and every decision and every text it shows comes from a
// state object or `core/view`; timers that decide run on `Clock`
// (`ClockTimer`), never QML's `Timer`; theme values come from `Theme` alone.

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
// - the texture atlas for small pictures is 256 x 256: sized by the screen
//   it is made whole (8 MB on a 1600 x 1200 screen) for the few icons and
//   marks it holds here, and 512 x 512 still costs 0.75 MB more at rest;
// - text is drawn from the font's own glyphs, as native programs draw it,
//   not from distance fields: those cost a second copy of every glyph
//   (3-4 MB more at rest, more with a conversation's CJK text), and the
//   interface's text is never scaled beyond a menu's brief entrance.
void applyRenderingDefaults();

// Gives the engine the module's import path and a network access that
// refuses every address but files and the program's own resources, so no
// text item (rich or not) ever fetches from the network; and makes the
// engine's picture-reading thread now, so the chat's pictures need no
// thread made later (at the user's process limit).
void prepareEngine(QQmlEngine &engine);

// Shows a window made hidden, its colour already on its native surface: the
// window system shows that until the first frame is drawn, not black.
void showWindow(QQuickWindow *window);

class LocalOnlyNetworkFactory : public QQmlNetworkAccessManagerFactory {
 public:
  QNetworkAccessManager *create(QObject *parent) override;
};

}  // namespace q7::ui
