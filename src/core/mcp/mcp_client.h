#pragma once

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/mcp/mcp_exception.h"
#include "core/mcp/mcp_transport.h"
#include "core/util/clock.h"
#include "core/util/json.h"

namespace q7 {

struct McpToolInfo {
  QString name;
  QString description;
  Json inputSchema;
};

struct McpCallResult {
  QString text;
  bool isError = false;
};

// One connection to an MCP server: JSON-RPC 2.0, one object per line. Every
// failure is an McpException whose message is a Chinese sentence naming the
// server and what happened (exited at start, exited while listing or
// calling, no answer in time, the connection broke); the server's own words
// (the last 5 of its error lines) stand only in brackets after it. A stream
// from a server process ends only once it has exited, so its end means
// exactly that.
class McpClient {
 public:
  // The approval reason for a call of the named tool with these arguments,
  // or none. Kept for the tool adapter; the client never asks it.
  using ApprovalReasonFor = std::function<std::optional<QString>(const QString &tool, const Json &arguments)>;

  struct Options {
    qint64 requestTimeoutMs = 30'000;
    Clock *clock = nullptr;  // the process clock when none
  };

  explicit McpClient(std::shared_ptr<McpTransport> transport, ApprovalReasonFor approvalReasonFor = {});
  McpClient(std::shared_ptr<McpTransport> transport, ApprovalReasonFor approvalReasonFor, Options options);
  ~McpClient();
  McpClient(const McpClient &) = delete;
  McpClient &operator=(const McpClient &) = delete;

  // The handshake; label names the server in every message.
  QCoro::Task<> connect(QString label);
  QCoro::Task<QList<McpToolInfo>> listTools();
  QCoro::Task<McpCallResult> callTool(QString name, Json arguments);
  // Fails what still waits and closes the transport; later calls do nothing.
  QCoro::Task<> close();

  const ApprovalReasonFor &approvalReasonFor() const;
  QString label() const;
  bool isClosed() const;
  bool isPeerClosed() const;
  // Answers that found no waiting request (late, or never asked for).
  int droppedAnswers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The text for the model made from a tools/call answer's "content".
QString mcpContentText(const Json &content);

}  // namespace q7
