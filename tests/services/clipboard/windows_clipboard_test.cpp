/*
 * Drives WindowsClipboard through a fake desktop host that answers by method name and records each
 * call. A test sets a reply, awaits a read or write, then checks the result and the argument that
 * was sent. A method without a reply throws, so replies must be set before any call that should
 * succeed. The last test needs no host and checks only when ClipboardContent counts as empty.
 */
#include "core/desktop/desktop_values.h"
#include "services/clipboard/windows_clipboard.h"
#include "support/fake_desktop_host.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::FakeDesktopHost;
using test::i64;
using test::nullValue;
using Reply = FakeDesktopHost::Reply;

// Unusable parts drop out one by one: the list with a.txt and 3 keeps a.txt, and the number 42
// gives no text rather than "42". An empty string stays present as text, which differs from having
// none.
TEST(WindowsClipboard, ReadsTextAndFilePathsOfEveryShape) {
  const struct {
    const char *name;
    QVariant reply;
    ClipboardContent content;
  } cases[] = {
      {"null", nullValue(), {}},
      {"no value at all", QVariant(), {}},
      {"text only", QVariantMap{{u"text"_s, u"你好\n世界"_s}}, {u"你好\n世界"_s, {}}},
      {"files with a number among them",
       QVariantMap{{u"files"_s, QVariantList{u"C:\\a.txt"_s, i64(3)}}},
       {std::nullopt, {u"C:\\a.txt"_s}}},
      {"text that is a number", QVariantMap{{u"text"_s, i64(42)}, {u"files"_s, QVariantList{}}}, {}},
      {"files that are no list", QVariantMap{{u"text"_s, u""_s}, {u"files"_s, u"/tmp/x"_s}}, {u""_s, {}}},
      {"both",
       QVariantMap{{u"text"_s, u"x"_s}, {u"files"_s, QVariantList{u"/home/a b.png"_s, u"/tmp/c"_s}}},
       {u"x"_s, {u"/home/a b.png"_s, u"/tmp/c"_s}}},
  };
  for (const auto &c : cases) {
    auto host = std::make_shared<FakeDesktopHost>();
    host->reply(u"readClipboard"_s, c.reply);
    WindowsClipboard clipboard(host);
    EXPECT_EQ(test::await(clipboard.read()), c.content) << c.name;
    EXPECT_TRUE(desktop_value::isNull(host->calls().last().argument)) << c.name;
  }
}

// The second read must fail like the first, and all three failed calls still reach the host.
TEST(WindowsClipboard, ErrorsReachTheCallerEveryTime) {
  auto host = std::make_shared<FakeDesktopHost>();
  WindowsClipboard clipboard(host);
  EXPECT_THROW(test::await(clipboard.read()), ChannelNotImplementedError);
  EXPECT_THROW(test::await(clipboard.read()), ChannelNotImplementedError);
  EXPECT_THROW(test::await(clipboard.writeText(u"x"_s)), ChannelNotImplementedError);
  EXPECT_EQ(host->calls().size(), 3);

  host->reply(u"readClipboard"_s, Reply::platformError(u"E_CLIP"_s, u"剪贴板被别的程序占着。"_s));
  try {
    test::await(clipboard.read());
    // Without this line a read that returned normally would pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const ChannelPlatformError &e) {
    EXPECT_EQ(e.code(), u"E_CLIP"_s);
    EXPECT_EQ(e.message(), u"剪贴板被别的程序占着。"_s);
  }
  // A list is an error, while null and a missing value read as empty content.
  host->reply(u"readClipboard"_s, QVariantList{u"text"_s});
  EXPECT_THROW(test::await(clipboard.read()), DesktopReplyError);
}

TEST(WindowsClipboard, WritesPlainTextWhateverTheReply) {
  auto host = std::make_shared<FakeDesktopHost>();
  WindowsClipboard clipboard(host);
  for (const QVariant &reply : {nullValue(), QVariant(false), QVariant(u"ok"_s)}) {
    host->reply(u"writeClipboard"_s, reply);
    test::await(clipboard.writeText(u"第一行\r\n第二行"_s));
  }
  EXPECT_EQ(host->calls().size(), 3);
  EXPECT_EQ(host->calls().last().argument.toMap(), (QVariantMap{{u"text"_s, u"第一行\r\n第二行"_s}}));
}

TEST(ClipboardContent, IsEmptyOnlyWithBlankTextAndNoFiles) {
  EXPECT_TRUE((ClipboardContent{}).isEmpty());
  // U+3000, the full-width space, counts as blank too.
  EXPECT_TRUE((ClipboardContent{u" \n\t\u3000"_s, {}}).isEmpty());
  EXPECT_FALSE((ClipboardContent{u" x "_s, {}}).isEmpty());
  EXPECT_FALSE((ClipboardContent{std::nullopt, {u"/tmp/a"_s}}).isEmpty());
  EXPECT_FALSE((ClipboardContent{u""_s, {u"/tmp/a"_s}}).isEmpty());
}

}  // namespace
}  // namespace q7
