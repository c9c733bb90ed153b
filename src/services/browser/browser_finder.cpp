/*
 * Builds the texts for finding a browser on Windows, parses what the system's tools print, and
 * searches the disk itself on POSIX. The Windows half runs nothing and touches no disk: its
 * functions only turn strings into argument lists or candidate paths. The POSIX half tests real
 * files, and its coroutine moves that search to a pool thread. Throughout, list order is
 * preference order, so reordering a list changes which browser is chosen.
 */
#include "services/browser/browser_finder.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

QStringList windowsBrowserRegistryKeys() {
  const QString appPaths = u"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"_s;
  QStringList keys;
  for (const QString &hive : {u"HKLM"_s, u"HKCU"_s})
    for (const QString &program : {u"msedge.exe"_s, u"chrome.exe"_s}) keys << hive + appPaths + program;
  return keys;
}

QStringList regQueryArguments(const QString &key) { return {u"query"_s, key, u"/ve"_s}; }

// A line such as "(Default)  REG_SZ  C:\\x\\chrome.exe" yields "C:\\x\\chrome.exe". The key's own
// line and values of another type, REG_EXPAND_SZ included, lack the marker and are skipped.
QStringList parseRegSzValues(const QString &output) {
  QStringList values;
  for (const QString &line : output.split(u'\n')) {
    const qsizetype at = line.indexOf(u"REG_SZ"_s);
    if (at < 0) continue;
    // 6 is the length of "REG_SZ"; a value that is set but blank is dropped below.
    const QString value = trim(QStringView(line).sliced(at + 6));
    if (!value.isEmpty()) values << value;
  }
  return values;
}

QStringList windowsBrowserFixedPaths(const std::optional<QString> &localAppData) {
  QStringList paths{
      u"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"_s,
      u"C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"_s,
      u"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"_s,
      u"C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"_s,
  };
  if (localAppData && !localAppData->isEmpty()) {
    QString base = *localAppData;
    // The variable may come with or without its trailing backslash; exactly one must stand before
    // the appended path.
    if (!base.endsWith(u'\\')) base += u'\\';
    paths << base + u"Microsoft\\Edge\\Application\\msedge.exe"_s << base + u"Google\\Chrome\\Application\\chrome.exe"_s;
  }
  return paths;
}

QStringList windowsWhereNames() { return {u"msedge.exe"_s, u"chrome.exe"_s}; }

QStringList parseWhereOutput(const QString &output) {
  QStringList lines;
  for (const QString &line : output.split(u'\n')) {
    const QString path = trim(line);
    if (!path.isEmpty()) lines << path;
  }
  return lines;
}

QStringList taskkillArguments(qint64 pid) { return {u"/F"_s, u"/T"_s, u"/PID"_s, QString::number(pid)}; }

QStringList posixBrowserNames() {
  return {u"microsoft-edge-stable"_s, u"microsoft-edge"_s, u"google-chrome-stable"_s,
          u"google-chrome"_s,         u"chromium"_s,       u"chromium-browser"_s};
}

QStringList posixBrowserFixedPaths() { return {u"/opt/microsoft/msedge/msedge"_s, u"/opt/google/chrome/chrome"_s}; }

namespace {

// QFileInfo follows links, so a link to a program counts, while a folder with its execute bit set
// does not.
bool isExecutableFile(const QString &path) {
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable();
}

}  // namespace

std::optional<QString> findBrowserOnPath(const QString &pathVariable) {
  // Empty parts are dropped because QDir of an empty path is the current folder, which would then
  // be searched too.
  const QStringList folders = pathVariable.split(u':', Qt::SkipEmptyParts);
  // Names form the outer loop, so preference beats PATH order: with PATH "/a:/b", chromium in /a
  // and google-chrome in /b, the result is /b/google-chrome.
  for (const QString &name : posixBrowserNames())
    for (const QString &folder : folders) {
      const QString candidate = QDir(folder).filePath(name);
      if (isExecutableFile(candidate)) return candidate;
    }
  for (const QString &path : posixBrowserFixedPaths())
    if (isExecutableFile(path)) return path;
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> findBrowserExecutable() {
  // The capture reads PATH on the calling thread, before the work is queued, so the worker never
  // touches the environment.
  QFuture<std::optional<QString>> future =
      QtConcurrent::run([path = qEnvironmentVariable("PATH")] { return findBrowserOnPath(path); });
  std::optional<QString> found = co_await future;
  co_return found;
}

}  // namespace q7
