#pragma once
// "background-tasks.json": the background commands the application knows,
// so that a later start can re-attach them.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "core/util/json.h"

namespace q7 {

struct BackgroundRecord {
  QString id;
  QString command;
  QDateTime startedAt;
  QString logPath;
  std::optional<qint64> pid;
  std::optional<QDateTime> endedAt;
  std::optional<int> exitCode;
  bool timedOut = false;

  // Keys in a fixed order; pid, endedAt and exitCode only when known.
  Json toJson() const;
  // None unless id, command, startedAt and logPath are texts and startedAt
  // is a date; the other keys are read tolerantly.
  static std::optional<BackgroundRecord> tryFromJson(const Json &value);
};

class BackgroundRegistry {
 public:
  explicit BackgroundRegistry(QString folder);

  QString path() const;
  // The readable records in file order; empty when the file is missing or
  // is not a JSON array.
  QList<BackgroundRecord> load() const;
  // Writes the whole array to a temporary file and renames it over the
  // registry, so a reader never sees half a file. Gives the failure text.
  std::optional<QString> save(const QList<BackgroundRecord> &records) const;

 private:
  QString folder_;
};

}  // namespace q7
