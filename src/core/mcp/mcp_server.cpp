/*
 * Answers JSON-RPC messages for a set of tools fixed at construction. handle passes the message to
 * handleMessage, which chooses by method and wraps a result or an error in an envelope with the
 * request's id. A tools/call runs through runTool, which turns an exception into an outcome, so a
 * failing tool comes back as a result with isError set, not as a JSON-RPC error. The coroutines
 * share ownership of the constant tool list, so a running call keeps its handler alive even if the
 * server is destroyed.
 */
#include "core/mcp/mcp_server.h"

#include <algorithm>

#include "core/mcp/mcp_exception.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

using Tools = QList<McpServerTool>;

Json envelope(const Json &id) {
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  return answer;
}

Json resultAnswer(const Json &id, Json result) {
  Json answer = envelope(id);
  answer["result"] = std::move(result);
  return answer;
}

Json errorAnswer(const Json &id, int code, const QString &message) {
  Json answer = envelope(id);
  answer["error"] = Json{{"code", code}, {"message", toStd(message)}};
  return answer;
}

// The pointer leads into the list itself, so it is valid only while that list is held.
const McpServerTool *find(const Tools &tools, const QString &name) {
  for (const McpServerTool &tool : tools)
    if (tool.name == name) return &tool;
  return nullptr;
}

QCoro::Task<McpToolOutcome> runTool(std::shared_ptr<const Tools> tools, qsizetype index, Json arguments) {
  std::exception_ptr failure;
  try {
    McpToolOutcome outcome = co_await (*tools)[index].handler(std::move(arguments));
    co_return outcome;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return McpToolOutcome{u"工具执行出错："_s + mcpErrorText(failure), true};
}

QCoro::Task<std::optional<Json>> handleMessage(std::shared_ptr<const Tools> tools, QString name, QString version,
                                               Json message) {
  const auto idIt = message.find("id");
  // A message without an id is a notification and gets no answer whatever its method; the client's
  // "notifications/initialized" ends here.
  if (idIt == message.end() || idIt->is_null()) co_return std::nullopt;
  const Json id = *idIt;
  const auto paramsIt = message.find("params");
  // Params that are missing or not an object count as empty, so a tools/call then fails for its
  // missing name.
  const Json params = paramsIt != message.end() && paramsIt->is_object() ? *paramsIt : Json::object();
  const auto methodIt = message.find("method");
  const Json method = methodIt != message.end() ? *methodIt : Json();
  // A method that is not text is kept as its JSON text, 42 as "42", so that the unknown-method
  // error can quote it; the is_string checks keep such text from matching a branch.
  const QString methodText = jsonString(method).value_or(method.is_null() ? u"null"_s : jsonText(method));

  if (methodText == u"initialize" && method.is_string()) {
    Json result = Json::object();
    result["protocolVersion"] = "2024-11-05";
    result["capabilities"] = Json{{"tools", Json::object()}};
    result["serverInfo"] = Json{{"name", toStd(name)}, {"version", toStd(version)}};
    co_return resultAnswer(id, std::move(result));
  }
  if (methodText == u"tools/list" && method.is_string()) {
    Json list = Json::array();
    for (const McpServerTool &tool : *tools) {
      Json entry = Json::object();
      entry["name"] = toStd(tool.name);
      entry["description"] = toStd(tool.description);
      entry["inputSchema"] = tool.inputSchema;
      list.push_back(std::move(entry));
    }
    co_return resultAnswer(id, Json{{"tools", std::move(list)}});
  }
  if (methodText == u"tools/call" && method.is_string()) {
    const std::optional<QString> toolName = stringMember(params, "name");
    if (!toolName) co_return errorAnswer(id, -32602, u"tools/call 少了一个 name"_s);
    qsizetype index = -1;
    // The constructor leaves names unique, so at most one index matches.
    for (qsizetype i = 0; i < tools->size(); ++i)
      if ((*tools)[i].name == *toolName) index = i;
    // -32602 is JSON-RPC's code for invalid params; an unknown tool is the request's fault, so no
    // tool outcome is made.
    if (index < 0) co_return errorAnswer(id, -32602, u"没有这个工具："_s + *toolName);
    const auto argumentsIt = params.find("arguments");
    Json arguments = argumentsIt != params.end() && argumentsIt->is_object() ? *argumentsIt : Json::object();
    const McpToolOutcome outcome = co_await runTool(tools, index, std::move(arguments));
    Json result = Json::object();
    result["content"] = Json::array({Json{{"type", "text"}, {"text", toStd(outcome.text)}}});
    result["isError"] = outcome.isError;
    co_return resultAnswer(id, std::move(result));
  }
  co_return errorAnswer(id, -32601, u"不认识的方法："_s + methodText);
}

}  // namespace

McpServer::McpServer(QList<McpServerTool> tools) {
  Tools unique;
  for (McpServerTool &tool : tools) {
    // A later tool takes the place of an earlier one with the same name: a, b, a gives the second
    // a, then b.
    auto same = std::find_if(unique.begin(), unique.end(), [&](const McpServerTool &t) { return t.name == tool.name; });
    if (same != unique.end()) {
      *same = std::move(tool);
    } else {
      unique.append(std::move(tool));
    }
  }
  tools_ = std::make_shared<const Tools>(std::move(unique));
}

const McpServerTool *McpServer::toolByName(const QString &name) const { return find(*tools_, name); }

QCoro::Task<std::optional<Json>> McpServer::handle(Json message) const {
  return handleMessage(tools_, name(), version(), std::move(message));
}

}  // namespace q7
