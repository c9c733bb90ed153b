#pragma once
// Which palette is in force, from the stored theme mode and the desktop's
// preference, and which resources a screen may load.

#include <QString>
#include <QUrl>

namespace q7::view {

enum class ThemeMode { system, light, dark };

// "light" and "dark" as stored; anything else follows the system.
ThemeMode themeModeFromId(QStringView id);
QString themeModeId(ThemeMode mode);

bool isDarkTheme(ThemeMode mode, bool systemPrefersDark);

// Screens load only what ships inside the program or lies on this disk:
// text from the model or a tool that reaches a rich-text item can name a
// remote address, and fetching it would tell a stranger the user read it.
bool isLocalResource(const QUrl &url);

}  // namespace q7::view
