/*
 * Builds the text with the Windows profile on whatever platform runs, quoting each word before
 * single blanks join them.
 */
#include "services/code/hook_script.h"

#include "core/platform/platform_profile.h"

namespace q7 {

QString hookScriptText(const QString &command, const QStringList &args) {
  QStringList words{cmdQuote(command)};
  for (const QString &arg : args) words << cmdQuote(arg);
  return PlatformProfile::windows().commandScriptText(words.join(u' '));
}

}  // namespace q7
