#pragma once
// Backslash escapes as the shells decode them, for the shell reading: bash's
// ANSI-C quoting ("$'…'"), and what echo and printf write, as each shell's
// own builtins write it. dash's echo decodes backslashes always ("\0012" is
// a newline, "\c" ends the output) and takes only "-n"; bash's echo writes
// its words as they are unless "-e" says otherwise, and then knows "\x41"
// and "\u0041" too; dash's printf has no "\x" and bash's has. Both readings
// are kept where they differ: a line may run under either. Internal to the
// shell reading.

#include <QString>
#include <QStringList>

#include <optional>

namespace q7::shell_escapes {

struct Written {
  QString dash;
  QString bash;
};

// The text of "$'…'", its quotes taken off.
QString ansiC(QStringView inside);
// What "echo args…" writes.
Written echoed(const QStringList &args);
// What "printf format" writes, for a format that converts nothing; nullopt
// for one that does ("%s") or an option ("-v x"): only known when run.
std::optional<Written> printed(const QStringList &args);

}  // namespace q7::shell_escapes
