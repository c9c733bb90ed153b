/*
 * Feeds hand-written event streams to ChatStreamParser and compares the chunks, or the exception,
 * that come out. Bytes go in through feed, in pieces of any size, and each call returns the chunks
 * completed so far; finish then reads an unterminated last line and closes the stream. The parser
 * carries state between calls, such as a partial line and the last finish reason, so each case
 * starts with a new one. Malformed JSON is skipped, whereas an error event, a payload of the wrong
 * shape, bad UTF-8, too deep nesting and an overlong line throw.
 */
#include "core/llm/chat_stream_parser.h"

#include <gtest/gtest.h>

#include "core/llm/llm_exception.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// The chunks of finish go behind those of feed. After a [DONE] line finish adds nothing, so a
// stream yields a single DoneChunk either way.
std::vector<LlmChunk> parseAll(const QByteArray &stream) {
  ChatStreamParser parser;
  std::vector<LlmChunk> chunks = parser.feed(stream);
  for (LlmChunk &chunk : parser.finish()) chunks.push_back(std::move(chunk));
  return chunks;
}

const QByteArray kStream =
    "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"想一想\"}}]}\r\n\r\n"
    ": keep-alive comment\n"
    "data:{\"choices\":[{\"delta\":{\"content\":\"你好，\"}}]}\r\r"
    "  data:  {\"choices\":[{\"delta\":{\"content\":\"世界😀\"},\"finish_reason\":null}]}  \n\n"
    "event: ignored\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_a\",\"function\":{\"name\":\"read\",\"arguments\":\"{\\\"p\\\"\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\":1}\"}},{\"index\":1.9,\"type\":\"function\"}]},\"finish_reason\":\"tool_calls\"}]}\n\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":5.7,\"prompt_tokens_details\":{\"cached_tokens\":4}}}\n\n"
    "data: [DONE]\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"after done\"}}]}\n\n";

// Pieces of a tool call's arguments come out unjoined, tied together by their index, and fields a
// piece lacks are nullopt. The finish reason arrives before the usage but is held back until
// [DONE], so DoneChunk stays last.
const std::vector<LlmChunk> kExpected = {
    ReasoningChunk{u"想一想"_s},
    TextChunk{u"你好，"_s},
    TextChunk{u"世界😀"_s},
    ToolCallChunk{0, u"call_a"_s, u"read"_s, u"{\"p\""_s},
    ToolCallChunk{0, std::nullopt, std::nullopt, u":1}"_s},
    ToolCallChunk{1, std::nullopt, std::nullopt, std::nullopt},
    UsageChunk{10, 5, 4},
    DoneChunk{u"tool_calls"_s},
};

TEST(ChatStreamParser, ReadsTheSameChunksWhereverTheBytesAreCut) {
  EXPECT_EQ(parseAll(kStream), kExpected);
  // Cuts inside "data:", inside CRLF and inside every multi-byte character.
  for (qsizetype cut = 1; cut < kStream.size(); ++cut) {
    ChatStreamParser parser;
    // The first part may end in the middle of a character, so the parser has to keep raw bytes
    // until the line is complete.
    std::vector<LlmChunk> chunks = parser.feed(kStream.left(cut));
    for (LlmChunk &chunk : parser.feed(kStream.mid(cut))) chunks.push_back(std::move(chunk));
    // No finish call is needed here: the [DONE] line alone ends the stream. ASSERT stops at the
    // first bad cut, since one fault would otherwise be reported for hundreds of positions.
    ASSERT_TRUE(parser.done()) << cut;
    ASSERT_EQ(chunks, kExpected) << "cut at " << cut;
  }
}

TEST(ChatStreamParser, EndsWithTheLastFinishReasonOrIncompleteWithoutDone) {
  struct Case {
    const char *name;
    QByteArray stream;
    std::vector<LlmChunk> expected;
  };
  // Three endings are told apart: a reason seen earlier is passed on even without [DONE], [DONE]
  // without a reason gives nullopt, and a stream that stops with neither gives "incomplete".
  const std::vector<Case> cases = {
      {"no finish reason", "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\n",
       {TextChunk{u"hi"_s}, DoneChunk{u"incomplete"_s}}},
      {"last reason kept", "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n",
       {DoneChunk{u"tool_calls"_s}}},
      {"unterminated last line", "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"},\"finish_reason\":\"stop\"}]}",
       {TextChunk{u"tail"_s}, DoneChunk{u"stop"_s}}},
      {"done without blank", "data:[DONE]", {DoneChunk{std::nullopt}}},
      {"empty stream", "", {DoneChunk{u"incomplete"_s}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseAll(c.stream), c.expected);
  }
}

TEST(ChatStreamParser, ReadsDeltasAsTheServicesWriteThem) {
  struct Case {
    const char *name;
    QByteArray payload;
    std::vector<LlmChunk> expected;
  };
  // Just the first choice is read, so the "x" in a second one yields nothing. An empty
  // reasoning_content still counts as text and blocks the fallback to reasoning, while null does
  // not. Numbers written as strings count as 0: prompt_tokens "7" becomes 0 and index "2" becomes
  // 0. For cached tokens prompt_cache_hit_tokens wins, so 3.9 gives 3 and not 12.
  const std::vector<Case> cases = {
      {"reasoning field", R"({"choices":[{"delta":{"reasoning":"r"}}]})", {ReasoningChunk{u"r"_s}}},
      {"empty reasoning_content does not fall back",
       R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"r"}}]})", {}},
      {"non-text reasoning_content falls back",
       R"({"choices":[{"delta":{"reasoning_content":null,"reasoning":"r"}}]})", {ReasoningChunk{u"r"_s}}},
      {"reasoning before content", R"({"choices":[{"delta":{"content":"c","reasoning_content":"r"}}]})",
       {ReasoningChunk{u"r"_s}, TextChunk{u"c"_s}}},
      {"null and empty content", R"({"choices":[{"delta":{"content":null}},{"delta":{"content":"x"}}]})", {}},
      {"usage first, cache hits preferred",
       R"({"usage":{"prompt_tokens":"7","prompt_cache_hit_tokens":3.9,"prompt_tokens_details":{"cached_tokens":12}},"choices":[{"delta":{"content":"c"}}]})",
       {UsageChunk{0, 0, 3}, TextChunk{u"c"_s}}},
      {"usage without details", R"({"usage":{"prompt_tokens":1,"completion_tokens":2}})", {UsageChunk{1, 2, 0}}},
      {"usage not an object", R"({"usage":5})", {}},
      {"choice not an object", R"({"choices":["x"]})", {}},
      {"delta not an object", R"({"choices":[{"delta":"x"}]})", {}},
      {"tool call with function not an object and a bad element",
       R"({"choices":[{"delta":{"tool_calls":[3,{"index":"2","id":null,"function":"f"}]}}]})",
       {ToolCallChunk{0, std::nullopt, std::nullopt, std::nullopt}}},
      {"not JSON is skipped", "{not json", {}},
      {"null error is no error", R"({"error":null,"choices":[{"delta":{"content":"ok"}}]})", {TextChunk{u"ok"_s}}},
      // Most of every line is members the parser does not read: parsed past
      // whatever their shape, yet still JSON.
      {"the services' own members around the choices",
       R"({"id":"c1","object":"chat.completion.chunk","created":1718000000,"model":"m","system_fingerprint":null,)"
       R"("choices":[{"index":0,"delta":{"content":"好"},"logprobs":{"content":[{"token":"好","top":[[1,2],{}]}]},)"
       R"("finish_reason":null}],"extra":{"choices":[{"delta":{"content":"nested, not read"}}]}})",
       {TextChunk{u"好"_s}}},
      {"a member named twice keeps its last value",
       R"({"choices":[{"delta":{"content":"first"}}],"choices":[{"delta":{"content":"last"}}]})",
       {TextChunk{u"last"_s}}},
      {"a key inside a choice named like a top-level one",
       R"({"choices":[{"delta":{"content":"c","usage":1,"error":"x"},"model":"m"}],"model":{"error":"no"}})",
       {TextChunk{u"c"_s}}},
      {"broken JSON inside an unread member skips the line",
       R"({"model":{"a":[1,}]},"choices":[{"delta":{"content":"c"}}]})", {}},
      {"a number too large inside an unread member skips the line",
       R"({"created":1e400,"choices":[{"delta":{"content":"c"}}]})", {}},
      {"trailing bytes after the object skip the line", R"({"choices":[{"delta":{"content":"c"}}]} x)", {}},
      {"unread members only", R"({"id":"c1","created":[{"a":{"b":[]}}],"object":"x"})", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChatStreamParser parser;
    // finish is not called, so the expected lists hold no DoneChunk. The newline is what makes the
    // parser read the line at once.
    EXPECT_EQ(parser.feed("data: " + c.payload + "\n"), c.expected);
  }
}

// The line is trimmed of the Unicode blanks too, before and after "data:".
TEST(ChatStreamParser, LinesAreTrimmedOfEveryBlank) {
  ChatStreamParser parser;
  // The literal is split before "data:" because a hex escape takes in all hex digits that follow,
  // and "d" and "a" would be read as part of \xA0.
  EXPECT_EQ(parser.feed("\xE3\x80\x80\xC2\xA0" "data:\xE2\x80\x83{\"choices\":[{\"delta\":{\"content\":\"c\"}}]}"
                        "\xEF\xBB\xBF\xC2\x85\n"
                        "data:\xE3\x80\x80[DONE]\xE2\x80\xA8\n"),
            (std::vector<LlmChunk>{TextChunk{u"c"_s}, DoneChunk{std::nullopt}}));
}

TEST(ChatStreamParser, AnErrorEventFailsWithItsMessage) {
  struct Case {
    QByteArray payload;
    QString message;
  };
  // The detail is the error's message if it has one, the error itself if it is plain text, and
  // otherwise the error object as compact JSON.
  const std::vector<Case> cases = {
      {R"({"error":{"message":"额度用完了","code":429}})", u"模型服务回答到一半报错了（额度用完了）"_s},
      {R"({"error":"plain text"})", u"模型服务回答到一半报错了（plain text）"_s},
      {R"({"error":{"code":500}})", uR"(模型服务回答到一半报错了（{"code":500}）)"_s},
  };
  for (const Case &c : cases) {
    ChatStreamParser parser;
    try {
      // The text before the error is fed in the same call, so the exception takes the place of a
      // chunk that was already read.
      parser.feed("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\ndata: " + c.payload + "\n\n");
      ADD_FAILURE() << "no error for " << c.payload.toStdString();
    } catch (const LlmException &error) {
      EXPECT_EQ(error.message(), c.message);
      // The error came inside the stream and not as an HTTP reply, so there is no status or body
      // to report, not even for the payload with code 429.
      EXPECT_FALSE(error.statusCode().has_value());
      EXPECT_FALSE(error.body().has_value());
    }
  }
}

TEST(ChatStreamParser, BrokenPayloadsAreProtocolErrorsNotServiceErrors) {
  // Unlike "{not json", which is skipped, the first four are valid JSON of the wrong shape: a top
  // level that is no object, an id that is a number, arguments that are an object. The last holds
  // a byte that UTF-8 does not allow.
  const std::vector<QByteArray> broken = {
      "data: [1,2]\n",
      "data: \"text\"\n",
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":5}]}}]}\n",
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"arguments\":{}}}]}}]}\n",
      "data: {\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}\n",
  };
  for (const QByteArray &line : broken) {
    ChatStreamParser parser;
    EXPECT_THROW(parser.feed(line), LlmProtocolError) << line.toStdString();
  }
}

// The user reads these after "请求模型时出错：".
TEST(ChatStreamParser, ProtocolErrorsSaySoInWords) {
  // Returns an empty string when nothing is thrown, so a comparison with QString() means that the
  // bytes were accepted. finish is inside the try because a line without a newline may be judged
  // there.
  const auto messageOf = [](qsizetype cap, const QByteArray &bytes) {
    ChatStreamParser parser(cap);
    try {
      parser.feed(bytes);
      parser.finish();
    } catch (const LlmProtocolError &error) {
      return error.message();
    }
    return QString();
  };
  // 100,000 levels take 600,001 bytes, which stays below the cap of 1 << 20 used with them, so the
  // depth and not the line length decides.
  const QByteArray levels = QByteArray("{\"k\":").repeated(100'000) + "1" + QByteArray("}").repeated(100'000);
  EXPECT_EQ(messageOf(ChatStreamParser::kMaxLineBytes, QByteArray(ChatStreamParser::kMaxLineBytes + 1, 'x')),
            u"模型服务发来的一行数据超过 16 MB，读不了。"_s);
  EXPECT_EQ(messageOf(1000, QByteArray(1001, 'x')), u"模型服务发来的一行数据超过 1000 字节，读不了。"_s);
  // The bad byte sits in a member that is not read, which shows that the encoding is checked for
  // the whole line.
  EXPECT_EQ(messageOf(1 << 20, "data: {\"x\":\"\xc3\"}\n"), u"模型服务发来的数据不是合法的 UTF-8 文字，读不了。"_s);
  EXPECT_EQ(messageOf(1 << 20, "data: {\"error\":" + levels + "}\n"),
            u"模型服务发来的一段数据嵌套超过 256 层，读不了。"_s);
  // Members nobody reads may nest as deep as they like: they are passed over.
  EXPECT_EQ(messageOf(1 << 20, "data: {\"logprobs\":" + levels + "}\n"), QString());

  // The line's own object counts: a member read may hold 255 levels more.
  const auto nested = [](int depth) {
    // Wraps depth - 1 objects around an empty one, so the result is exactly depth levels deep.
    // With the line's own object, 255 makes 256 and passes, while 256 makes 257 and is refused.
    return QByteArray("{\"k\":").repeated(depth - 1) + "{}" + QByteArray("}").repeated(depth - 1);
  };
  const QString tooDeep = u"模型服务发来的一段数据嵌套超过 256 层，读不了。"_s;
  EXPECT_EQ(messageOf(1 << 20, "data: {\"usage\":" + nested(255) + "}\n"), QString());
  EXPECT_EQ(messageOf(1 << 20, "data: {\"usage\":" + nested(256) + "}\n"), tooDeep);
}

// A service that never ends its line: the parser fails at the cap, after
// handing out the lines before, whether the long line ends later or never.
TEST(ChatStreamParser, ALineBeyondTheCapIsAProtocolError) {
  const QByteArray good = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n";
  ChatStreamParser parser(good.size());
  // The good line is 46 bytes long, and so is the cap; the second line has 6 + 46 = 52 bytes and
  // no end. This call still returns the good line and leaves the failure to the next call.
  EXPECT_EQ(parser.lines(good + "data: " + QByteArray(good.size(), 'x')).size(), 1);
  // The failure lasts: further input throws, and so does finish after it.
  EXPECT_THROW(parser.lines("more"), LlmProtocolError);
  EXPECT_THROW(parser.finish(), LlmProtocolError);

  ChatStreamParser endless(1024);
  EXPECT_EQ(endless.feed(good), (std::vector<LlmChunk>{TextChunk{u"a"_s}}));
  // The pieces add up to 10,000 bytes without a newline and pass the cap of 1024 with the
  // eleventh, so the parser must give up while the line is still open.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) endless.feed(QByteArray(100, 'x'));
      },
      LlmProtocolError);
}

}  // namespace
}  // namespace q7
