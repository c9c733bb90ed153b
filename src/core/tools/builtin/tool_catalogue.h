#pragma once
// The built-in tools as the framework treats them: the groups a session
// registers in order, with the time-out each registration gives, and every
// tool's read-only, audited and approval traits. The runtime registers from
// the groups; tests hold each tool class to its row.
//
// `ToolCatalogue` (`core/tools/builtin/tool_catalogue`) lists the 46 built-in
// tools: the groups a session registers in order with their time-outs
// (`registrationTimeout`; ask_user 190 s, MCP adapters `kMcpTimeout`) and each
// tool's read-only, audited and approval traits. `tests/core/tools/catalogue`
// holds every tool class to its row and keeps the wire specs of the built tools
// in `tests/fixtures/tools/tool_specs.json` (`Q7_UPDATE_GOLDEN=1` rewrites it);
// a new tool class joins both.
//
// Invariants: every tool class has one row here and its wire spec in
// `tests/fixtures/tools/tool_specs.json`; a tool's read-only, audited and
// approval traits are read from its row, not decided elsewhere.

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace q7 {

enum class ToolApproval {
  never,        // the interface's default: no reason for any arguments
  always,       // a reason for every argument map
  conditional,  // a reason for some arguments only
};

struct ToolTraits {
  QString name;
  bool readOnly = false;
  bool audited = false;
  ToolApproval approval = ToolApproval::never;
  friend bool operator==(const ToolTraits &, const ToolTraits &) = default;
};

struct ToolGroup {
  QString id;  // "always", "subagent", "browser", "desktop", "clipboard", "code", "files"
  QStringList tools;  // in registration order
  std::chrono::milliseconds timeout;
};

class ToolCatalogue {
 public:
  // MCP adapters are not listed: a session registers one per server tool
  // after the groups, each with this time-out.
  static constexpr std::chrono::milliseconds kMcpTimeout{60'000};
  static constexpr std::chrono::milliseconds kAskUserTimeout{190'000};

  // In the order a new session registers them.
  static const QList<ToolGroup> &groups();
  // Every built-in tool, group by group in registration order.
  static const QList<ToolTraits> &tools();
  static std::optional<ToolTraits> traitsOf(const QString &name);
  // The time-out a session registers the tool with; ask_user waits longer
  // than its group, since a person answers it. None for unknown names.
  static std::optional<std::chrono::milliseconds> registrationTimeout(const QString &name);
};

}  // namespace q7
