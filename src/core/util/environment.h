#pragma once
// The process environment as the path resolver and the known-folder search
// see it: an ordered list of name and value.

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace q7 {

using Environment = std::vector<std::pair<QString, QString>>;

// The entry with exactly that name; failing that, the first whose name is
// equal when both are lower-cased (Windows names ignore case).
std::optional<QString> lookupEnv(const Environment &env, QStringView name);

Environment processEnvironment();

// Every "%NAME%" (one or more characters other than "%" between two signs),
// left to right, becomes what value(NAME) gives; nothing leaves the
// reference as it was.
QString replacePercentReferences(const QString &text,
                                 const std::function<std::optional<QString>(const QString &name)> &value);

}  // namespace q7
