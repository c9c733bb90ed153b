#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

#include "core/mcp/mcp_transport.h"
#include "core/platform/process_spawner.h"

namespace q7 {

// A server that runs as a child process, spoken to over its standard input
// and output. The child leads its own process group: closing ends the whole
// group and everything it started (npx runs the real server as a grandchild).
class StdioMcpTransport final : public McpTransport {
 public:
  struct Options {
    std::shared_ptr<ProcessSpawner> spawner;  // the platform's when none
    // How long a closed server may take to end by itself before its tree
    // is killed; also how long its output may trail its exit.
    qint64 graceMs = 1'000;
    // The longest message line; a longer one fails the connection. Generous:
    // a message may carry base64 images.
    qsizetype maxLineBytes = 64 * 1024 * 1024;
  };

  // Starts command with args (no shell) in the current folder, with
  // environment added to the inherited one. Throws SpawnError with the
  // system's message when the program cannot be started.
  static std::shared_ptr<StdioMcpTransport> start(const QString &command, const QStringList &args,
                                                  const QMap<QString, QString> &environment);
  static std::shared_ptr<StdioMcpTransport> start(const QString &command, const QStringList &args,
                                                  const QMap<QString, QString> &environment, Options options);
  ~StdioMcpTransport() override;

  std::shared_ptr<McpLineStream> incoming() const override;
  void send(const QString &line) override;
  QString stderrTail() const override;
  QCoro::Task<> close() override;

  qint64 pid() const;

  struct State;

 private:
  explicit StdioMcpTransport(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace q7
