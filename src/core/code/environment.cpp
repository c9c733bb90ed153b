#include "core/code/environment.h"

#include <QProcessEnvironment>

namespace q7 {

std::optional<QString> lookupEnv(const Environment &env, QStringView name) {
  for (const auto &[key, value] : env) {
    if (key == name) return value;
  }
  const QString lower = name.toString().toLower();
  for (const auto &[key, value] : env) {
    if (key.toLower() == lower) return value;
  }
  return std::nullopt;
}

Environment processEnvironment() {
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  Environment env;
  for (const QString &key : system.keys()) env.emplace_back(key, system.value(key));
  return env;
}

}  // namespace q7
