/*
 * Keeps the list of background commands as one JSON array in a file. A save replaces the whole
 * file for its owner alone; a load is lenient, drops records it cannot use and gives an empty list
 * for a missing or malformed file, so callers cannot tell these cases apart.
 */
#include "services/code/background_registry.h"

#include <QDir>
#include <QFile>

#include <limits>

#include "core/util/json.h"
#include "core/util/time_format.h"
#include "core/platform/atomic_file.h"
#include "services/storage/private_data.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// Milliseconds times 1000, because isoLocal takes microseconds: 1,500 ms is passed as 1,500,000.
std::string isoText(const QDateTime &time) { return toStd(isoLocal(time.toMSecsSinceEpoch() * 1000)); }

std::optional<QDateTime> dateOrNull(const Json &value) {
  const auto text = jsonString(value);
  if (!text) return std::nullopt;
  const QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  // A text with an offset or "Z" is converted; one without is already read as local time.
  return time.toLocalTime();
}

// Any number, as an integer; nothing outside T.
template <typename T>
std::optional<T> intOrNull(const Json &value) {
  const std::optional<qint64> number = jsonInt64(value);
  // Tested before the cast: as an int, 3,000,000,000 would wrap to -1,294,967,296.
  if (!number || *number < std::numeric_limits<T>::min() || *number > std::numeric_limits<T>::max())
    return std::nullopt;
  return static_cast<T>(*number);
}

}  // namespace

Json BackgroundRecord::toJson() const {
  Json json = Json::object();
  json["id"] = toStd(id);
  json["command"] = toStd(command);
  json["startedAt"] = isoText(startedAt);
  json["logPath"] = toStd(logPath);
  // Unset values are left out, and tryFromJson reads a missing key as unset again.
  if (pid) json["pid"] = *pid;
  if (endedAt) json["endedAt"] = isoText(*endedAt);
  if (exitCode) json["exitCode"] = *exitCode;
  json["timedOut"] = timedOut;
  return json;
}

std::optional<BackgroundRecord> BackgroundRecord::tryFromJson(const Json &value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = stringMember(value, "id");
  const auto command = stringMember(value, "command");
  const auto logPath = stringMember(value, "logPath");
  const auto startedAt = value.contains("startedAt") ? dateOrNull(value["startedAt"]) : std::nullopt;
  // Without these four a record cannot be followed or shown, so it is refused. Damage in the
  // fields below costs only that field.
  if (!id || !command || !logPath || !startedAt) return std::nullopt;
  BackgroundRecord record;
  record.id = *id;
  record.command = *command;
  record.startedAt = *startedAt;
  record.logPath = *logPath;
  if (value.contains("pid")) record.pid = intOrNull<qint64>(value["pid"]);
  if (value.contains("endedAt")) record.endedAt = dateOrNull(value["endedAt"]);
  if (value.contains("exitCode")) record.exitCode = intOrNull<int>(value["exitCode"]);
  // The type is tested first because get<bool> throws on anything but a boolean.
  record.timedOut = value.contains("timedOut") && value["timedOut"].is_boolean() && value["timedOut"].get<bool>();
  return record;
}

BackgroundRegistry::BackgroundRegistry(QString folder) : folder_(std::move(folder)) {}

QString BackgroundRegistry::path() const { return QDir(folder_).filePath(u"background-tasks.json"_s); }

QList<BackgroundRecord> BackgroundRegistry::load() const {
  QFile file(path());
  if (!file.open(QIODevice::ReadOnly)) return {};
  const auto json = parseJson(QByteArrayView(file.readAll()));
  if (!json || !json->is_array()) return {};
  QList<BackgroundRecord> records;
  for (const Json &element : *json)
    if (auto record = BackgroundRecord::tryFromJson(element)) records << *record;
  return records;
}

// Gives nothing on success, otherwise the reason as text. An empty list is written as an empty
// array, which clears the registry.
std::optional<QString> BackgroundRegistry::save(const QList<BackgroundRecord> &records) const {
  if (!makePrivateFolder(folder_)) return u"cannot create "_s + folder_;
  Json array = Json::array();
  for (const BackgroundRecord &record : records) array.push_back(record.toJson());
  return writeFileAtomically(path(), QByteArray::fromStdString(dumpJson(array)), FileMode::ownerOnly);
}

}  // namespace q7
