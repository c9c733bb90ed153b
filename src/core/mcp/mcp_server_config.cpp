/*
 * Converts connector settings between stored JSON text and McpServerConfig values, and is lenient
 * when reading. decodeList parses the text and hands each array element to fromJson, which returns
 * nothing for an element it cannot use, so one bad entry does not cost the others. encodeList goes
 * the other way through toJson. The two directions share the same five keys, so a key added to one
 * must be added to the other.
 */
#include "core/mcp/mcp_server_config.h"

#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// Only the blank test trims; the text comes back as stored. fromJson trims the name and command
// itself and keeps the id untouched.
std::optional<QString> nonBlankText(const Json &object, const char *key) {
  const std::optional<QString> text = stringMember(object, key);
  if (!text || trim(*text).isEmpty()) return std::nullopt;
  return text;
}

QStringList textElements(const Json &object, const char *key) {
  QStringList texts;
  const auto list = object.find(key);
  if (list == object.end() || !list->is_array()) return texts;
  for (const Json &element : *list)
    if (const std::optional<QString> text = jsonString(element)) texts.append(*text);
  return texts;
}

}  // namespace

// An absent argument keeps the current value, while a present but empty one overwrites it. The id
// has no parameter, so a copy keeps its identity.
McpServerConfig McpServerConfig::copyWith(std::optional<QString> name, std::optional<QString> command,
                                          std::optional<QStringList> args, std::optional<bool> enabled) const {
  McpServerConfig copy = *this;
  if (name) copy.name = std::move(*name);
  if (command) copy.command = std::move(*command);
  if (args) copy.args = std::move(*args);
  if (enabled) copy.enabled = *enabled;
  return copy;
}

std::optional<McpServerConfig> McpServerConfig::fromJson(const Json &value) {
  if (!value.is_object()) return std::nullopt;
  const std::optional<QString> id = nonBlankText(value, "id");
  const std::optional<QString> command = nonBlankText(value, "command");
  if (!id || !command) return std::nullopt;
  McpServerConfig config;
  config.id = *id;
  config.args = textElements(value, "args");
  const std::optional<QString> name = nonBlankText(value, "name");
  config.name = name ? trim(*name) : *id;
  config.command = trim(*command);
  const auto enabled = value.find("enabled");
  // Only an explicit boolean false switches a server off; a missing key, null or the string
  // "false" leaves it on.
  config.enabled = !(enabled != value.end() && enabled->is_boolean() && !enabled->get<bool>());
  return config;
}

Json McpServerConfig::toJson() const {
  Json args = Json::array();
  for (const QString &arg : this->args) args.push_back(toStd(arg));
  Json json = Json::object();
  json["id"] = toStd(id);
  json["name"] = toStd(name);
  json["command"] = toStd(command);
  json["args"] = std::move(args);
  json["enabled"] = enabled;
  return json;
}

QString McpServerConfig::encodeList(const QList<McpServerConfig> &configs) {
  Json list = Json::array();
  for (const McpServerConfig &config : configs) list.push_back(config.toJson());
  return jsonText(list);
}

QList<McpServerConfig> McpServerConfig::decodeList(const QString &text) {
  QList<McpServerConfig> configs;
  if (trim(text).isEmpty()) return configs;
  const std::optional<Json> list = parseJson(text);
  if (!list || !list->is_array()) return configs;
  for (const Json &element : *list)
    if (std::optional<McpServerConfig> config = fromJson(element)) configs.append(std::move(*config));
  return configs;
}

McpServerConfig McpServerConfig::builtinJianying() {
  return {u"builtin-jianying"_s, u"jianying"_s, u"builtin:jianying"_s, {}, true};
}

}  // namespace q7
