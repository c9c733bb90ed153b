#include "services/code/hook_script.h"

#include "core/platform/platform_profile.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString hookScriptText(const QString &command, const QStringList &args) {
  QStringList words{cmdQuote(command)};
  for (const QString &arg : args) words << cmdQuote(arg);
  return u"@echo off\r\nchcp 65001>nul\r\n"_s + words.join(u' ') + u"\r\n"_s;
}

}  // namespace q7
