#pragma once
// Where the browser is. Windows asks the registry's App Paths, then the
// usual install folders, then `where`; those texts are pure functions here,
// tested on every OS. POSIX looks the usual program names up in PATH.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace q7 {

// App Paths keys in the order asked: Edge before Chrome, the machine's
// before the user's.
QStringList windowsBrowserRegistryKeys();
// `reg` arguments that print a key's default value.
QStringList regQueryArguments(const QString &key);
// The texts after "REG_SZ" in reg's answer, trimmed and non-empty, in order.
QStringList parseRegSzValues(const QString &output);
// The usual install paths, in order; the per-user ones only when
// LOCALAPPDATA is known.
QStringList windowsBrowserFixedPaths(const std::optional<QString> &localAppData);
// The program names `where` is asked for, in order.
QStringList windowsWhereNames();
// `where`'s answer: its non-empty lines, trimmed, in order.
QStringList parseWhereOutput(const QString &output);
// `taskkill` arguments that end a process and its tree by force.
QStringList taskkillArguments(qint64 pid);

// Program names looked up in PATH here, in order, then fixed paths.
QStringList posixBrowserNames();
QStringList posixBrowserFixedPaths();

// The first executable file among the names in pathVariable's folders
// (colon-separated), then among the fixed paths; nothing when none is.
std::optional<QString> findBrowserOnPath(const QString &pathVariable);

// findBrowserOnPath over this process's PATH, off the event loop.
QCoro::Task<std::optional<QString>> findBrowserExecutable();

}  // namespace q7
