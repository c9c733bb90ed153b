/*
 * Builds the texts and argument lists for running scripts on either system; it starts no process
 * and writes no file itself. The kind fixed at construction picks the branch wherever the systems
 * differ, and only current() depends on the build's platform. Paths inside script lines are quoted
 * for the interpreter, while command lines split by the C runtime go through windowsArgument().
 * The two must not be swapped: one doubles a quote, the other puts a backslash before it.
 */
#include "core/platform/platform_profile.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString cmdQuote(const QString &text) {
  QString doubled = text;
  doubled.replace(u'"', u"\"\""_s);
  return u'"' + doubled + u'"';
}

QString windowsArgument(const QString &text) {
  // Empty text is not plain: it has to become a pair of quotes, or the argument would vanish from
  // the command line.
  const bool plain = !text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'"';
  });
  // Backslashes alone need no quoting, so C:\dir passes unchanged.
  if (plain) return text;
  QString out = u"\""_s;
  qsizetype backslashes = 0;
  for (QChar c : text) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only when a quote follows them.
    out += QString(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    // The run is written out by now. For a\"b the single backslash became three, then the quote
    // follows: two read back as one backslash, the third escapes the quote.
    backslashes = 0;
    out += c;
  }
  // The closing quote follows these backslashes, so they are doubled too: "a b\" would otherwise
  // escape its own end.
  out += QString(backslashes * 2, u'\\');
  out += u'"';
  return out;
}

QString shellQuote(const QString &text) {
  QString escaped = text;
  // Nothing can be escaped inside single quotes, so each one closes the word, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  escaped.replace(u"'"_s, u"'\\''"_s);
  return u'\'' + escaped + u'\'';
}

const PlatformProfile &PlatformProfile::windows() {
  static const PlatformProfile profile(Kind::windows);
  return profile;
}

const PlatformProfile &PlatformProfile::posix() {
  static const PlatformProfile profile(Kind::posix);
  return profile;
}

const PlatformProfile &PlatformProfile::current() {
#ifdef Q_OS_WIN
  return windows();
#else
  return posix();
#endif
}

QString PlatformProfile::scriptExtension() const { return kind_ == Kind::windows ? u".cmd"_s : u".sh"_s; }

namespace {
// Every command script switches the interpreter to UTF-8 first, so the
// model's text and its output reach us as UTF-8.
const QString windowsHeader = u"@echo off\r\nchcp 65001>nul\r\n"_s;
const QString posixHeader = u"#!/bin/sh\n"_s;
}  // namespace

QString PlatformProfile::commandScriptText(const QString &command) const {
  if (kind_ == Kind::windows) return windowsHeader + command + u"\r\n"_s;
  return posixHeader + command + u"\n"_s;
}

QString PlatformProfile::backgroundWrapperText(const QString &scriptPath, const QString &logPath) const {
  const QString marker = QString::fromLatin1(backgroundExitMarker);
  const QString log = quote(logPath);
  if (kind_ == Kind::windows) {
    // Without call, control would pass to the other script for good and the marker would never be
    // written. The exit code is saved before echo runs, and the bracket before >> keeps its last
    // digit from being read as a stream number.
    return windowsHeader + u"call "_s + cmdQuote(scriptPath) + u" >> "_s + log + u" 2>&1\r\n"_s +
           u"set Q7_RC=%ERRORLEVEL%\r\n"_s + u"echo "_s + marker + u"[%Q7_RC%]>>"_s + log + u"\r\n"_s;
  }
  // $? is saved at once because the next command overwrites it. Naming /bin/sh means the script
  // needs no execute permission.
  return posixHeader + u"/bin/sh "_s + shellQuote(scriptPath) + u" >> "_s + log + u" 2>&1\n"_s +
         u"Q7_RC=$?\n"_s + u"printf '"_s + marker + u"[%s]\\n' \"$Q7_RC\" >> "_s + log + u"\n"_s;
}

QString PlatformProfile::quote(const QString &text) const {
  return kind_ == Kind::windows ? cmdQuote(text) : shellQuote(text);
}

QString PlatformProfile::invocationScriptText(const QStringList &interpreter, const QString &programPath) const {
  QStringList words;
  for (const QString &word : interpreter) words << quote(word);
  words << quote(programPath);
  return commandScriptText(words.join(u' '));
}

ScriptInvocation PlatformProfile::scriptInvocation(const QString &scriptPath) const {
  if (kind_ == Kind::posix) return {u"/bin/sh"_s, {scriptPath}, {}};
  // /s with a doubled pair keeps the inner quotes whole, so a path with "&"
  // or parentheses and a blank still names one file; /d skips AutoRun.
  const QString script = u"\"\""_s + scriptPath + u"\"\""_s;
  // The ready command line is needed because C runtime quoting would put backslashes before the
  // quotes in script, which cmd does not treat as escapes.
  return {u"cmd.exe"_s, {u"/d"_s, u"/s"_s, u"/c"_s, script}, u"cmd.exe /d /s /c "_s + script};
}

ScriptInvocation PlatformProfile::launcherInvocation(const QString &launcherPath, const QString &scriptPath,
                                                     const QString &workingFolder) const {
  ScriptInvocation invocation{launcherPath, {scriptPath, workingFolder}, {}};
  if (kind_ == Kind::windows) {
    invocation.windowsCommandLine =
        windowsArgument(launcherPath) + u' ' + windowsArgument(scriptPath) + u' ' + windowsArgument(workingFolder);
  }
  return invocation;
}

QStringList PlatformProfile::treeKillArguments(qint64 pid) const {
  return {u"/F"_s, u"/T"_s, u"/PID"_s, QString::number(pid)};
}

std::optional<QString> PlatformProfile::launcherFileName() const {
  if (kind_ == Kind::windows) return u"q7_run.exe"_s;
  return std::nullopt;
}

}  // namespace q7
