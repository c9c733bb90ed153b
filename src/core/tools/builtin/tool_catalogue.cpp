/*
 * Holds the tables of built-in tools and answers lookups by name or family. `groups()` is the
 * source: `tools()` walks it to derive one trait row per name, `rowOf` indexes those rows, and the
 * time-out lookups read the groups directly. Each table is a function-local static, built on first
 * use and then left unchanged, so the references and pointers handed out stay usable while the
 * program runs.
 */
#include "core/tools/builtin/tool_catalogue.h"

#include <QHash>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace q7 {

const QList<ToolGroup> &ToolCatalogue::groups() {
  static const QList<ToolGroup> list{
      {ToolFamily::always,
       {u"get_time"_s, u"http_fetch"_s, u"memory_save"_s, u"memory_search"_s, u"skill_list"_s, u"skill_read"_s,
        u"todo_write"_s, u"reminder_create"_s, u"reminder_list"_s, u"ask_user"_s},
       30s},
      {ToolFamily::subagent, {u"run_subagent"_s}, 300s},
      {ToolFamily::browser,
       {u"browser_open"_s, u"browser_snapshot"_s, u"browser_click"_s, u"browser_type"_s, u"browser_scroll"_s,
        u"browser_screenshot"_s, u"browser_back"_s, u"browser_login"_s, u"browser_status"_s, u"browser_logout"_s},
       60s},
      {ToolFamily::desktop,
       {u"screen_snapshot"_s, u"screen_shot"_s, u"screen_find_element"_s, u"screen_ocr"_s, u"window_list"_s,
        u"mouse_click"_s, u"window_click"_s, u"mouse_scroll"_s, u"key_type"_s, u"window_type"_s, u"key_press"_s},
       30s},
      {ToolFamily::clipboard, {u"clipboard_read"_s, u"clipboard_write"_s}, 30s},
      {ToolFamily::code, {u"run_command"_s, u"run_code"_s, u"task_output"_s, u"task_stop"_s}, 150s},
      {ToolFamily::files,
       {u"read_file"_s, u"read_pdf"_s, u"list_dir"_s, u"grep"_s, u"glob"_s, u"write_file"_s, u"edit_file"_s,
        u"write_document"_s},
       150s},
  };
  return list;
}

const QList<ToolTraits> &ToolCatalogue::tools() {
  static const QList<ToolTraits> list = [] {
    // Traits that differ from "not read-only, not audited, no approval".
    const QStringList readOnly{u"get_time"_s, u"http_fetch"_s, u"skill_list"_s, u"skill_read"_s,
                               u"run_subagent"_s, u"read_file"_s, u"read_pdf"_s,  u"list_dir"_s,
                               u"grep"_s,     u"glob"_s};
    // Browser tools are not listed here because the loop below leaves them unaudited by family. A
    // non-browser tool missing from this list is audited.
    const QStringList unaudited{u"get_time"_s,      u"http_fetch"_s,       u"ask_user"_s,       u"memory_save"_s,
                                u"memory_search"_s, u"skill_list"_s,       u"skill_read"_s,     u"todo_write"_s,
                                u"reminder_create"_s, u"reminder_list"_s,  u"run_subagent"_s,   u"clipboard_read"_s};
    const QStringList always{u"browser_login"_s, u"browser_logout"_s, u"mouse_click"_s, u"window_click"_s,
                             u"mouse_scroll"_s,  u"key_type"_s,       u"window_type"_s, u"key_press"_s,
                             u"clipboard_write"_s};
    const QStringList conditional{u"browser_click"_s, u"browser_type"_s, u"run_command"_s, u"run_code"_s};
    QList<ToolTraits> traits;
    // The name lists only adjust rows and never create them: a name that appears in a list but in
    // no group has no effect.
    for (const ToolGroup &group : groups()) {
      for (const QString &name : group.tools) {
        const bool browser = group.family == ToolFamily::browser;
        // The `always` list is looked up first, so it would win over `conditional` for a name in
        // both.
        const ToolApproval approval = always.contains(name)        ? ToolApproval::always
                                      : conditional.contains(name) ? ToolApproval::conditional
                                                                   : ToolApproval::never;
        // `run_command` comes out as not read-only, audited and conditional; `browser_click` as
        // not read-only, unaudited and conditional. `write_file`, which is in none of the lists,
        // is audited and never asks.
        traits.append({name, readOnly.contains(name), !browser && !unaudited.contains(name), approval});
      }
    }
    return traits;
  }();
  return list;
}

std::optional<ToolTraits> ToolCatalogue::traitsOf(const QString &name) {
  const ToolTraits *row = rowOf(name);
  return row ? std::optional<ToolTraits>(*row) : std::nullopt;
}

const ToolTraits *ToolCatalogue::rowOf(const QString &name) {
  static const QHash<QString, const ToolTraits *> byName = [] {
    QHash<QString, const ToolTraits *> index;
    // The index stores addresses of elements in the static list behind `tools()`. They hold
    // because that list is const; a temporary copy here would leave them dangling.
    for (const ToolTraits &traits : tools()) index.insert(traits.name, &traits);
    return index;
  }();
  return byName.value(name, nullptr);
}

std::optional<std::chrono::milliseconds> ToolCatalogue::registrationTimeout(const QString &name) {
  // Must come before the loop: `ask_user` is also in the first group, which would give it 30 s
  // instead of 190 s.
  if (name == u"ask_user") return kAskUserTimeout;
  for (const ToolGroup &group : groups())
    if (group.tools.contains(name)) return group.timeout;
  return std::nullopt;
}

std::chrono::milliseconds ToolCatalogue::registrationTimeout(ToolFamily family, const QString &name) {
  // The family is tested as well, so a server's tool that happens to be called `ask_user` gets the
  // MCP time-out of 60 s, not 190 s.
  if (family != ToolFamily::mcp && name == u"ask_user") return kAskUserTimeout;
  // Only the family is matched, so a name that its group does not list still gets the group's
  // time-out.
  for (const ToolGroup &group : groups())
    if (group.family == family) return group.timeout;
  // The one family without a group: its tools come from the servers.
  return kMcpTimeout;
}

}  // namespace q7
