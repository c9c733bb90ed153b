#include "core/tools/tool_labels.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(ToolLabels, LabelForTable) {
  const struct {
    QString name;
    QString label;
  } cases[] = {
      {u"get_time"_s, u"查看时间"_s},
      {u"read_file"_s, u"读文件"_s},
      {u"read_pdf"_s, u"读 PDF"_s},
      {u"run_command"_s, u"跑命令"_s},
      {u"run_code"_s, u"跑代码"_s},
      {u"screen_ocr"_s, u"认屏幕上的字"_s},
      {u"run_subagent"_s, u"派子代理"_s},
      // No entry: the name itself, untouched.
      {u"Read_File"_s, u"Read_File"_s},
      {u" read_file"_s, u" read_file"_s},
      {u"mcp__github__create_issue"_s, u"mcp__github__create_issue"_s},
      {u""_s, u""_s},
  };
  for (const auto &c : cases) EXPECT_EQ(labelFor(c.name), c.label) << c.name.toStdString();
}

TEST(ToolLabels, EveryBuiltInToolHasItsOwnLabel) {
  const QStringList builtIn{
      u"get_time"_s,        u"http_fetch"_s,      u"memory_save"_s,         u"memory_search"_s,
      u"skill_list"_s,      u"skill_read"_s,      u"ask_user"_s,            u"todo_write"_s,
      u"reminder_create"_s, u"reminder_list"_s,   u"browser_open"_s,        u"browser_snapshot"_s,
      u"browser_click"_s,   u"browser_type"_s,    u"browser_scroll"_s,      u"browser_screenshot"_s,
      u"browser_back"_s,    u"browser_login"_s,   u"browser_status"_s,      u"browser_logout"_s,
      u"read_file"_s,       u"read_pdf"_s,        u"write_file"_s,          u"write_document"_s,
      u"edit_file"_s,       u"list_dir"_s,        u"grep"_s,                u"glob"_s,
      u"run_command"_s,     u"run_code"_s,        u"screen_snapshot"_s,     u"screen_shot"_s,
      u"screen_find_element"_s, u"screen_ocr"_s,  u"window_list"_s,         u"mouse_click"_s,
      u"window_click"_s,    u"mouse_scroll"_s,    u"key_type"_s,            u"window_type"_s,
      u"key_press"_s,       u"clipboard_read"_s,  u"clipboard_write"_s,     u"task_output"_s,
      u"task_stop"_s,       u"run_subagent"_s,
  };
  ASSERT_EQ(builtIn.size(), 46);
  QSet<QString> labels;
  for (const QString &name : builtIn) {
    const QString label = labelFor(name);
    EXPECT_NE(label, name);
    labels.insert(label);
  }
  EXPECT_EQ(labels.size(), 46);
}

}  // namespace
}  // namespace q7
