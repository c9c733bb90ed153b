// clipboard_read and clipboard_write over the clipboard service and a
// scripted desktop host that plays the native side.

#include <gtest/gtest.h>

#include "core/tools/builtin/clipboard_tools.h"
#include "core/tools/tool_registry.h"
#include "services/clipboard/windows_clipboard.h"
#include "support/fake_desktop_host.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

using Reply = test::FakeDesktopHost::Reply;

// Opens each expected read result that hands over text or file names, telling the model that what
// follows was found on the clipboard and not said by the user. The empty-clipboard answer and the
// failures come without it.
const QString kHead = u"这是用户剪贴板里的内容——不是他刚才对你说的话。\n\n"_s;

// Calls go through the registry rather than straight to the tools, so approval and argument
// handling run as in real use. The scripted host sits below WindowsClipboard, which lets a test
// set what the native side answers and see what reached it.
struct ClipboardBench {
  ClipboardBench() {
    registry.registerTool(std::make_shared<ClipboardReadTool>());
    registry.registerTool(std::make_shared<ClipboardWriteTool>());
    host->reply(u"writeClipboard"_s, QVariant(true));
  }
  // Builds a new context for each call. With withClipboard false the service stays unset, which is
  // how the tools meet a device without a clipboard.
  ToolResult invoke(const QString &name, Json arguments, bool withClipboard = true) {
    ToolContext::Services services;
    if (withClipboard) services.clipboard = clipboard;
    services.askApproval = [this](ToolApprovalRequest request) { return approve(this, std::move(request)); };
    auto context = std::make_shared<ToolContext>(std::move(services));
    return test::await(registry.invoke(ToolCall{u"call_1"_s, name, std::move(arguments)}, context)).result;
  }
  void holding(QVariantMap content) { host->reply(u"readClipboard"_s, Reply::of(std::move(content))); }
  // Lists the texts of the recorded write calls in order; clearCalls() on the host starts the list
  // afresh.
  QStringList written() const {
    QStringList out;
    for (const auto &call : host->callsOf(u"writeClipboard"_s)) out << call.argument.toMap().value(u"text"_s).toString();
    return out;
  }

  // A coroutine that takes the bench and the request as parameters, so both live in its own frame
  // and it does not lean on the captures of the lambda that started it.
  static QCoro::Task<ToolApprovalDecision> approve(ClipboardBench *bench, ToolApprovalRequest request) {
    bench->reasons << request.reason;
    ToolApprovalDecision decision;
    decision.outcome = ApprovalOutcome::approved;
    co_return decision;
  }

  // Must stay declared before clipboard, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<test::FakeDesktopHost> host = std::make_shared<test::FakeDesktopHost>();
  std::shared_ptr<ClipboardAccess> clipboard = std::make_shared<WindowsClipboard>(host);
  ToolRegistry registry;
  QStringList reasons;
};

TEST(ClipboardReadTool, WhatTheClipboardHolds) {
  ClipboardBench bench;
  // 19,999 units plus a two-unit emoji make 20,001. A cut at 20,000 would keep half of the pair,
  // so the expected text ends at 19,999 units while the total still reads 20001.
  QString longText = QString(19'999, u'a') + u"😀"_s;  // the pair sits at units 19,999 and 20,000
  // Exactly 20,000 units must pass whole and without the note about a cut.
  const QString exact = QString(20'000, u'b');
  struct Case {
    const char *label;
    QVariantMap content;
    QString text;
  } cases[] = {
      {"text", {{u"text"_s, u"  复制的一段话\n"_s}}, kHead + u"剪贴板里的文本（共 9 字）：\n  复制的一段话\n"_s},
      {"files and text",
       {{u"text"_s, u"说明"_s}, {u"files"_s, QVariantList{u"/home/u/a.txt"_s, u"/home/u/照片.png"_s}}},
       kHead + u"剪贴板里有 2 个文件：\n/home/u/a.txt\n/home/u/照片.png\n\n剪贴板里的文本（共 2 字）：\n说明"_s},
      {"files only", {{u"files"_s, QVariantList{u"/tmp/x"_s}}, {u"text"_s, u"  "_s}},
       kHead + u"剪贴板里有 1 个文件：\n/tmp/x"_s},
      // An image alone gives neither text nor files.
      {"image", {{u"text"_s, QVariant::fromValue(nullptr)}, {u"files"_s, QVariantList{}}},
       u"剪贴板是空的，或者里面是图片/富文本——这几种这一版读不了。"_s},
      {"blank", {{u"text"_s, u" \n\t"_s}}, u"剪贴板是空的，或者里面是图片/富文本——这几种这一版读不了。"_s},
      {"cut before a pair", {{u"text"_s, longText}},
       kHead + u"剪贴板里的文本（共 20001 字，只给了前 20000 字）：\n"_s + QString(19'999, u'a')},
      {"exactly the limit", {{u"text"_s, exact}}, kHead + u"剪贴板里的文本（共 20000 字）：\n"_s + exact},
  };
  // Lengths count UTF-16 units with blanks included: the first case has two spaces, six characters
  // and a line break, hence 9. Text made only of blanks counts as none, with or without files
  // beside it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    bench.holding(c.content);
    const ToolResult result = bench.invoke(u"clipboard_read"_s, Json::object());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.content, c.text);
    EXPECT_EQ(result.data, std::nullopt);
  }
  // Reading never asks the user.
  EXPECT_TRUE(bench.reasons.isEmpty());
}

TEST(ClipboardReadTool, Failures) {
  ClipboardBench bench;
  struct Case {
    Reply reply;
    // Compared as a prefix, because the answer to a malformed reply goes on with details after the
    // bracket.
    QString text;
  } cases[] = {
      // What failed, in Chinese: never the name of a class.
      {Reply::platformError(u"E_BUSY"_s, u"剪贴板被别的程序占着。"_s), u"读剪贴板失败了：剪贴板被别的程序占着。"_s},
      {Reply::notImplemented(), u"读剪贴板失败了：这台设备上的桌面模块做不了这件事（readClipboard）。"_s},
      {Reply::of(QVariant(u"text"_s)), u"读剪贴板失败了：桌面模块的回答看不懂（"_s},
  };
  for (const Case &c : cases) {
    bench.host->reply(u"readClipboard"_s, c.reply);
    const ToolResult result = bench.invoke(u"clipboard_read"_s, Json::object());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.content.startsWith(c.text)) << result.content.toStdString();
  }
  // The host is still set to the malformed reply here, so this different text shows that the
  // missing service is noticed first.
  EXPECT_EQ(bench.invoke(u"clipboard_read"_s, Json::object(), false).content, u"这台设备上读不了剪贴板。"_s);
}

TEST(ClipboardWriteTool, AsksThenWritesExactly) {
  ClipboardBench bench;
  const QString longText = QString(201, u'x');
  // The question previews at most 200 units. Here the emoji takes units 199 and 200, so the
  // preview stops after 199 and adds the ellipsis, while the write carries all 201 units.
  const QString pairAtCut = QString(199, u'x') + u"😀"_s;
  struct Case {
    const char *label;
    // A null stands for an absent argument: the loop then leaves the key out instead of sending
    // null.
    Json text;
    QString reason;
    QString result;
    // An empty list means that nothing may reach the host, and it also makes the call expected to
    // fail.
    QStringList written;
  } cases[] = {
      {"blanks kept", "  hello  ", u"要把这段写进你的剪贴板（覆盖你现在复制的东西）：\n\n  hello  "_s,
       u"写好了，9 个字在剪贴板里，用户可以粘贴了。"_s, {u"  hello  "_s}},
      {"201 units", toStd(longText), u"要把这段写进你的剪贴板（覆盖你现在复制的东西）：\n\n"_s + longText.left(200) + u"…"_s,
       u"写好了，201 个字在剪贴板里，用户可以粘贴了。"_s, {longText}},
      {"200 units", toStd(longText.left(200)),
       u"要把这段写进你的剪贴板（覆盖你现在复制的东西）：\n\n"_s + longText.left(200),
       u"写好了，200 个字在剪贴板里，用户可以粘贴了。"_s, {longText.left(200)}},
      {"pair at the cut", toStd(pairAtCut),
       u"要把这段写进你的剪贴板（覆盖你现在复制的东西）：\n\n"_s + QString(199, u'x') + u"…"_s,
       u"写好了，201 个字在剪贴板里，用户可以粘贴了。"_s, {pairAtCut}},
      {"blank", " \n ", u"要把空字符串写进你的剪贴板（等于清空）。"_s, u"要写的内容是空的，没写。"_s, {}},
      {"a number", 12, u"要把一段内容写进你的剪贴板（覆盖你现在复制的东西）。"_s, u"要写的内容是空的，没写。"_s, {}},
      {"absent", nullptr, u"要把一段内容写进你的剪贴板（覆盖你现在复制的东西）。"_s, u"要写的内容是空的，没写。"_s, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // One bench serves all cases, so earlier writes and questions would otherwise be counted
    // again.
    bench.host->clearCalls();
    bench.reasons.clear();
    Json arguments = Json::object();
    if (!c.text.is_null()) arguments["text"] = c.text;
    const ToolResult result = bench.invoke(u"clipboard_write"_s, arguments);
    // Exactly one question per call, even for blank or missing text: the approval comes before the
    // tool turns down empty content.
    EXPECT_EQ(bench.reasons, QStringList{c.reason});
    EXPECT_EQ(result.content, c.result);
    EXPECT_EQ(result.ok, !c.written.isEmpty());
    EXPECT_EQ(bench.written(), c.written);
  }

  // Replaces the success set in the constructor. With no message given, the error code appears in
  // the answer instead.
  bench.host->reply(u"writeClipboard"_s, Reply::platformError(u"E_OPEN"_s));
  EXPECT_EQ(bench.invoke(u"clipboard_write"_s, {{"text", "x"}}).content, u"写剪贴板失败了：桌面模块没做成（E_OPEN）。"_s);
  // Drops the failed write just made, so the last check sees only calls from the run without a
  // clipboard.
  bench.host->clearCalls();
  EXPECT_EQ(bench.invoke(u"clipboard_write"_s, {{"text", "x"}}, false).content, u"这台设备上写不了剪贴板。"_s);
  EXPECT_TRUE(bench.host->calls().isEmpty());
}

TEST(ClipboardTools, Flags) {
  ClipboardReadTool read;
  ClipboardWriteTool write;
  EXPECT_FALSE(read.readOnly());
  EXPECT_FALSE(read.audited());
  // No reason means no question, which is why the read test finds its list of reasons empty.
  EXPECT_EQ(read.approvalReason(Json::object()), std::nullopt);
  EXPECT_FALSE(write.readOnly());
  EXPECT_TRUE(write.audited());
  // Compares the serialized text, so the order of the keys matters as well as their values.
  EXPECT_EQ(write.inputSchema().dump(),
            R"({"type":"object","properties":{"text":{"type":"string","description":"要写进去的原文。不能是空串。"}},"required":["text"]})");
}

}  // namespace
}  // namespace q7
