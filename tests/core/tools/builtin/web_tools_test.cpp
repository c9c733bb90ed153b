// http_fetch against the scripted server and against python's own
// http.server; get_time over a manual clock; ask_user over a recording
// question callback.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <zlib.h>

#include "core/tools/builtin/ask_user_tool.h"
#include "core/tools/builtin/get_time_tool.h"
#include "core/tools/builtin/html_text.h"
#include "core/tools/builtin/http_fetch_tool.h"
#include "core/tools/tool_registry.h"
#include "core/util/clock.h"
#include "core/util/text.h"
#include "support/outside_programs.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"
#include "support/paths.h"
#include "support/peak_memory.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace q7 {
namespace {

// A free coroutine rather than a coroutine lambda: its parameters are copied into its own frame,
// so answer and question stay valid after the callback returns. The list is passed as a bare
// pointer and has to outlive the task.
QCoro::Task<UserAnswer> answerWith(UserAnswer answer, QList<UserQuestion> *asked, UserQuestion question) {
  asked->append(question);
  co_return answer;
}

// The three tools with one context. The default constructor passes no services, so ask_user finds
// no question callback in it.
struct Session {
  Session() : Session(ToolContext::Services{}) {}
  explicit Session(ToolContext::Services services) {
    registry.registerTool(std::make_shared<HttpFetchTool>());
    registry.registerTool(std::make_shared<GetTimeTool>());
    registry.registerTool(std::make_shared<AskUserTool>(), 190s);
    context = std::make_shared<ToolContext>(std::move(services));
  }
  ToolResult invoke(const QString &name, Json arguments) {
    return test::await(registry.invoke(ToolCall{u"call_1"_s, name, std::move(arguments)}, context), 120'000).result;
  }
  // Without a value the max_chars key is left out. A given value is sent as it is, whatever its
  // type, which lets tests pass text or negative numbers.
  ToolResult fetch(const QString &url, std::optional<Json> maxChars = std::nullopt) {
    Json arguments{{"url", toStd(url)}};
    if (maxChars) arguments["max_chars"] = *maxChars;
    return invoke(u"http_fetch"_s, arguments);
  }

  ToolRegistry registry;
  std::shared_ptr<ToolContext> context;
};

using test::peakKiB;

using test::resetPeak;

// zeros bytes of zeros, gzip-compressed piece by piece.
QByteArray gzippedZeros(qint64 zeros) {
  z_stream stream{};
  // Window bits of 31 are zlib's largest window, 15, plus 16 to ask for a gzip wrapper, which the
  // Content-Encoding of the test needs.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // One block of 1 MiB is fed again and again, so even a gigabyte of input is never held in
  // memory.
  const QByteArray piece(1 << 20, '\0');
  QByteArray out;
  QByteArray buffer(1 << 16, '\0');
  // Goes on until the input is used up, including what zlib has not yet taken. When the output
  // buffer fills first, avail_in stays above zero and the next round drains it without feeding
  // more.
  for (qint64 left = zeros; left > 0 || stream.avail_in > 0;) {
    if (stream.avail_in == 0) {
      // zlib declares its input pointer as non-const but only reads from it.
      stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.constData()));
      // The last piece may be shorter than the block. For 1 GiB the division is even and gives
      // 1024 full pieces.
      stream.avail_in = static_cast<uInt>(std::min<qint64>(piece.size(), left));
      left -= stream.avail_in;
    }
    stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    deflate(&stream, Z_NO_FLUSH);
    // avail_out is the unused rest of the buffer, so the difference is what this round produced.
    out.append(buffer.constData(), buffer.size() - stream.avail_out);
  }
  int state = Z_OK;
  // Finishing may take several rounds, because zlib can hold more output than one buffer takes.
  // Stopping before Z_STREAM_END would leave the gzip stream without its end.
  while (state != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    state = deflate(&stream, Z_FINISH);
    out.append(buffer.constData(), buffer.size() - stream.avail_out);
  }
  deflateEnd(&stream);
  return out;
}

TEST(HttpFetchTool, BodiesByTypeAndStatus) {
  test::ScriptedHttpServer server;
  // The title and the navigation must vanish and the two paragraphs come out with a blank line
  // between them.
  const QByteArray page = "<html><head><title>不要</title></head><body><nav>导航</nav><p>第一段</p><p>第二段</p></body></html>";
  server.onPath("/json", test::ScriptedResponse::json(200, R"({"a": "<p>x</p>"})"));
  server.onPath("/html", test::ScriptedResponse::text(200, page, "text/html; charset=utf-8"));
  server.onPath("/sniffed", test::ScriptedResponse(200).bytes(" \n\t<!DOCTYPE HTML><p>嗅出来的</p>"));
  server.onPath("/plain", test::ScriptedResponse::text(200, "  <p>就是文字</p>  "));
  server.onPath("/missing", test::ScriptedResponse::text(404, "<html>not found</html>", "text/html"));
  server.onPath("/empty", test::ScriptedResponse(204));
  Session session;

  // HTML becomes text when the type says so or, with no type given, when the body looks like it,
  // even behind white space and with the doctype in capitals. JSON and plain text keep their tags
  // and outer blanks. A 404 fails without showing its page, while an empty 204 is a success.
  struct Case {
    QByteArray path;
    bool ok;
    QString content;
  } cases[] = {
      {"/json", true, uR"({"a": "<p>x</p>"})"_s},
      {"/html", true, u"第一段\n\n第二段"_s},
      {"/sniffed", true, u"嗅出来的"_s},
      {"/plain", true, u"  <p>就是文字</p>  "_s},
      {"/missing", false, u"HTTP 404——这个地址抓不到内容。"_s},
      {"/empty", true, QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const ToolResult result = session.fetch(server.url(QString::fromLatin1(c.path)));
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.content, c.content);
    // Data is compared for successes alone; it repeats the requested address and the real status,
    // 204 for the empty body.
    if (c.ok) EXPECT_EQ(result.data, (Json{{"url", toStd(server.url(QString::fromLatin1(c.path)))}, {"status", c.path == "/empty" ? 204 : 200}}));
  }
  // The browser-like request the fetch makes.
  EXPECT_TRUE(server.requests().front().header("User-Agent").startsWith("Mozilla/5.0"));
}

// The limit counts UTF-16 units. The emoji takes two, so that body is 11 units long: a limit of 11
// keeps it whole, while 10 would split the pair and the cut moves back to 9. A text of exactly the
// limit gets neither note nor ellipsis.
TEST(HttpFetchTool, TheCharacterLimit) {
  test::ScriptedHttpServer server;
  server.onPath("/eleven", test::ScriptedResponse::text(200, "12345678901"));
  server.onPath("/ten", test::ScriptedResponse::text(200, "1234567890"));
  server.onPath("/emoji", test::ScriptedResponse::text(200, "123456789😀"));
  // Longer than both the default of 8000 and the ceiling of 100,000, yet under 512 KB, so the note
  // about an oversized response stays out of these cases.
  server.onPath("/long", test::ScriptedResponse::text(200, QByteArray(150'000, 'x')));
  Session session;
  struct Case {
    QByteArray path;
    // null stands for leaving the argument out. Zero is a real limit and a number in text form is
    // accepted; a negative one falls back to the default, and one above the ceiling is lowered to
    // it.
    Json maxChars;
    QString content;
  } cases[] = {
      {"/eleven", 10, u"（正文已截断到 10 字）\n\n1234567890…"_s},
      {"/ten", 10, u"1234567890"_s},
      {"/eleven", "10", u"（正文已截断到 10 字）\n\n1234567890…"_s},
      {"/eleven", 0, u"（正文已截断到 0 字）\n\n…"_s},
      {"/emoji", 10, u"（正文已截断到 10 字）\n\n123456789…"_s},  // the pair stays whole
      {"/emoji", 11, u"123456789😀"_s},
      {"/eleven", -3, u"12345678901"_s},  // the default
      {"/long", nullptr, u"（正文已截断到 8000 字）\n\n"_s + QString(8000, u'x') + u"…"_s},
      {"/long", 1'000'000, u"（正文已截断到 100000 字）\n\n"_s + QString(100'000, u'x') + u"…"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.toStdString() + " " + c.maxChars.dump());
    const ToolResult result =
        session.fetch(server.url(QString::fromLatin1(c.path)), c.maxChars.is_null() ? std::nullopt : std::optional(c.maxChars));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.content, c.content);
  }
}

TEST(HttpFetchTool, LegacyEncodingsAndLargeBodiesCarryNotes) {
  test::ScriptedHttpServer server;
  QStringEncoder gbk("GBK");
  // Whether Qt can encode GBK depends on how it was built; without the codec the page below would
  // not be the bytes this test needs.
  ASSERT_TRUE(gbk.isValid());
  const QByteArray gbkPage = gbk.encode(u"<html><body><p>这是一个中文网页，编码是国标。</p></body></html>"_s);
  server.onPath("/gbk", test::ScriptedResponse::text(200, gbkPage, "text/html; charset=gbk"));
  // 2 MiB, four times what the fetch keeps.
  server.onPath("/big", test::ScriptedResponse::text(200, QByteArray(2 * 1024 * 1024, 'y')));
  Session session;

  const ToolResult garbled = session.fetch(server.url(u"/gbk"_s));
  EXPECT_TRUE(garbled.ok);
  EXPECT_TRUE(garbled.content.startsWith(
      u"注意：这个页面不是 UTF-8 编码（多半是 GBK），下面内容可能乱码。建议改用 browser_open 打开它。\n\n"_s))
      << garbled.content.toStdString();
  // The bytes are read as UTF-8 although the header names the charset, so replacement characters
  // have to appear. That is what the note warns about.
  EXPECT_TRUE(garbled.content.contains(QChar(0xFFFD)));

  const ToolResult big = session.fetch(server.url(u"/big"_s), 20);
  EXPECT_TRUE(big.ok);
  // Both notes appear, the size of the response first and the character limit second, ahead of a
  // single blank line.
  EXPECT_EQ(big.content, u"（响应过大，只取了前 512KB）\n（正文已截断到 20 字）\n\n"_s + QString(20, u'y') + u"…"_s);
}

TEST(HttpFetchTool, ACompressionBombStopsWithoutGrowing) {
  // One GiB of zeros, about a megabyte on the wire.
  const QByteArray bomb = gzippedZeros(qint64{1} << 30);
  // Makes sure the compressed body is small, so any large growth measured below comes from
  // unpacking it.
  ASSERT_LT(bomb.size(), 2 * 1024 * 1024);
  test::ScriptedHttpServer server;
  server.onPath("/bomb", test::ScriptedResponse(200)
                             .header("Content-Type", "text/html")
                             .header("Content-Encoding", "gzip")
                             .bytes(bomb)
                             .framing(test::Framing::contentLength));
  Session session;
  // Reset after the bomb is built, so the memory spent on compressing it does not count against
  // the fetch.
  resetPeak();
  const qint64 before = peakKiB();
  const ToolResult result = session.fetch(server.url(u"/bomb"_s));
  // Either Qt's own check fails the reply, or the fetch stops at its cap
  // long before: never the whole gigabyte.
  EXPECT_TRUE(!result.ok || result.content.startsWith(u"（响应过大，只取了前 512KB）\n（正文已截断到 8000 字）\n\n"_s))
      << result.content.left(200).toStdString();
  // Holds for either outcome: 8000 characters and two short notes fit, and an error message has to
  // be short as well.
  EXPECT_LT(result.content.size(), 9'000);
  // The figures are in KiB, so the bound is 256 MiB, a quarter of the unpacked body.
  EXPECT_LT(peakKiB() - before, 256 * 1024) << "peak grew by " << peakKiB() - before << " KiB";
}

// Covers both ways to a local file, asked for directly and reached through a redirect from a web
// address.
TEST(HttpFetchTool, OnlyTheWebIsFetched) {
  test::ScriptedHttpServer server;
  server.onPath("/to-file", test::ScriptedResponse::redirect(302, "file:///etc/passwd"));
  server.onPath("/hop", test::ScriptedResponse::redirect(301, "/landing"));
  server.onPath("/landing", test::ScriptedResponse::text(200, "到了"));
  Session session;

  const ToolResult file = session.fetch(u"file:///etc/passwd"_s);
  EXPECT_FALSE(file.ok);
  EXPECT_EQ(file.content, u"没做成：只支持 http/https，收到的是 file"_s);
  const ToolResult redirected = session.fetch(server.url(u"/to-file"_s));
  // How the redirect ends is left open. What counts is that no text of the file comes back;
  // "root:" is how an entry of that file begins.
  EXPECT_FALSE(redirected.ok && redirected.content.contains(u"root:"_s)) << redirected.content.toStdString();
  EXPECT_FALSE(redirected.content.contains(u"root:"_s));
  // The Location header holds just a path, which has to be resolved against the address that sent
  // it.
  EXPECT_EQ(session.fetch(server.url(u"/hop"_s)).content, u"到了"_s);
  EXPECT_EQ(session.invoke(u"http_fetch"_s, Json{{"url", " "}}).content, u"参数错误：缺少必填参数 `url`"_s);
}

// python3 -m http.server over the page fixtures: a server we did not write.
class PythonHttpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server.setWorkingDirectory(test::fixturePath(u"html"_s));
    // Port 0 lets the system choose a free one, so parallel runs do not collide. The -u switch
    // turns off Python's output buffering; without it the line with the port could stay unseen in
    // the pipe.
    server.start(test::outsideProgram(u"/usr/bin/python3"_s), {u"-u"_s, u"-m"_s, u"http.server"_s, u"--bind"_s, u"127.0.0.1"_s, u"0"_s});
    ASSERT_TRUE(server.waitForStarted(10'000));
    const QRegularExpression portLine(u"port (\\d+)"_s);
    QString seen;
    ASSERT_TRUE(test::pumpUntil([&] {
      // Output can arrive in pieces, so it is collected and the whole text is searched each time.
      // It also serves as the failure message.
      seen += QString::fromUtf8(server.readAllStandardOutput());
      const auto match = portLine.match(seen);
      if (match.hasMatch()) base = u"http://127.0.0.1:"_s + match.captured(1);
      return !base.isEmpty();
    })) << seen.toStdString();
  }
  // Waits after the kill, so the process has ended before its QProcess object is destroyed.
  void TearDown() override {
    server.kill();
    server.waitForFinished(5'000);
  }

  QProcess server;
  QString base;
};

TEST_F(PythonHttpServer, PagesListingsAndMissingFiles) {
  Session session;
  const QString name = u"removed-and-blocks.html"_s;
  QFile page(test::fixturePath(u"html/"_s + name));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  // The expected text comes from the same converter the tool is compared with, so this checks the
  // transfer and decoding and not the conversion. The limit of 100,000 keeps truncation out of it.
  const QString expected = htmlToText(QString::fromUtf8(page.readAll()));
  const ToolResult fetched = session.fetch(base + u"/"_s + name, 100'000);
  EXPECT_TRUE(fetched.ok);
  EXPECT_EQ(fetched.content, expected);
  // Checked separately, because the comparison above would also hold if the converter kept the
  // footer.
  EXPECT_FALSE(fetched.content.contains(u"页脚"_s));

  // A script is not HTML, so its source must come back unconverted from the first line on.
  const ToolResult script = session.fetch(base + u"/html_to_text.py"_s, 100'000);
  EXPECT_TRUE(script.ok);
  EXPECT_TRUE(script.content.startsWith(u"#!/usr/bin/env python3"_s)) << script.content.left(80).toStdString();

  const ToolResult listing = session.fetch(base + u"/"_s);
  EXPECT_TRUE(listing.ok);
  EXPECT_TRUE(listing.content.startsWith(u"Directory listing for /"_s)) << listing.content.left(80).toStdString();
  EXPECT_TRUE(listing.content.contains(name));

  // The address holds characters outside ASCII, so it has to be encoded on the way; the server
  // must still answer with a plain 404.
  const ToolResult missing = session.fetch(base + u"/没有这页.html"_s);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.content, u"HTTP 404——这个地址抓不到内容。"_s);
}

// 9 March 2026 is a Monday, so seven days in a row meet each weekday once. With i = 3 the clock
// shows 12 March 23:56, a Thursday.
TEST(GetTimeTool, EveryWeekdayInChinese) {
  const QString days[] = {u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s, u"日"_s};
  for (int i = 0; i < 7; ++i) {
    // The first day uses 08:05 to show that hours and minutes are padded to two digits while month
    // and day are not. The others sit just before midnight, where a wrong zone would change the
    // date.
    const QDateTime local(QDate(2026, 3, 9 + i), QTime(i == 0 ? 8 : 23, i == 0 ? 5 : 59 - i), Qt::LocalTime);
    ManualClock clock(local.toMSecsSinceEpoch() * 1000);
    // GetTimeTool is built without a clock, so the manual one has to be in place before the call.
    ScopedClock scoped(clock);
    Session session;
    const ToolResult result = session.invoke(u"get_time"_s, Json::object());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.data, std::nullopt);
    const QString minute = i == 0 ? u"08:05"_s : u"23:%1"_s.arg(59 - i);
    EXPECT_EQ(result.content, u"2026年3月%1日 星期%2 %3"_s.arg(9 + i).arg(days[i], minute));
  }
  // Midnight on New Year's Day prints as 00:00 of the new day.
  EXPECT_EQ(GetTimeTool::format(QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::LocalTime)), u"2027年1月1日 星期五 00:00"_s);
}

TEST(AskUserTool, QuestionsAndAnswers) {
  UserAnswer chose;
  chose.selected = {u"方案甲"_s, u"方案乙"_s};
  UserAnswer dismissed;
  dismissed.dismissed = true;
  // Labels and descriptions are trimmed, and a description that is blank afterwards counts as
  // absent.
  const Json two = Json::array({Json{{"label", " 方案甲 "}, {"description", "  "}}, Json{{"label", "方案乙"}, {"description", " 更快 "}}});

  struct Case {
    QString name;
    Json arguments;
    UserAnswer answer;
    bool ok;
    QString content;
    // What the user should have been shown; nullopt means the callback must not run. The limit of
    // four counts raw entries, so five are refused although two have labels. Within it, entries
    // without a usable label are dropped: of the text, "A", the blank and 7, the options "A" and
    // "7" remain. multi_select needs a real boolean, so the text "true" stays off.
    std::optional<UserQuestion> asked;
  } cases[] = {
      {u"two options"_s, {{"question", " 用哪个？ "}, {"options", two}}, chose, true, u"用户选了：方案甲、方案乙"_s,
       UserQuestion{u"用哪个？"_s, {{u"方案甲"_s, std::nullopt}, {u"方案乙"_s, u"更快"_s}}, false}},
      {u"dismissed"_s, {{"question", "q"}, {"options", two}, {"multi_select", true}}, dismissed, false,
       dismissed.toModelText(), UserQuestion{u"q"_s, {{u"方案甲"_s, std::nullopt}, {u"方案乙"_s, u"更快"_s}}, true}},
      {u"multi_select as text"_s, {{"question", "q"}, {"options", two}, {"multi_select", "true"}}, chose, true,
       u"用户选了：方案甲、方案乙"_s, UserQuestion{u"q"_s, {{u"方案甲"_s, std::nullopt}, {u"方案乙"_s, u"更快"_s}}, false}},
      {u"four entries, two usable"_s,
       {{"question", "q"},
        {"options", Json::array({"文字", Json{{"label", "A"}}, Json{{"label", " "}}, Json{{"label", 7}}})}},
       chose, true, u"用户选了：方案甲、方案乙"_s, UserQuestion{u"q"_s, {{u"A"_s, std::nullopt}, {u"7"_s, std::nullopt}}, false}},
      {u"one option"_s, {{"question", "q"}, {"options", Json::array({Json{{"label", "A"}}})}}, chose, false,
       u"至少给两个选项。只有一个方案的时候，直接说方案，别问。"_s, std::nullopt},
      {u"options not a list"_s, {{"question", "q"}, {"options", "A,B"}}, chose, false,
       u"至少给两个选项。只有一个方案的时候，直接说方案，别问。"_s, std::nullopt},
      {u"five, two labelled"_s,
       {{"question", "q"}, {"options", Json::array({Json{{"label", "A"}}, Json{{"label", "B"}}, 1, 2, 3})}}, chose,
       false, u"选项最多 4 个。挑最重要的几个，剩下的写进正文。"_s, std::nullopt},
      {u"one labelled"_s, {{"question", "q"}, {"options", Json::array({Json{{"label", "A"}}, Json{{"description", "B"}}})}},
       chose, false, u"至少要两个带 `label` 的选项。"_s, std::nullopt},
      {u"no question"_s, {{"options", two}}, chose, false, u"参数错误：缺少必填参数 `question`"_s, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    QList<UserQuestion> asked;
    ToolContext::Services services;
    // The answer is copied into the callback, while the list is captured by reference and so has
    // to outlive the session.
    services.askQuestion = [&asked, answer = c.answer](UserQuestion question) {
      return answerWith(answer, &asked, std::move(question));
    };
    Session session(std::move(services));
    const ToolResult result = session.invoke(u"ask_user"_s, c.arguments);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.content, c.content);
    // Also guards the access to asked[0] below: an unexpected number of questions ends the test
    // here.
    ASSERT_EQ(asked.size(), c.asked ? 1 : 0);
    if (!c.asked) continue;
    EXPECT_EQ(asked[0].question, c.asked->question);
    EXPECT_EQ(asked[0].multiSelect, c.asked->multiSelect);
    // Stops on a different length, since the loop indexes both lists together.
    ASSERT_EQ(asked[0].options.size(), c.asked->options.size());
    for (qsizetype i = 0; i < asked[0].options.size(); ++i) {
      EXPECT_EQ(asked[0].options[i].label, c.asked->options[i].label);
      EXPECT_EQ(asked[0].options[i].description, c.asked->options[i].description);
    }
  }

  // A sub-agent's context has nobody to ask, whatever the arguments.
  Session forked;
  // The arguments are empty on purpose: the missing callback has to be reported before the missing
  // question.
  EXPECT_EQ(forked.invoke(u"ask_user"_s, Json::object()).content,
            u"这个环境没有能问用户的界面（比如子代理里），所以这个问题没问出去。把你要问的写进正文里问用户，别自己去猜一个答案。"_s);

  const Json schema = AskUserTool().inputSchema();
  Json keys = Json::array();
  for (const auto &[key, value] : schema["properties"]["options"].items()) keys.push_back(key);
  // The order is compared as well, and it is not alphabetical, so the schema has to keep its keys
  // in the order they were written.
  EXPECT_EQ(keys, Json::array({"type", "minItems", "maxItems", "description", "items"}));
  EXPECT_EQ(schema["required"], Json::array({"question", "options"}));
}

}  // namespace
}  // namespace q7
