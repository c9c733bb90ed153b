/*
 * Turns round and tool records into JSON objects for the log, each round nesting its tools in list
 * order; optional values leave their key out instead of writing null.
 */
#include "core/agent/unattended_records.h"

#include <algorithm>

#include "core/util/time_format.h"

namespace q7 {

Json UnattendedToolRecord::toJson() const {
  Json json = Json::object();
  json["name"] = toStd(name);
  json["args"] = args;
  json["ok"] = ok;
  if (exitCode) json["exitCode"] = *exitCode;
  json["ms"] = ms;
  json["result"] = toStd(result);
  return json;
}

Json UnattendedRoundRecord::toJson() const {
  Json toolsJson = Json::array();
  for (const UnattendedToolRecord &tool : tools) toolsJson.push_back(tool.toJson());
  Json json = Json::object();
  json["turn"] = turn;
  json["at"] = toStd(isoLocal(at));
  // Cut to whole milliseconds and held at zero or more: 1500 microseconds give 1, a negative span
  // gives 0.
  json["elapsedMs"] = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  json["promptTokens"] = promptTokens;
  json["completionTokens"] = completionTokens;
  if (nudge) json["nudge"] = toStd(*nudge);
  json["said"] = toStd(said);
  json["tools"] = std::move(toolsJson);
  return json;
}

}  // namespace q7
