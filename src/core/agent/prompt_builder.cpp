/*
 * Assembles the system prompt as Markdown text in one fixed order. build awaits the memory index
 * first and then runs the write helpers one after another over a single PromptText, so the text
 * itself is put together without a suspension. The project and the code section leave out their
 * heading too when they have nothing to say; the tool, skill and memory sections are written in
 * every prompt made here.
 */
#include "core/agent/prompt_builder.h"

#include "core/memory/memory_store.h"
#include "core/skills/skill_registry.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// Appends text and a line break; line() alone is a blank line.
struct PromptText {
  QString text;
  void line(const QString &content = {}) { text += content + u'\n'; }
};

void writeProject(PromptText &out, const QString &folder, const QString &rules) {
  // One of the two is enough for the heading. build trims both, so a folder of blanks counts as
  // missing.
  if (folder.isEmpty() && rules.isEmpty()) return;
  out.line(u"# 这个项目"_s);
  out.line();
  if (!folder.isEmpty()) {
    out.line(u"工作目录：`"_s + folder + u"`"_s);
    out.line(u"跑命令、看文件时默认就在这里；需要去别处就说清楚位置。"_s);
    out.line();
  }
  if (!rules.isEmpty()) {
    out.line(u"这里的规矩（用户写下来的，动手前先照着来）："_s);
    out.line();
    out.line(rules);
    out.line();
  }
}

void writeToolGuidance(PromptText &out) {
  out.line(u"# 关于工具"_s);
  out.line();
  out.line(u"你能调用工具。几个要点："_s);
  out.line();
  out.line(u"- 需要外部信息、需要在网页上操作、需要记住事情的时候，直接调工具，别跟用户说\"我做不到\"。"_s);
  out.line(u"- 工具返回失败就换条路，或者如实告诉用户卡在哪。别反复重试同一个调用。"_s);
  out.line(u"- 涉及付款、提交表单、删除数据、输入真实身份信息的操作，一律先问用户。"_s);
  out.line(u"- **别跟用户报工具名和参数**（\"我正在调用 browser_open\"这种）。但要说人话讲你在干什么——\"我去开下那个页面\"，别闷头搞。"_s);
  out.line();
}

void writeCodeGuidance(PromptText &out, const QStringList &toolNames) {
  const bool canRun = toolNames.contains(u"run_code"_s) || toolNames.contains(u"run_command"_s);
  const bool canUseFiles = toolNames.contains(u"write_file"_s) || toolNames.contains(u"read_file"_s);
  // One name of a pair is enough: with only read_file offered, canRun is false and canUseFiles
  // true, so the heading, the file lines and the closing warnings appear without the lines on
  // running code.
  if (!canRun && !canUseFiles) return;
  out.line(u"# 关于写代码和动文件"_s);
  out.line();
  out.line(u"**你是能真跑的，不是只能把代码打出来给用户看。**"_s);
  if (canRun) {
    out.line();
    out.line(u"- 要算个数、处理一批文件、做个转换，**直接写出来跑**，别在脑子里算完把结果告诉用户——那既可能算错，用户也没法复用。"_s);
    out.line(u"- 跑完看退出码和 stderr，别看打印出来像对的就当成成了。"_s);
  }
  if (canUseFiles) {
    out.line();
    out.line(u"- 改用户已有的文件用 `edit_file`，**不要用 `write_file` 整个覆盖**——那样他原来写的东西就没了。"_s);
    out.line(u"- 路径给绝对路径。用户说\"桌面\"就用「桌面」这个词。"_s);
  }
  out.line();
  out.line(u"- **危险操作会弹窗让用户确认**（删东西、改系统设置、装东西）。他点了「不要」就是不同意，**别换个写法再试一遍**。"_s);
  out.line(u"- 系统目录只让读不让写，需要管理员权限的命令一律失败，也不要绕。"_s);
  out.line(u"- 这类活有个手册：`coding`。真要做一件多步的事，先 `skill_read(\"coding\")` 把流程读出来再动手。"_s);
  out.line();
}

void writeSkills(PromptText &out, const SkillRegistry *skills) {
  out.line(u"# 你可以用的技能"_s);
  out.line();
  // With no registry an empty one is asked, so the wording for an empty index comes from
  // toIndexPrompt alone.
  out.line(skills ? skills->toIndexPrompt() : SkillRegistry().toIndexPrompt());
  out.line();
  out.line(u"技能是干活的流程手册。决定用某个技能时，先 `skill_read` 把它的完整内容读出来，再照着做——不要凭名字猜流程。"_s);
  out.line();
  out.line(u"比如用户说\"帮我查查 XX 手机到底怎么样\"。看一眼上面的索引，`web-research` 那条对得上，就先 `skill_read(\"web-research\")` 把流程读出来再动手，而不是凭印象直接开始搜。"_s);
  out.line();
}

void writeMemory(PromptText &out, const QList<MemoryEntry> &entries) {
  out.line(u"# 你记得的事"_s);
  out.line();
  if (entries.isEmpty()) {
    out.line(u"（还没有。这是刚开始，慢慢会有的。）"_s);
  } else {
    out.line(u"这些是你们之前聊到的，自然地在对话里用，别像念档案一样复述："_s);
    out.line();
    for (const MemoryEntry &entry : entries) out.line(entry.toIndexLine());
    out.line();
    out.line(u"这里只有摘要。想起更多细节用 `memory_search`。发现新的、值得长期记住的事，用 `memory_save` 记下来。"_s);
  }
  out.line();
}

}  // namespace

QCoro::Task<QString> PromptBuilder::build(QStringList toolNames) const {
  // Copies: the builder may be replaced while the memory index is awaited.
  const Config config = config_;
  QList<MemoryEntry> memories;
  // Without a store nothing is awaited and the list stays empty, which writeMemory turns into its
  // placeholder line.
  if (config.memory) memories = co_await config.memory->index(config.memoryIndexSize);

  PromptText out;
  out.line(trim(config.persona));
  out.line();
  out.line(u"---"_s);
  out.line();
  writeProject(out, trim(config.projectDir.value_or(QString())), trim(config.projectRules.value_or(QString())));
  writeToolGuidance(out);
  writeCodeGuidance(out, toolNames);
  writeSkills(out, config.skills.get());
  writeMemory(out, memories);
  // Sections end in a blank line to part them from the next; the last one's is cut here.
  co_return trimRight(out.text);
}

}  // namespace q7
