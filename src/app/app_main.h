#pragma once
// Program entry (`app/app_main.cpp`, `q7AppMain`): Chinese (China) locale and
// the toolkit's `qtbase`/`qtdeclarative` Chinese catalogues when installed
// (qt6-translations-l10n), `prepareDataFolder` (portable folder, claim, error
// log; the preferences read meanwhile), `Theme::startIn` with the stored theme
// mode, then `AppRoot::startBoot` (not awaited; `refuseStart` when the folder
// is held elsewhere) and the window `shell/Q7Window.qml` (title "tolvane v38")
// over the root's `SplashGate`. The window is made hidden and shown by
// `ui::showWindow`, which first gives its native surface the window's colour
// (`services/platform/window_background`: the X11 window's background pixel),
// so the window system shows the palette's background, not black, until the
// first frame is drawn. After the event loop the engine goes first, then the
// state objects, then the runtime.
//
// Before any of that it makes the threads the program must never have to make
// later, when the user's process limit may refuse them: the global pool's,
// made at once and never expiring (`makeWorkerThreadsNow`), the exit
// deadline's, the danger judge's worker, the HTTP clients' and the name
// lookups' (`readyNetworkAccessNow`, after the system's proxy is read once)
// and both D-Bus libraries' (`connectSessionBusesNow`). Every QML engine
// makes its picture reader's thread in `prepareEngine`, and the text
// recogniser its thread with the engine. At rest a thread costs 20-50 KB (its
// stack's touched pages, its allocator arena): all twenty together some
// 0.5 MB. What the threads work with is made at first use: the HTTP
// connections, the recogniser's module and models, a capture's segment, a
// picture's decoder. So are the chat page's file picker, whose folder is read
// on the global pool (`providers/folder_model.h`) and so needs no thread of
// its own at the limit, and the composer's and the sidebar's menus.
// Once the home page has settled, the script heap's garbage, unshown
// pictures, the renderer's cached pipelines and the allocator's free blocks
// go back; large blocks are mapped on their own throughout
// (`keepLargeBlocksMapped`).
//
// Invariants: nothing is written into the data folder before the claim on it
// holds; the window's first colour is the stored palette's; after the event
// loop the engine, the state objects and the runtime go in that order, and the
// guarded groups end however the process ends.

// The entry the host program calls once it has loaded app.
#if defined(_WIN32)
#define Q7_APP_EXPORT __declspec(dllexport)
#else
#define Q7_APP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" Q7_APP_EXPORT int q7AppMain(int argc, char **argv);
