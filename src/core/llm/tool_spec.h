#pragma once

#include <QString>

#include "core/util/json.h"

namespace q7 {

// A tool as offered to the model.
struct ToolSpec {
  QString name;
  QString description;
  Json parameters = Json::object();  // the JSON schema of the arguments

  // {"type":"function","function":{"name","description","parameters"}}
  Json toWire() const {
    Json function = Json::object();
    function["name"] = toStd(name);
    function["description"] = toStd(description);
    function["parameters"] = parameters;
    Json wire = Json::object();
    wire["type"] = "function";
    wire["function"] = std::move(function);
    return wire;
  }

  friend bool operator==(const ToolSpec &, const ToolSpec &) = default;
};

}  // namespace q7
