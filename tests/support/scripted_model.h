#pragma once
// Model answers for the scripted HTTP server in the service's streaming
// form, and the pieces an agent run over it needs: a real client pointed at
// the server and a tool context that approves every call.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

#include "core/agent/agent_loop.h"
#include "core/agent/context_compactor.h"
#include "core/llm/openai_compat_client.h"
#include "core/tools/tool_context.h"
#include "core/util/json.h"
#include "support/scripted_http_server.h"

namespace q7::test {

// One streamed chunk whose only choice carries delta (and a finish reason).
QByteArray chatDelta(const Json &delta, const char *finish = nullptr);
QByteArray chatText(const QString &text);
// The whole answer: the events, a closing chunk with finish, "[DONE]".
ScriptedResponse chatAnswer(const QList<QByteArray> &events, const char *finish = "stop");
// An answer whose first words stream and whose stream then stays open until
// the client lets go: a run caught mid-answer.
ScriptedResponse heldAnswer(const QString &firstWords);

// No retries, model "test-model", base URL the server's "/v1".
std::shared_ptr<OpenAiCompatClient> clientFor(const ScriptedHttpServer &server);
std::shared_ptr<ToolContext> approvingToolContext();
// A loop over the server with these tools: persona "你是 Q7。", the clock
// line pinned to 2026-12-14 09:05, no compactor.
AgentLoop::Config scriptedLoopConfig(const ScriptedHttpServer &server, std::shared_ptr<ToolRegistry> registry,
                                     std::shared_ptr<ToolContext> context);

// Answers compactions from a list (none once it is used up) and keeps what
// it was asked to summarise.
class ScriptedCompactor : public ContextCompactor {
 public:
  QCoro::Task<std::optional<QString>> compact(QList<ChatMessage> messages, StopToken) override {
    requests.append(messages);
    std::optional<QString> next = answers.isEmpty() ? std::nullopt : answers.takeFirst();
    co_return next;
  }
  QList<std::optional<QString>> answers;
  QList<QList<ChatMessage>> requests;
};

}  // namespace q7::test
