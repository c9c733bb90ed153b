/*
 * Carries one tool call to an MCP server and turns whatever comes back into a ToolResult. The
 * adapter's call hands copies of what is needed to the coroutine callServer, which waits for the
 * client's answer. An answer marked as an error is worded by refusalText, and an exception thrown
 * on the way ends as a failed result instead of reaching the caller.
 */
#include "core/tools/builtin/mcp_tool_adapter.h"

#include "core/util/errno_clause.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// A result the server marked as an error: its own words in brackets after
// ours. Our notes for content without readable text stand in brackets
// already.
QString refusalText(const QString &serverName, const QString &text) {
  const QString sentence = serverName + u" 说这次调用没做成"_s;
  const QString words = trim(text);
  // One line already in full-width brackets is appended unchanged, so （x） does not end up
  // bracketed twice. Text with a line break takes the other path even if it starts and ends with
  // brackets, since the two may belong to different passages.
  if (words.startsWith(u'（') && words.endsWith(u'）') && !words.contains(u'\n')) return sentence + words;
  return withSystemText(sentence, words);
}

QCoro::Task<ToolResult> callServer(std::shared_ptr<McpClient> client, QString serverName, QString toolName,
                                   Json arguments) {
  try {
    auto calling = client->callTool(toolName, std::move(arguments));
    const McpCallResult answer = co_await calling;
    co_return answer.isError ? ToolResult::failure(refusalText(serverName, answer.text))
                             : ToolResult::success(answer.text);
  } catch (const McpException &error) {
    co_return ToolResult::failure(serverName + u" 那边出错了："_s + error.message());
  } catch (...) {
    co_return ToolResult::failure(u"调 "_s + serverName + u" 的 "_s + toolName + u" 失败："_s +
                                  exceptionClause(std::current_exception()));
  }
}

}  // namespace

McpToolAdapter::McpToolAdapter(std::shared_ptr<McpClient> client, QString serverName, McpToolInfo tool,
                               QString registryName)
    : client_(std::move(client)),
      serverName_(std::move(serverName)),
      tool_(std::move(tool)),
      registryName_(std::move(registryName)) {}

QString McpToolAdapter::description() const {
  const QString own = trim(tool_.description);
  return u"["_s + serverName_ + u" 提供的工具] "_s + (own.isEmpty() ? u"（这台服务器没写说明）"_s : own);
}

std::optional<QString> McpToolAdapter::riskReason(const Json &arguments) const {
  // Without a client or a rule there is no reason to give; the check also keeps the lines below
  // from calling an empty rule.
  if (!client_ || !client_->approvalReasonFor()) return std::nullopt;
  const auto &reasonFor = client_->approvalReasonFor();
  return reasonFor(tool_.name, arguments);
}

QCoro::Task<ToolResult> McpToolAdapter::call(Json arguments, std::shared_ptr<ToolContext>) {
  // The call may outlive the adapter: the server call holds copies.
  auto calling = callServer(client_, serverName_, tool_.name, std::move(arguments));
  ToolResult result = co_await calling;
  co_return result;
}

}  // namespace q7
