#pragma once
// What each built-in tool is, in one place: the family a session registers it
// with, in order, the time-out its registration gives, and its read-only,
// audited and approval traits. The runtime registers every tool from here
// (`Q7Session`), and `Q7Tool::readOnly`/`audited`/`approvalReason` read a
// tool's row, so no tool class decides its own traits: a tool only words the
// reason it is asked about.
//
// Invariants: every tool class has one row here and its wire spec in
// `tests/fixtures/tools/tool_specs.json` (`tests/core/tools/catalogue` holds
// each class to its row; `Q7_UPDATE_GOLDEN=1` rewrites the specs); a session's
// registry holds exactly the rows of the families it installed, under their
// time-outs. MCP adapters have no row: one per server tool, audited, under
// `kMcpTimeout`.

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace q7 {

enum class ToolApproval {
  never,        // runs without asking
  always,       // asks before every call, in the tool's words
  conditional,  // asks when the rule the tool applies finds the call risky: the
                // danger judge (commands, code), the login rule (page writes on
                // a profile that keeps logins), the server's install (MCP)
};

struct ToolTraits {
  QString name;
  bool readOnly = false;
  bool audited = false;
  ToolApproval approval = ToolApproval::never;
  friend bool operator==(const ToolTraits &, const ToolTraits &) = default;
};

// In the order a new session registers them; MCP adapters come last.
enum class ToolFamily { always, subagent, browser, desktop, clipboard, code, files, mcp };

struct ToolGroup {
  ToolFamily family;
  QStringList tools;  // in registration order
  std::chrono::milliseconds timeout;
};

class ToolCatalogue {
 public:
  // MCP adapters are not listed: a session registers one per server tool
  // after the groups, each with this time-out.
  static constexpr std::chrono::milliseconds kMcpTimeout{60'000};
  static constexpr ToolApproval kMcpApproval = ToolApproval::conditional;
  static constexpr std::chrono::milliseconds kAskUserTimeout{190'000};

  // The built-in families in the order a new session registers them.
  static const QList<ToolGroup> &groups();
  // Every built-in tool, group by group in registration order.
  static const QList<ToolTraits> &tools();
  static std::optional<ToolTraits> traitsOf(const QString &name);
  // The same without a copy, for the traits asked on every call; null for a
  // name of no row.
  static const ToolTraits *rowOf(const QString &name);
  // The time-out a session registers the tool with; ask_user waits longer
  // than its group, since a person answers it. None for unknown names.
  static std::optional<std::chrono::milliseconds> registrationTimeout(const QString &name);
  // The time-out a tool made for `family` is registered with: an MCP
  // adapter's `kMcpTimeout`, a built-in tool's as above.
  static std::chrono::milliseconds registrationTimeout(ToolFamily family, const QString &name);
};

}  // namespace q7
