// The memory, skill, checklist, reminder, desktop and clipboard tools held
// to their rows of the catalogue the runtime registers from.

#include <gtest/gtest.h>

#include "core/desktop/desktop_session.h"
#include "core/tools/builtin/clipboard_tools.h"
#include "core/tools/builtin/desktop_tools.h"
#include "core/tools/builtin/memory_tools.h"
#include "core/tools/builtin/reminder_tools.h"
#include "core/tools/builtin/skill_tools.h"
#include "core/tools/builtin/todo_write_tool.h"
#include "core/tools/builtin/tool_catalogue.h"
#include "services/desktop/windows_desktop_driver.h"
#include "support/fake_desktop_host.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Guards against the flags of a tool drifting away from its catalogue row, since the two are
// written down separately.
TEST(ToolTraits, MatchTheCatalogue) {
  // The driver runs over a fake host, so the desktop tools can be built without a real desktop.
  auto session = std::make_shared<DesktopSession>(
      std::make_shared<WindowsDesktopDriver>(std::make_shared<test::FakeDesktopHost>()));
  QList<std::shared_ptr<Q7Tool>> tools{
      std::make_shared<MemorySaveTool>(),     std::make_shared<MemorySearchTool>(),
      std::make_shared<SkillListTool>(),      std::make_shared<SkillReadTool>(),
      std::make_shared<TodoWriteTool>(),      std::make_shared<ReminderCreateTool>(),
      std::make_shared<ReminderListTool>(),   std::make_shared<ClipboardReadTool>(),
      std::make_shared<ClipboardWriteTool>(),
  };
  tools += desktopTools(session);
  // Nine tools are listed by hand, so desktopTools has to supply eleven. A tool added there fails
  // here until this number is changed.
  ASSERT_EQ(tools.size(), 20);
  // No arguments, plausible ones, and a text of the wrong type: the need for approval must come
  // out the same for all three.
  const Json samples[] = {Json::object(), Json{{"x", 5}, {"y", 6}, {"text", "t"}, {"keys", "enter"}, {"amount", 2}},
                          Json{{"ref", "3"}, {"text", 7}}};
  for (const auto &tool : tools) {
    SCOPED_TRACE(tool->name().toStdString());
    const std::optional<ToolTraits> row = ToolCatalogue::traitsOf(tool->name());
    // Stops the test when a tool has no row, as the checks below read it.
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(tool->readOnly(), row->readOnly);
    EXPECT_EQ(tool->audited(), row->audited);
    // A reason has to be given exactly when the row says always.
    for (const Json &arguments : samples)
      EXPECT_EQ(tool->approvalReason(arguments).has_value(), row->approval == ToolApproval::always);
    EXPECT_EQ(tool->spec().name, tool->name());
    EXPECT_EQ(tool->inputSchema().value("type", ""), "object");
  }
}

}  // namespace
}  // namespace q7
