/*
 * Compares labelFor with a table of the built-in tools and their Chinese labels. One test checks
 * that each name gives its label and that no label is used twice; the other checks that names
 * outside the table come back as they are. A new built-in tool needs its row here as well, since
 * nothing in these tests finds a tool that is missing from the table.
 */
#include "core/tools/tool_labels.h"

#include <gtest/gtest.h>

#include <QSet>

#include <iterator>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// One expected pair: the tool's name as the model calls it, and the words the user sees.
struct LabelCase {
  QString name;
  QString label;
};

// Every built-in tool with the label the trace tiles, the approval dialog
// and the unattended report show for it.
const LabelCase kBuiltIn[] = {
    {u"get_time"_s, u"查看时间"_s},
    {u"http_fetch"_s, u"抓取网页"_s},
    {u"memory_save"_s, u"记下来"_s},
    {u"memory_search"_s, u"回忆"_s},
    {u"skill_list"_s, u"翻技能"_s},
    {u"skill_read"_s, u"读技能"_s},
    {u"ask_user"_s, u"问你"_s},
    {u"todo_write"_s, u"列步骤"_s},
    {u"reminder_create"_s, u"设提醒"_s},
    {u"reminder_list"_s, u"看提醒"_s},
    {u"browser_open"_s, u"打开网页"_s},
    {u"browser_snapshot"_s, u"看页面"_s},
    {u"browser_click"_s, u"点击"_s},
    {u"browser_type"_s, u"输入"_s},
    {u"browser_scroll"_s, u"翻页"_s},
    {u"browser_screenshot"_s, u"截图"_s},
    {u"browser_back"_s, u"返回"_s},
    {u"browser_login"_s, u"登录窗口"_s},
    {u"browser_status"_s, u"浏览器状态"_s},
    {u"browser_logout"_s, u"清除登录"_s},
    {u"read_file"_s, u"读文件"_s},
    {u"read_pdf"_s, u"读 PDF"_s},
    {u"write_file"_s, u"写文件"_s},
    {u"write_document"_s, u"写文档"_s},
    {u"edit_file"_s, u"改文件"_s},
    {u"list_dir"_s, u"看目录"_s},
    {u"grep"_s, u"搜内容"_s},
    {u"glob"_s, u"找文件"_s},
    {u"run_command"_s, u"跑命令"_s},
    {u"run_code"_s, u"跑代码"_s},
    {u"screen_snapshot"_s, u"看窗口结构"_s},
    {u"screen_shot"_s, u"看屏幕"_s},
    {u"screen_find_element"_s, u"查控件"_s},
    {u"screen_ocr"_s, u"认屏幕上的字"_s},
    {u"window_list"_s, u"看窗口"_s},
    {u"mouse_click"_s, u"点一下"_s},
    {u"window_click"_s, u"后台点一下"_s},
    {u"mouse_scroll"_s, u"滚一下"_s},
    {u"key_type"_s, u"打字"_s},
    {u"window_type"_s, u"后台写字"_s},
    {u"key_press"_s, u"按键"_s},
    {u"clipboard_read"_s, u"读剪贴板"_s},
    {u"clipboard_write"_s, u"写剪贴板"_s},
    {u"task_output"_s, u"看后台进度"_s},
    {u"task_stop"_s, u"停后台任务"_s},
    {u"run_subagent"_s, u"派子代理"_s},
};

TEST(ToolLabels, EveryBuiltInToolHasItsOwnLabel) {
  // A set drops repeats, so two tools with the same label leave it smaller than the table. The
  // user could not tell such tools apart.
  QSet<QString> labels;
  for (const auto &c : kBuiltIn) {
    EXPECT_EQ(labelFor(c.name), c.label) << c.name.toStdString();
    labels.insert(c.label);
  }
  // std::size is unsigned and QSet::size is signed; the cast keeps the comparison free of mixed
  // signs.
  EXPECT_EQ(labels.size(), qsizetype(std::size(kBuiltIn)));
}

TEST(ToolLabels, OtherNamesComeBackUntouched) {
  // The lookup neither trims nor folds case: "Read_File" and "read_file " are not read_file. A
  // tool from an outside server keeps its full name, and an empty name stays empty.
  for (const QString &name : {u"Read_File"_s, u" read_file"_s, u"read_file "_s, u"mcp__github__create_issue"_s, u""_s})
    EXPECT_EQ(labelFor(name), name) << name.toStdString();
}

}  // namespace
}  // namespace q7
