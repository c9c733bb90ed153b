#pragma once
// Where the MCP test peers live: the python fake beside the fixtures and the
// npm servers installed by scripts/setup.

#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/mcp/mcp_client.h"
#include "support/outside_programs.h"
#include "support/paths.h"

namespace q7::test {

// Debian's python3; the first one on PATH may be another.
inline QString python3() { return outsideProgram(QStringLiteral("/usr/bin/python3")); }

inline QString fakeMcpServer() { return fixturePath(QStringLiteral("mcp/fake_server.py")); }

inline QString node() { return outsideProgram(QStringLiteral("node")); }

// The entry script of an npm MCP server package, e.g. "server-everything".
inline QString npmMcpServer(const QString &package) {
  return fixturePath(QStringLiteral("npm/mcp/node_modules/@modelcontextprotocol/") + package + QStringLiteral("/dist/index.js"));
}

// Fails the test when a peer is missing: a missing peer is never a skip.
inline void requirePeer(const QString &path) {
  ASSERT_FALSE(path.isEmpty()) << "a test peer is not installed";
  ASSERT_TRUE(QFile::exists(path)) << "run scripts/setup: " << path.toStdString();
}

// A call left running while the test goes on; done once it has finished.
struct RunningCall {
  bool done = false;
  std::optional<McpCallResult> result;
  QString failure;
};

inline QCoro::Task<> runCall(McpClient *client, QString name, Json arguments, std::shared_ptr<RunningCall> running) {
  try {
    running->result = co_await client->callTool(name, std::move(arguments));
  } catch (const McpException &error) {
    running->failure = error.message();
  }
  running->done = true;
}

inline std::shared_ptr<RunningCall> startCall(McpClient &client, const QString &name,
                                              Json arguments = Json::object()) {
  auto running = std::make_shared<RunningCall>();
  runCall(&client, name, std::move(arguments), running);
  return running;
}

}  // namespace q7::test
