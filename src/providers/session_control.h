#pragma once
// What the settings need of the chat: a change that shapes the agent drops
// the chat's session (the next run builds one with the new settings), and a
// new connector list reconnects the MCP servers. The chat state implements
// it; the settings state holds it for the life of the window, so the reset
// happens even when the page that asked has closed meanwhile.

#include <QCoro/QCoroTask>

namespace q7 {

class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // At once when idle, at the end of the run when busy.
  virtual void resetSession() = 0;
  // Resets the session, then reconnects every MCP server. Never throws.
  virtual QCoro::Task<> reloadMcp() = 0;
};

}  // namespace q7
