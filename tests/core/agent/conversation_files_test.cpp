#include "core/agent/conversation_files.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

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

ToolTrace trace(const QString &tool, const Json &arguments, std::optional<bool> ok) {
  ToolTrace t(ToolCall{.id = u"call"_s, .name = tool, .arguments = arguments});
  if (ok) t.result = ToolResult{.ok = *ok};
  return t;
}

ChatItem assistantWith(std::vector<ToolTrace> traces) {
  auto item = std::make_shared<AssistantItem>(u"ui"_s);
  item->traces = std::move(traces);
  return item;
}

TEST(ConversationFiles, GathersAttachmentsAndWrittenFilesInChatOrder) {
  const Attachment notes{.name = u"notes.md"_s, .text = u"# 标题"_s, .sizeBytes = 9};
  const Attachment again{.name = u"notes.md"_s, .text = u"later"_s, .sizeBytes = 5};
  const Attachment data{.name = u"data.csv"_s, .text = u"a,b"_s, .sizeBytes = 3, .truncated = true};
  const std::vector<ChatItem> items{
      UserItem{.id = u"u1"_s, .attachments = {notes, data}},
      assistantWith({
          trace(u"write_file"_s, {{"path", "/tmp/out/report.docx"}}, false),  // failed: nothing
          trace(u"read_file"_s, {{"path", "/tmp/in.txt"}}, true),             // only reads
          trace(u"write_file"_s, {{"path", "/tmp/a.py"}}, std::nullopt),      // still running
          trace(u"write_file"_s, {{"path", "  C:\\work\\plan.md \n"}}, true),
          trace(u"edit_file"_s, {{"path", "/tmp/a.py"}}, true),
      }),
      UserItem{.id = u"u2"_s, .attachments = {again}},
      assistantWith({
          trace(u"write_document"_s, {{"path", "/tmp/out/report.docx"}}, true),
          trace(u"write_file"_s, {{"path", "C:\\work\\plan.md"}}, true),  // same path again
          trace(u"edit_file"_s, {{"path", "/tmp/a.py"}}, true),
          trace(u"write_file"_s, {{"path", "   "}}, true),
          trace(u"write_file"_s, {{"path", 7}}, true),
          trace(u"write_file"_s, {{"file", "/tmp/b.txt"}}, true),
          trace(u"write_file"_s, {{"path", "/tmp/out/"}}, true),
          trace(u"Write_File"_s, {{"path", "/tmp/c.txt"}}, true),
      }),
      std::shared_ptr<AssistantItem>(),
  };

  const QList<ConversationFile> expected{
      {.name = u"notes.md"_s, .kind = FileKind::markdown, .inlineText = u"# 标题"_s, .sizeBytes = 9},
      {.name = u"data.csv"_s, .kind = FileKind::text, .inlineText = u"a,b"_s, .sizeBytes = 3},
      {.path = u"C:\\work\\plan.md"_s, .name = u"plan.md"_s, .kind = FileKind::markdown},
      {.path = u"/tmp/a.py"_s, .name = u"a.py"_s, .kind = FileKind::text},
      {.path = u"/tmp/out/report.docx"_s, .name = u"report.docx"_s, .kind = FileKind::document},
      {.path = u"/tmp/out/"_s, .name = u"/tmp/out/"_s, .kind = FileKind::binary},
  };
  EXPECT_EQ(conversationFiles(items), expected);
}

TEST(ConversationFiles, PathsAreComparedAsWritten) {
  const std::vector<ChatItem> items{assistantWith({
      trace(u"write_file"_s, {{"path", "/tmp/A.txt"}}, true),
      trace(u"write_file"_s, {{"path", "/tmp/a.txt"}}, true),
      trace(u"write_file"_s, {{"path", "/tmp/./a.txt"}}, true),
      trace(u"write_file"_s, {{"path", "report"}}, true),
  })};
  const QList<ConversationFile> files = conversationFiles(items);
  ASSERT_EQ(files.size(), 4);
  EXPECT_EQ(files[3].name, u"report"_s);
  EXPECT_TRUE(conversationFiles({}).isEmpty());
}

}  // namespace
}  // namespace q7
