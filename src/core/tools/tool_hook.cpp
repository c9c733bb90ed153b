/*
 * Turns the after-tool hook records to and from JSON. Stored settings come in through decodeList,
 * which hands each array entry to tryFromJson, and go back out through encodeList. For a run,
 * AfterToolEvent is written out as one object, and the hook's printed text returns through
 * ToolHookDecision::parse, which tries fromMap on each line that holds an object. Readers are
 * lenient on optional members, where a wrong type falls back to a default, and strict on required
 * ones, where the whole record is dropped.
 */
#include "core/tools/tool_hook.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "core/util/numbers.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// Gives nothing for a missing member and for a blank one alike, so " " counts as absent and a
// found value never needs a second emptiness check.
std::optional<QString> nonBlankTrimmed(const Json &object, const char *key) {
  auto text = stringMember(object, key);
  if (!text) return std::nullopt;
  QString trimmed = trim(*text);
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

bool isExactlyTrue(const Json &object, const char *key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

Json stringListJson(const QStringList &list) {
  Json array = Json::array();
  for (const QString &item : list) array.push_back(toStd(item));
  return array;
}

}  // namespace

std::optional<ToolHookConfig> ToolHookConfig::tryFromJson(const Json &value) {
  if (!value.is_object()) return std::nullopt;
  auto id = nonBlankTrimmed(value, "id");
  auto command = nonBlankTrimmed(value, "command");
  if (!id || !command) return std::nullopt;

  ToolHookConfig config;
  config.id = *id;
  config.command = *command;
  // The id stands in for a missing or blank name.
  config.name = nonBlankTrimmed(value, "name").value_or(*id);

  if (auto tools = value.find("tools"); tools != value.end() && tools->is_array()) {
    for (const Json &item : *tools) {
      if (!item.is_string()) continue;
      QString name = trim(fromStd(item.get<std::string>()));
      if (!name.isEmpty()) config.tools.append(name);
    }
  }
  // A list left empty after filtering also means every tool: ["", 7] ends up as ["*"].
  if (config.tools.isEmpty()) config.tools = {u"*"_s};

  // Unlike tool names, arguments are neither trimmed nor dropped when empty, since spaces and
  // empty strings can matter to a command.
  if (auto args = value.find("args"); args != value.end() && args->is_array()) {
    for (const Json &item : *args)
      if (item.is_string()) config.args.append(fromStd(item.get<std::string>()));
  }

  if (auto timeout = value.find("timeoutMs"); timeout != value.end() && timeout->is_number()) {
    const double ms = timeout->get<double>();
    config.timeoutMs = std::isfinite(ms) ? clampedInt64(ms) : 2000;
  }

  // The flags lean opposite ways: only a literal false switches a hook off, so "false" or 0 leaves
  // it on, while failClosed and allowRetry need a literal true.
  auto enabled = value.find("enabled");
  config.enabled = !(enabled != value.end() && enabled->is_boolean() && !enabled->get<bool>());
  config.failClosed = isExactlyTrue(value, "failClosed");
  config.allowRetry = isExactlyTrue(value, "allowRetry");
  return config;
}

Json ToolHookConfig::toJson() const {
  Json object = Json::object();
  object["id"] = toStd(id);
  object["name"] = toStd(name);
  object["tools"] = stringListJson(tools);
  object["command"] = toStd(command);
  object["args"] = stringListJson(args);
  // Written as stored, not as timeout() clamps it, so loading and saving leaves the user's number
  // unchanged.
  object["timeoutMs"] = timeoutMs;
  object["enabled"] = enabled;
  object["failClosed"] = failClosed;
  object["allowRetry"] = allowRetry;
  return object;
}

QString ToolHookConfig::encodeList(const QList<ToolHookConfig> &configs) {
  Json array = Json::array();
  for (const auto &config : configs) array.push_back(config.toJson());
  return jsonText(array);
}

// Text that is absent, blank, unparsable or not an array gives an empty list. One bad entry is
// skipped without losing its neighbours, and order and repeated ids are kept.
QList<ToolHookConfig> ToolHookConfig::decodeList(const std::optional<QString> &text) {
  QList<ToolHookConfig> configs;
  if (!text || trim(*text).isEmpty()) return configs;
  auto parsed = parseJson(*text);
  if (!parsed || !parsed->is_array()) return configs;
  for (const Json &item : *parsed)
    if (auto config = tryFromJson(item)) configs.append(*config);
  return configs;
}

// Names are compared exactly, case included. The enabled flag plays no part here, so a caller has
// to check it separately.
bool ToolHookConfig::matches(const QString &toolName) const {
  return tools.isEmpty() || tools.contains(u"*"_s) || tools.contains(toolName);
}

// Keeps the wait between 0.2 and 10 seconds: a stored 50 gives 200 ms and 60000 gives 10000 ms.
std::chrono::milliseconds ToolHookConfig::timeout() const {
  return std::chrono::milliseconds(std::clamp<qint64>(timeoutMs, 200, 10'000));
}

Json AfterToolEvent::toJson() const {
  Json object = Json::object();
  object["hook"] = "afterTool";
  object["tool"] = toStd(tool);
  object["callId"] = toStd(callId);
  object["ok"] = ok;
  object["arguments"] = arguments;
  object["content"] = toStd(content);
  object["durationMs"] = durationMs;
  object["attempt"] = attempt;
  return object;
}

QString toolHookActionName(ToolHookAction action) {
  switch (action) {
    case ToolHookAction::keep:
      return u"keep"_s;
    case ToolHookAction::replace:
      return u"replace"_s;
    case ToolHookAction::fail:
      return u"fail"_s;
    case ToolHookAction::retry:
      return u"retry"_s;
    case ToolHookAction::abort:
      return u"abort"_s;
  }
  return u"keep"_s;
}

// Searches through toolHookActionName so that each spelling exists once. A new action must be
// added to this list as well as to that switch, or it can be written but not read. "Keep" with a
// capital is not recognised.
std::optional<ToolHookAction> parseToolHookAction(const QString &name) {
  for (auto action : {ToolHookAction::keep, ToolHookAction::replace, ToolHookAction::fail, ToolHookAction::retry,
                      ToolHookAction::abort})
    if (toolHookActionName(action) == name) return action;
  return std::nullopt;
}

std::optional<HookNotice> HookNotice::tryParse(const Json &value) {
  if (!value.is_object()) return std::nullopt;
  auto title = nonBlankTrimmed(value, "title");
  if (!title) return std::nullopt;
  return HookNotice{*title, trim(stringMember(value, "body").value_or(QString()))};
}

std::optional<ToolHookDecision> ToolHookDecision::fromMap(const Json &object) {
  auto actionName = stringMember(object, "action");
  if (!actionName) return std::nullopt;
  auto action = parseToolHookAction(*actionName);
  if (!action) return std::nullopt;

  ToolHookDecision decision;
  decision.action = *action;
  decision.content = stringMember(object, "content");
  // A replacement without text has nothing to put in place of the result, so the whole decision is
  // invalid.
  if (*action == ToolHookAction::replace && !decision.content) return std::nullopt;
  decision.reason = nonBlankTrimmed(object, "reason");
  if (auto max = object.find("maxRetries"); max != object.end() && max->is_number()) {
    const double value = max->get<double>();
    // Truncated, then clamped before the cast, so a huge number cannot overflow int: 0.9 gives 0,
    // 5 gives 1 and -2 gives 0.
    decision.maxRetries = std::isfinite(value) ? static_cast<int>(std::clamp(std::trunc(value), 0.0, 1.0)) : 1;
  }
  // A malformed notice is dropped while the decision itself still stands.
  if (auto notify = object.find("notify"); notify != object.end()) decision.notify = HookNotice::tryParse(*notify);
  return decision;
}

// Hooks may print other output around their answer. Each decision must fit on one line, and a
// later invalid line does not cancel an earlier valid one: a keep object followed by an object
// with an unknown action still gives keep.
std::optional<ToolHookDecision> ToolHookDecision::parse(const QString &text) {
  static const QRegularExpression lineBreak(u"\r\n|\r|\n"_s);
  std::optional<ToolHookDecision> answer;
  for (const QString &rawLine : text.split(lineBreak)) {
    const QString line = trim(rawLine);
    if (!line.startsWith(u'{')) continue;
    auto parsed = parseJson(line);
    if (!parsed || !parsed->is_object()) continue;
    if (auto decision = fromMap(*parsed)) answer = decision;
  }
  return answer;
}

}  // namespace q7
