/*
 * Creates or replaces a whole text file at the model's request. A call hands guard a body that
 * reads the remaining arguments once it is given the path; the body passes them to a static
 * coroutine, which encodes the text as UTF-8, leaves the writing to writeModelFile and words the
 * outcome. Neither the body nor that coroutine reads the tool object.
 */
#include "core/tools/builtin/write_file_tool.h"

#include "core/tools/tool_context.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString WriteFileTool::name() const { return u"write_file"_s; }

QString WriteFileTool::description() const {
  return u"写一个文本文件（整个覆盖）。改一个已有文件里的**小部分**时用 edit_file，别用这个——整个重写会把文件里你没看见的部分也抹掉。"
         u"目录不存在时要显式带 create_parents: true，这是故意的：写错一个字母就凭空造出一棵目录树，比失败一次烦人得多。"
         u"覆盖已有文件会自动备份，备份位置会告诉你。"_s;
}

Json WriteFileTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"path", {{"type", "string"}, {"description", "写到哪个文件"}}},
                {"content", {{"type", "string"}, {"description", "文件的完整内容"}}},
                {"create_parents", {{"type", "boolean"}, {"description", "父目录不存在时自动创建，默认 false"}}}}},
              {"required", {"path", "content"}}};
}

QCoro::Task<ToolResult> WriteFileTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  // Copied into locals so that the lambda captures shared pointers, not this, and keeps both
  // objects alive by itself.
  std::shared_ptr<FileBackupStore> backups = backups_;
  std::shared_ptr<const FilePolicy> policy = this->policy();
  // The content is read after the path, so a missing path is named first.
  Body body = [arguments, backups, policy, context](QString path) {
    const QString content = requireRaw(arguments, "content");
    const auto parents = arguments.find("create_parents");
    // Only a JSON true counts: the string "true", which optionalBool would accept, leaves this
    // false without an error.
    const bool createParents = parents != arguments.end() && parents->is_boolean() && parents->get<bool>();
    return answer(std::move(path), content, createParents, backups, policy, context);
  };
  // The body already holds its own copy of the arguments, so moving them away here does not empty
  // what it reads.
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), true);
  ToolResult result = co_await guarded;
  co_return result;
}

QCoro::Task<ToolResult> WriteFileTool::answer(QString path, QString content, bool createParents,
                                              std::shared_ptr<FileBackupStore> backups,
                                              std::shared_ptr<const FilePolicy> policy,
                                              std::shared_ptr<ToolContext> context) {
  ModelFileWrite request;
  request.path = path;
  request.createParents = createParents;
  request.bytes = content.toUtf8();
  QCoro::Task<ModelFileWritten> writing = writeModelFile(std::move(request), writeServices(policy, backups, context));
  const ModelFileWritten written = co_await writing;
  // A refusal arrives as a value, not an exception, and its text reaches the model unchanged.
  if (written.refusal) co_return ToolResult::failure(*written.refusal);

  QString out = (written.existed ? u"已覆盖"_s : u"已写入"_s) + u' ' + quoted(written.landing.path) + u"（"_s +
                QString::number(written.bytes) + u" 字节，"_s + QString::number(splitLines(content).size()) + u" 行）"_s;
  out += writtenNotes(written);
  co_return ToolResult::success(out, Json{{"path", toStd(written.landing.path)}});
}

}  // namespace q7
