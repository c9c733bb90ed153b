#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/mcp/mcp_line_stream.h"
#include "core/util/errors.h"

namespace q7 {

// A line could not be handed to the server; the message is the reason.
Q7_DECLARE_ERROR(McpSendError);
// The server has exited: nothing reaches it any more, and its stream ends
// once what it wrote last has been read.
Q7_DECLARE_ERROR(McpPeerExited);

// How a client reaches one server: lines out, lines in, and what the server
// last wrote to its error output.
class McpTransport {
 public:
  virtual ~McpTransport() = default;

  // The server's lines; ended when the server goes away or the transport
  // is closed.
  virtual std::shared_ptr<McpLineStream> incoming() const = 0;
  // Throws McpSendError when the line cannot be sent.
  virtual void send(const QString &line) = 0;
  // The server's last error output or the note of the last failure; may be
  // empty.
  virtual QString stderrTail() const = 0;
  virtual QCoro::Task<> close() = 0;
};

}  // namespace q7
