/*
 * Checks how a chat's items become the list of files its cards show. Two table tests pin down the
 * smaller rules: the kind judged from a name alone, and the path recovered from a finished tool
 * call. The third feeds attachments and tool calls through conversationFiles and compares the
 * whole list, order included. The helpers build tool calls in both forms a chat can hold, straight
 * from the tool or rebuilt from its stored text, so the path rules are exercised on both.
 */
#include "core/agent/conversation_files.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The kind hangs on what follows the last dot of the file's own name, whatever its case:
// archive.tar.gz is judged by gz and ends as binary, while the dot in /tmp/dir.v2/file belongs to
// a folder and does not count. A name that is nothing but a suffix, .md, is still markdown. A
// missing or unlisted suffix falls back to binary, as ppt does beside pptx.
TEST(ConversationFile, KindOfTable) {
  const struct {
    QString name;
    FileKind expected;
  } cases[] = {
      {u"notes.md"_s, FileKind::markdown},      {u"README.MARKDOWN"_s, FileKind::markdown},
      {u"a.txt"_s, FileKind::text},              {u"main.CPP"_s, FileKind::text},
      {u"x.ps1"_s, FileKind::text},              {u"q.sql"_s, FileKind::text},
      {u"photo.JPEG"_s, FileKind::image},        {u"a.webp"_s, FileKind::image},
      {u"REPORT.PDF"_s, FileKind::document},     {u"deck.pptx"_s, FileKind::document},
      {u"archive.tar.gz"_s, FileKind::binary},   {u"Makefile"_s, FileKind::binary},
      {u"trailing."_s, FileKind::binary},        {u".bashrc"_s, FileKind::binary},
      {u".md"_s, FileKind::markdown},            {u""_s, FileKind::binary},
      {u"C:\\报告\\年度.docx"_s, FileKind::document}, {u"/tmp/dir.v2/file"_s, FileKind::binary},
      {u"slides.ppt"_s, FileKind::binary},
  };
  for (const auto &c : cases) EXPECT_EQ(ConversationFile::kindOf(c.name), c.expected) << c.name.toStdString();
}

// A finished call as the chat holds it: the result the tool gave (with its
// "path"), or that result read back from the store (its text only).
enum class Held { live, stored };

// The live result carries the path twice, in its data and between the backquotes of its text.
// Going through toModelText and fromModelText leaves the text as the only source, so a stored case
// passes only if the path is parsed out of it.
ToolResult written(const QString &resolved, Held held, const QString &verb = u"已写入"_s) {
  const ToolResult result = ToolResult::success(verb + u" `"_s + resolved + u"`（3 字节，1 行）"_s,
                                                Json{{"path", toStd(resolved)}});
  return held == Held::live ? result : ToolResult::fromModelText(result.toModelText());
}

// The spelling given here goes into the arguments only; an empty result stands for a call that has
// not finished.
ToolTrace trace(const QString &tool, const QString &asWritten, std::optional<ToolResult> result) {
  ToolTrace t(ToolCall{.id = u"call"_s, .name = tool, .arguments = Json{{"path", toStd(asWritten)}}});
  t.result = std::move(result);
  return t;
}

ChatItem assistantWith(std::vector<ToolTrace> traces) {
  auto item = std::make_shared<AssistantItem>(u"ui"_s);
  item->traces = std::move(traces);
  return item;
}

// A card names the file the tool wrote, however the model spelled it, live
// or read back from the store; one file is one card.
TEST(ConversationFiles, GathersAttachmentsAndWrittenFilesInChatOrder) {
  const Attachment notes{.name = u"notes.md"_s, .text = u"# 标题"_s, .sizeBytes = 9};
  // Same name as the first attachment but another text and size: the list keeps one entry, with
  // the contents that came first.
  const Attachment again{.name = u"notes.md"_s, .text = u"later"_s, .sizeBytes = 5};
  const Attachment data{.name = u"data.csv"_s, .text = u"a,b"_s, .sizeBytes = 3, .truncated = true};
  const QString plan = u"/home/u/plan.md"_s;
  const std::vector<ChatItem> items{
      UserItem{.id = u"u1"_s, .attachments = {notes, data}},
      assistantWith({
          trace(u"write_file"_s, u"/tmp/out/report.docx"_s, ToolResult::failure(u"写不了"_s)),
          trace(u"read_file"_s, u"/tmp/in.txt"_s, ToolResult::success(u"x"_s, Json{{"path", "/tmp/in.txt"}})),
          trace(u"write_file"_s, u"/tmp/a.py"_s, std::nullopt),  // still running
          trace(u"write_file"_s, u"  ~/plan.md \n"_s, written(plan, Held::live)),
          trace(u"edit_file"_s, u"/tmp/x/../a.py"_s, written(u"/tmp/a.py"_s, Held::stored, u"已改"_s)),
      }),
      UserItem{.id = u"u2"_s, .attachments = {again}},
      assistantWith({
          trace(u"write_document"_s, u"$HOME/../out/report.docx"_s,
                written(u"/tmp/out/report.docx"_s, Held::stored, u"已生成"_s)),
          trace(u"write_file"_s, plan, written(plan, Held::stored, u"已覆盖"_s)),  // the same file again
          trace(u"edit_file"_s, u"/tmp/a.py"_s, written(u"/tmp/a.py"_s, Held::live, u"已改"_s)),
          trace(u"Write_File"_s, u"/tmp/c.txt"_s, written(u"/tmp/c.txt"_s, Held::live)),
      }),
      std::shared_ptr<AssistantItem>(),
  };

  // The first report.docx call failed, so that file enters only with the later write_document,
  // behind a.py. The read, the unfinished call and the differently cased Write_File add nothing,
  // and the null assistant item is passed over.
  const QList<ConversationFile> expected{
      {.name = u"notes.md"_s, .kind = FileKind::markdown, .inlineText = u"# 标题"_s, .sizeBytes = 9},
      {.name = u"data.csv"_s, .kind = FileKind::text, .inlineText = u"a,b"_s, .sizeBytes = 3},
      {.path = plan, .name = u"plan.md"_s, .kind = FileKind::markdown},
      {.path = u"/tmp/a.py"_s, .name = u"a.py"_s, .kind = FileKind::text},
      {.path = u"/tmp/out/report.docx"_s, .name = u"report.docx"_s, .kind = FileKind::document},
  };
  EXPECT_EQ(conversationFiles(items), expected);
  EXPECT_TRUE(conversationFiles({}).isEmpty());
}

TEST(ConversationFiles, TheResolvedPathOfAFinishedCall) {
  const auto stored = [](const QString &text) { return ToolResult::fromModelText(text); };
  const struct {
    const char *name;
    QString tool;
    std::optional<ToolResult> result;
    std::optional<QString> expected;
  } cases[] = {
      {"live", u"write_file"_s, written(u"/h/周报.md"_s, Held::live), u"/h/周报.md"_s},
      {"stored", u"write_file"_s, written(u"/h/周报.md"_s, Held::stored), u"/h/周报.md"_s},
      {"a backup named on the next line", u"write_file"_s,
       stored(u"已覆盖 `/h/a.md`（3 字节，1 行）\n原来的那份备份在 `/b/a.md.1`"_s), u"/h/a.md"_s},
      {"backquotes in the name", u"edit_file"_s, stored(u"已改 `/h/a`b`（1）.md`：替换了 1 处，第一处在第 2 行。"_s),
       u"/h/a`b`（1）.md"_s},
      {"spaces kept", u"write_file"_s, stored(u"已写入 `/h/ a b .md`（3 字节，1 行）"_s), u"/h/ a b .md"_s},
      {"a name that is not absolute", u"write_file"_s, stored(u"已写入 `周报.md`（3 字节，1 行）"_s), std::nullopt},
      {"one backquote", u"write_file"_s, stored(u"已写入 `/h/a.md（3 字节）"_s), std::nullopt},
      {"a failure", u"write_file"_s, stored(u"工具执行失败：写 `/h/a.md` 失败：磁盘满了"_s), std::nullopt},
      {"still running", u"write_file"_s, std::nullopt, std::nullopt},
      {"a read, live", u"read_file"_s, ToolResult::success(u"1\tx"_s, Json{{"path", "/h/in.txt"}}), u"/h/in.txt"_s},
      {"a read, stored", u"read_file"_s, stored(u"`/h/in.txt`"_s), std::nullopt},
      {"a command", u"run_command"_s, stored(u"`/bin/ls`"_s), std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The argument names ~/周报.md in every case, so an expected path can have come from the result
    // alone.
    EXPECT_EQ(resolvedFilePath(trace(c.tool, u"~/周报.md"_s, c.result)), c.expected);
  }
}

}  // namespace
}  // namespace q7
