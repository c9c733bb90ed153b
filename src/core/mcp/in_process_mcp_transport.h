#pragma once

#include <memory>

#include "core/mcp/mcp_server.h"
#include "core/mcp/mcp_transport.h"

namespace q7 {

// Hands every line the client sends to a server in this process and queues
// its answers as incoming lines, in the order they finish.
class InProcessMcpTransport final : public McpTransport {
 public:
  explicit InProcessMcpTransport(std::shared_ptr<const McpServer> server);
  ~InProcessMcpTransport() override;

  std::shared_ptr<McpLineStream> incoming() const override;
  // Returns at once; the answer follows on incoming.
  void send(const QString &line) override;
  QString stderrTail() const override;
  // Answers still being computed are dropped.
  QCoro::Task<> close() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace q7
