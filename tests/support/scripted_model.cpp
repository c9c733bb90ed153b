/*
 * Builds the model side of agent tests: chat events in the OpenAI streaming format, and a client
 * and loop configuration aimed at a scripted server. The event helpers return bare JSON payloads,
 * which ScriptedResponse wraps as server-sent events. The loop configuration takes its client from
 * the same server the test scripts, so the scripts decide what the agent reads.
 */
#include "support/scripted_model.h"

#include "core/agent/prompt_builder.h"
#include "core/llm/openai_compat_client.h"
#include "core/tools/tool_context.h"

namespace q7::test {

using namespace Qt::StringLiterals;

// A null finish leaves finish_reason out, as in the chunks before the last one.
QByteArray chatDelta(const Json &delta, const char *finish) {
  Json choice = Json{{"delta", delta}};
  if (finish != nullptr) choice["finish_reason"] = finish;
  return QByteArray::fromStdString(dumpJson(Json{{"choices", Json::array({choice})}}));
}

QByteArray chatText(const QString &text) { return chatDelta(Json{{"content", toStd(text)}}); }

// No finish chunk or [DONE] follows, so the answer stays unfinished after its first words.
ScriptedResponse heldAnswer(const QString &firstWords) {
  return ScriptedResponse(200).header("Content-Type", "text/event-stream").event(chatText(firstWords)).hold();
}

ScriptedResponse chatAnswer(const QList<QByteArray> &events, const char *finish) {
  QList<QByteArray> all = events;
  all.append(chatDelta(Json::object(), finish));
  all.append("[DONE]");
  return ScriptedResponse::sse(all);
}

std::shared_ptr<OpenAiCompatClient> clientFor(const ScriptedHttpServer &server) {
  OpenAiCompatClient::Options options;
  options.baseUrl = server.url(u"/v1"_s);
  options.model = u"test-model"_s;
  // Without retries, a failed answer does not use up the next script.
  options.maxRetries = 0;
  return std::make_shared<OpenAiCompatClient>(options);
}

std::shared_ptr<ToolContext> approvingToolContext() {
  ToolContext::Services services;
  services.askApproval = [](ToolApprovalRequest) -> QCoro::Task<ToolApprovalDecision> {
    co_return ToolApprovalDecision{ApprovalOutcome::approved, std::nullopt, false, false};
  };
  return std::make_shared<ToolContext>(services);
}

AgentLoop::Config scriptedLoopConfig(const ScriptedHttpServer &server, std::shared_ptr<ToolRegistry> registry,
                                     std::shared_ptr<ToolContext> context) {
  AgentLoop::Config config;
  config.client = clientFor(server);
  config.registry = std::move(registry);
  config.context = std::move(context);
  config.promptBuilder = std::make_shared<PromptBuilder>(PromptBuilder::Config{.persona = u"你是 Q7。"_s});
  // A fixed local time keeps what is built from it the same on each run.
  config.now = [] { return QDateTime(QDate(2026, 12, 14), QTime(9, 5), Qt::LocalTime); };
  return config;
}

}  // namespace q7::test
