#pragma once
// `McpClient` (`core/mcp/`) speaks JSON-RPC 2.0, one object per line, over an
// `McpTransport`: `StdioMcpTransport` for a child process (through the process
// seam; the child leads its own process group and closing ends the whole group
// after a short grace, since npx runs the real server as a grandchild) or
// `InProcessMcpTransport` for the built-in `McpServer`. Incoming lines are an
// `McpLineStream` read by one listener per client.
//
// A request waits 30 seconds of `Clock` time (`McpClient::Options`), so tests
// pass a `ManualClock` and run the time-out in virtual time; an answer that
// comes later is counted and dropped. A message that carries a "method" is the
// server's own (notification or request): never answered, and never taken for
// an answer even when its id is one we wait for. The stdio transport's grace
// and its wait for the last output after an exit are real time: they guard a
// real process.
//
// Configurations, templates and pasted imports are pure functions; the npm
// launchers keep ".cmd" only in the Windows profile. Tool names stay within 64
// characters, a clash suffix included (`uniqueToolName`).
//
// Test peers: the npm servers "everything" and "filesystem" and the reference
// SDK's client (`tests/fixtures/npm/mcp`); the SDK drives the in-process server
// through `mcp_stdio_host`; a python fake (`tests/fixtures/mcp/fake_server.py`)
// covers what no real server does.
//
// Invariants: a request waits at most its time-out on `Clock`; a late answer is
// dropped; a server's own message is never taken for an answer; closing a stdio
// server ends its whole process group.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/mcp/mcp_exception.h"
#include "core/mcp/mcp_transport.h"
#include "core/util/async.h"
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
  // Set once the connection has ended: the sentence a later request would
  // fail with when the server went away or the stream broke, none when it
  // was closed here.
  OneShot<std::optional<QString>> lost() const;
  // Answers that found no waiting request (late, or never asked for).
  int droppedAnswers() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The text for the model made from a tools/call answer's "content".
QString mcpContentText(const Json &content);

}  // namespace q7
