#include "core/tools/tool_context.h"

namespace q7 {

ToolContext::ToolContext(Services services) : s_(std::move(services)) {
  if (!s_.todos) s_.todos = std::make_shared<TodoList>(30);
  if (!s_.files) s_.files = std::make_shared<FileContextLedger>();
  if (!s_.httpClient) s_.httpClient = std::make_shared<QNetworkAccessManager>();
}

std::shared_ptr<ToolContext> ToolContext::fork(ApprovalCallback askApproval) const {
  Services services = s_;
  services.askApproval = std::move(askApproval);
  services.askQuestion = nullptr;
  services.clipboard = nullptr;
  return std::make_shared<ToolContext>(std::move(services));
}

void ToolContext::dispose() {
  if (s_.httpClient) s_.httpClient->clearConnectionCache();
}

QCoro::Task<HttpFetchResult> ToolContext::fetch(QString url) { throw std::logic_error("not yet"); co_return {}; }

}  // namespace q7
