#pragma once
// The spelling's shared readers of options, and its families of programs
// (git; disks, storage, firewalls and remote stores; programs that run lines
// handed to them), each in a file of its own. Internal to command_spelling.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace q7 {
// Declared, not included: the spelling includes this header, and its parts
// include both.
struct SpelledCommand;
}  // namespace q7

namespace q7::spelling {

bool isShortCluster(const QString &w);
// "--ha" names "--hard" when it is a beginning of it at least `least`
// letters long: git and the GNU tools take unique abbreviations.
bool abbreviates(const QString &w, QStringView name, qsizetype least = 1);
// Reads an option cluster "-xyz": each letter goes to `letter`, which says
// whether it takes a value (the rest of the cluster, or else the next
// word). Returns how many words were used.
qsizetype readCluster(const QStringList &words, qsizetype i, QStringView valueLetters,
                      const std::function<void(QChar, const QString &)> &letter);
QStringList operandsOf(const QStringList &args);
QString joinedWith(const QString &head, const QStringList &rest);
// A long option's value, glued ("--eval=x") or in the next word.
std::optional<QString> longValue(const QStringList &words, qsizetype &k, QStringView name);

// git: options before the subcommand, destructive subcommands, the
// command lines its settings hold.
SpelledCommand spellGit(const QStringList &words);

// Disks, storage, services and firewalls, and remote stores, in the
// spelling of the rule that fits what they do.
std::optional<SpelledCommand> spellDeviceWrite(const QString &program, const QStringList &words);
std::optional<SpelledCommand> spellDeleter(const QString &program, const QStringList &words);
std::optional<SpelledCommand> spellPowerAndServices(const QString &program, const QStringList &words);
std::optional<SpelledCommand> spellInfrastructure(const QString &program, const QStringList &words);

// Programs that run lines they are handed, in options or their own language.
SpelledCommand spellAwk(const QStringList &words);
SpelledCommand spellSed(const QStringList &words);
SpelledCommand spellEditorCommands(const QString &program, const QStringList &words);
SpelledCommand spellTar(const QStringList &words);
SpelledCommand spellNpm(const QStringList &words);
std::optional<SpelledCommand> spellCommandRunners(const QString &program, const QStringList &words);

}  // namespace q7::spelling
