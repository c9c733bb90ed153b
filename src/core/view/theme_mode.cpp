/*
 * Converts the stored theme id to a mode and back, settles whether the dark palette applies, and
 * admits only file and qrc URLs.
 */
#include "core/view/theme_mode.h"

using namespace Qt::StringLiterals;

namespace q7::view {

ThemeMode themeModeFromId(QStringView id) {
  if (id == u"light") return ThemeMode::light;
  if (id == u"dark") return ThemeMode::dark;
  return ThemeMode::system;
}

QString themeModeId(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light: return u"light"_s;
    case ThemeMode::dark: return u"dark"_s;
    case ThemeMode::system: break;
  }
  return u"system"_s;
}

bool isDarkTheme(ThemeMode mode, bool systemPrefersDark) {
  if (mode == ThemeMode::system) return systemPrefersDark;
  return mode == ThemeMode::dark;
}

bool isLocalResource(const QUrl &url) {
  const QString scheme = url.scheme().toLower();
  // A URL without a scheme, such as a relative path, is refused too.
  return scheme == u"file" || scheme == u"qrc";
}

}  // namespace q7::view
