/*
 * Runs an McpServer in the client's own process: a line that parses to a JSON object goes to a
 * detached coroutine, which pushes the server's answer onto the stream the client listens to. That
 * coroutine shares ownership of the state, so it can outlast the transport; it then finds the
 * stream ended and drops its answer.
 */
#include "core/mcp/in_process_mcp_transport.h"

#include "core/mcp/mcp_exception.h"
#include "core/util/detached.h"

using namespace Qt::StringLiterals;

namespace q7 {

struct InProcessMcpTransport::State {
  std::shared_ptr<const McpServer> server;
  std::shared_ptr<McpLineStream> incoming = std::make_shared<McpLineStream>();
  QString stderrTail;
};

namespace {

using State = InProcessMcpTransport::State;

QCoro::Task<> handleLine(std::shared_ptr<State> state, Json message) {
  std::exception_ptr failure;
  try {
    const std::optional<Json> answer = co_await state->server->handle(message);
    if (answer && state->incoming->isOpen()) state->incoming->push(jsonText(*answer));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const QString text = mcpErrorText(failure);
  state->stderrTail = u"内置服务器处理失败："_s + text;
  // Without an id there is nobody to answer, so the failure shows only in stderrTail.
  const auto id = message.find("id");
  if (id == message.end() || id->is_null() || !state->incoming->isOpen()) co_return;
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = *id;
  // -32603 is JSON-RPC's internal error; sent under the request's own id, it fails the waiting
  // request at once instead of leaving it to its time-out.
  answer["error"] = Json{{"code", -32603}, {"message", toStd(u"内置服务器出错："_s + text)}};
  state->incoming->push(jsonText(answer));
}

}  // namespace

InProcessMcpTransport::InProcessMcpTransport(std::shared_ptr<const McpServer> server)
    : state_(std::make_shared<State>()) {
  state_->server = std::move(server);
}

// Ending the stream wakes a reader suspended on it, which lets the client's listening loop finish.
InProcessMcpTransport::~InProcessMcpTransport() { state_->incoming->end(); }

std::shared_ptr<McpLineStream> InProcessMcpTransport::incoming() const { return state_->incoming; }

void InProcessMcpTransport::send(const QString &line) {
  std::optional<Json> message = parseJson(line);
  if (!message) {
    state_->stderrTail = u"客户端发来了一行不是 JSON 的东西"_s;
    return;
  }
  if (!message->is_object()) return;
  runDetached(handleLine(state_, std::move(*message)));
}

QString InProcessMcpTransport::stderrTail() const { return state_->stderrTail; }

QCoro::Task<> InProcessMcpTransport::close() {
  state_->incoming->end();
  co_return;
}

}  // namespace q7
