/*
 * Covers the plain functions and records between a browser page and the model. Raw script results
 * are decoded and checked for their status, page snapshots become node lists and then bounded
 * text, and ids, addresses and exceptions are mapped to values or sentences. Most tests are tables
 * of input and expected output, so a new case is usually one more row.
 */
#include "core/browser/browser_model.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/browser/browser_exception.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Gives the message of a BrowserException. Another exception type escapes and fails the test, and
// an action that does not throw returns the marker text.
QString failureOf(const std::function<void()> &action) {
  try {
    action();
  } catch (const BrowserException &e) {
    return e.message();
  }
  return u"(no failure)"_s;
}

// A browser may hand back a script's object as text, as a JSON string holding that text, or in
// single quotes. Each form decodes to the same object, while valid JSON of another kind, such as
// 42 or [1,2], gives nothing.
TEST(DecodeScriptPayload, ObjectsOnlyHoweverTheyWereWrapped) {
  const Json object = Json{{"status", "ok"}, {"n", 2}};
  const struct {
    QString raw;
    std::optional<Json> expected;
  } cases[] = {
      {uR"({"status":"ok","n":2})"_s, object},
      {u"  \n{\"status\":\"ok\",\"n\":2}\t"_s, object},
      {uR"("{\"status\":\"ok\",\"n\":2}")"_s, object},  // encoded twice
      {uR"('{"status":"ok","n":2}')"_s, object},        // wrapped in single quotes
      {u"42"_s, std::nullopt},
      {u"[1,2]"_s, std::nullopt},
      {u"\"just text\""_s, std::nullopt},
      {u"'{oops}'"_s, std::nullopt},
      {u"'{\"a\":1}\""_s, std::nullopt},  // quotes that do not match
      {u"'"_s, std::nullopt},
      {u"   "_s, std::nullopt},
      {QString(), std::nullopt},
      // A page string cut inside an emoji: the lone half reads as U+FFFD
      // instead of spoiling the whole result.
      {uR"({"name":"ab\ud83d","pair":"\ud83d\ude00","low":"\ude00x","esc":"\\ud83d"})"_s,
       Json{{"name", "ab\xEF\xBF\xBD"}, {"pair", "\xF0\x9F\x98\x80"}, {"low", "\xEF\xBF\xBDx"}, {"esc", "\\ud83d"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.raw.toStdString());
    EXPECT_EQ(decodeScriptPayload(c.raw), c.expected);
  }
}

TEST(EnsureBrowserScriptOk, StatusDecidesTheMessage) {
  // This prefix is followed by the raw result exactly as it came, including the spaces around "
  // not json ". An unknown status counts as unreadable, just like a missing one.
  const QString garbled = u"页面上没做成，它返回了看不懂的东西："_s;
  const struct {
    QString raw;
    QString failure;  // empty: passes
  } cases[] = {
      {uR"({"status":"ok"})"_s, {}},
      {uR"("{\"status\":\"ok\"}")"_s, {}},
      {uR"({"status":"stale"})"_s, u"这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。"_s},
      {uR"({"status":"error"})"_s, u"页面上没做成：原因不明"_s},
      {uR"({"status":"error","message":"元素不可见"})"_s, u"页面上没做成：元素不可见"_s},
      {uR"({"status":"error","message":404})"_s, u"页面上没做成：404"_s},
      {uR"({"status":"maybe"})"_s, garbled + uR"({"status":"maybe"})"_s},
      {uR"({"nostatus":1})"_s, garbled + uR"({"nostatus":1})"_s},
      {u" not json "_s, garbled + u" not json "_s},
      {QString(), garbled},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.raw.toStdString());
    // An empty failure marks the rows that must pass, with the status ok either plain or encoded
    // twice.
    if (c.failure.isEmpty()) {
      EXPECT_NO_THROW(ensureBrowserScriptOk(c.raw));
    } else {
      EXPECT_EQ(failureOf([&] { ensureBrowserScriptOk(c.raw); }), c.failure);
    }
  }
}

TEST(ParseBrowserRef, DecimalIntegersOnly) {
  EXPECT_EQ(parseBrowserRef(u" 12 "_s), 12);
  EXPECT_EQ(parseBrowserRef(u"0"_s), 0);
  EXPECT_EQ(parseBrowserRef(u"-1"_s), -1);  // the page refuses it, not we
  // The whole text has to be a number: brackets, a hash sign, a hex prefix or a fraction are
  // refused. The twenty digit row overflows even 64 bits and must be refused rather than wrapped.
  for (const QString &bad : {u"[12]"_s, u"#12"_s, u"twelve"_s, u""_s, u"0x10"_s, u"1.5"_s, u"-"_s,
                             u"99999999999999999999"_s}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_EQ(failureOf([&] { parseBrowserRef(bad); }),
              u'"' + bad + u"\" 不是一个编号。编号是 browser_snapshot 里方括号里的数字，比如 3。"_s);
  }
}

TEST(BrowserSnapshot, NodesFromTheProgramResult) {
  // Of the seven entries four survive: those without a ref, with a null ref or not being objects
  // are skipped. A missing role becomes "element", and refs, notes and values of other types
  // become text, so 1 reads as "1" and true as "true".
  const BrowserSnapshot snapshot = BrowserSnapshot::fromScriptResult(uR"({
    "url": "https://example.com/", "title": "示例", "note": 3, "text": "正文",
    "nodes": [
      {"ref": 1, "role": "button", "name": "登录"},
      {"role": "link", "name": "no ref"},
      {"ref": null, "name": "null ref"},
      "not an object",
      {"ref": "7", "name": "无角色"},
      {"ref": 8, "role": "textbox", "name": "用户名", "value": "zhang"},
      {"ref": 9, "role": "checkbox", "name": "记住", "value": true}
    ]})"_s);
  EXPECT_EQ(snapshot.url, u"https://example.com/"_s);
  EXPECT_EQ(snapshot.title, u"示例"_s);
  EXPECT_EQ(snapshot.note, u"3"_s);
  EXPECT_EQ(snapshot.text, u"正文"_s);
  const std::vector<BrowserNode> expected{
      {u"1"_s, u"button"_s, u"登录"_s, std::nullopt},
      {u"7"_s, u"element"_s, u"无角色"_s, std::nullopt},
      {u"8"_s, u"textbox"_s, u"用户名"_s, u"zhang"_s},
      {u"9"_s, u"checkbox"_s, u"记住"_s, u"true"_s},
  };
  EXPECT_EQ(snapshot.nodes, expected);
  EXPECT_EQ(snapshot.nodes[0].toLine(), u"[1] button \"登录\""_s);
  EXPECT_EQ(snapshot.nodes[2].toLine(), u"[8] textbox \"用户名\" (值: \"zhang\")"_s);
  EXPECT_EQ((BrowserNode{u"2"_s, u"textbox"_s, u"空"_s, u""_s}).toLine(), u"[2] textbox \"空\""_s);
}

TEST(BrowserSnapshot, ModelText) {
  // A result that is not JSON becomes the trimmed body under an empty title and address. Note and
  // body are trimmed too, and when nothing is left their part is omitted, whereas the list of
  // elements always has a heading.
  const struct {
    const char *name;
    QString raw;
    QString expected;
  } cases[] = {
      {"not JSON: the result is the body", u"  hello page  "_s,
       u"页面：\n地址：\n\n可交互元素：（无）\n\n正文：\nhello page"_s},
      {"nothing but title and address", uR"({"url":"u","title":"t","text":"  ","note":" \n "})"_s,
       u"页面：t\n地址：u\n\n可交互元素：（无）"_s},
      {"note and nodes", uR"({"url":"u","title":"t","note":"  只列了前 300 个  ","nodes":[{"ref":1,"name":"a"}],"text":" 正文 \n"})"_s,
       u"页面：t\n地址：u\n只列了前 300 个\n\n可交互元素：\n[1] element \"a\"\n\n正文：\n正文"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BrowserSnapshot::fromScriptResult(c.raw).toModelText(), c.expected);
  }
}

TEST(BrowserSnapshot, LongBodiesAndAddressesAreCut) {
  BrowserSnapshot snapshot;
  // The body limit is 4000 UTF-16 units and inclusive: 4000 go out unchanged, 4001 are cut back to
  // 4000 and get the marker line.
  snapshot.text = QString(4000, u'a');
  EXPECT_TRUE(snapshot.toModelText().endsWith(u"正文：\n"_s + QString(4000, u'a')));

  snapshot.text = QString(4001, u'a');
  EXPECT_TRUE(snapshot.toModelText().endsWith(u"正文：\n"_s + QString(4000, u'a') + u"\n…（正文过长已截断）"_s));

  // A cut between the halves of a pair keeps neither half.
  snapshot.text = QString(3999, u'a') + u"😀tail"_s;
  EXPECT_TRUE(snapshot.toModelText().endsWith(u"正文：\n"_s + QString(3999, u'a') + u"\n…（正文过长已截断）"_s));

  // The record keeps the whole address; the model reads its start.
  snapshot.url = u"https://example.com/?q="_s + QString(1'000'000, u'x');
  const QString text = snapshot.toModelText();
  EXPECT_TRUE(text.contains(u"地址："_s + snapshot.url.left(BrowserSnapshot::kModelUrlLimit) + u"…\n"_s));
  // Body and address are limited separately, so a million character address cannot swell the text:
  // up to 4000 units of body plus the shortened address and the headings stay below this bound.
  EXPECT_LT(text.size(), 7000);
  // The prefix has 23 characters, so the record still holds 23 + 1'000'000.
  EXPECT_EQ(snapshot.url.size(), 1'000'023);
}

TEST(BrowserModelIds, ProfileModesAndScrollDirections) {
  EXPECT_EQ(browserProfileModeFromId(u"persistent"_s), BrowserProfileMode::persistent);
  // Only the exact id selects the persistent profile; other case, unknown and absent ids all give
  // the anonymous one.
  for (const std::optional<QString> &id : {std::optional<QString>(u"Persistent"_s), std::optional<QString>(u""_s),
                                           std::optional<QString>(u"anonymous"_s), std::optional<QString>()})
    EXPECT_EQ(browserProfileModeFromId(id), BrowserProfileMode::anonymous);
  EXPECT_EQ(browserProfileModeName(BrowserProfileMode::persistent), u"persistent"_s);
  EXPECT_EQ(browserProfileModeName(BrowserProfileMode::anonymous), u"anonymous"_s);

  // Writing and parsing must stay inverse for each direction, so a renamed id has to change on
  // both sides.
  for (ScrollDirection direction :
       {ScrollDirection::up, ScrollDirection::down, ScrollDirection::top, ScrollDirection::bottom})
    EXPECT_EQ(parseScrollDirection(scrollDirectionId(direction)), direction);
  EXPECT_EQ(scrollDirectionId(ScrollDirection::bottom), u"bottom"_s);
  EXPECT_EQ(parseScrollDirection(u"Down"_s), std::nullopt);
  EXPECT_EQ(parseScrollDirection(u"left"_s), std::nullopt);
}

TEST(BrowserHostOf, LowerCaseHostOrNothing) {
  // Scheme and host are both required: "example.com/path" has no scheme and a mailto address has
  // no host. The result is in lower case, without the port and without the brackets of an IPv6
  // address.
  const struct {
    std::optional<QString> url;
    std::optional<QString> host;
  } cases[] = {
      {u"HTTPS://WWW.Example.COM:8443/Path?q=1"_s, u"www.example.com"_s},
      {u"  http://[::1]:9/  "_s, u"::1"_s},
      {u"example.com/path"_s, std::nullopt},
      {u"mailto:someone@example.com"_s, std::nullopt},
      {u"http://exa mple.com/"_s, std::nullopt},
      {u"   "_s, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url.value_or(u"(none)"_s).toStdString());
    EXPECT_EQ(browserHostOf(c.url), c.host);
  }
}

TEST(BrowserException, TextFormIsTheSentenceAlone) {
  // The function takes an exception_ptr, so it can tell the types apart. The program's own
  // exceptions give just their message; a standard one is wrapped in a general sentence with its
  // what() text.
  const auto error = std::make_exception_ptr(BrowserException(u"浏览器被关掉了。"_s));
  EXPECT_EQ(browserErrorText(error), u"浏览器被关掉了。"_s);
  EXPECT_EQ(browserErrorText(std::make_exception_ptr(StateError(u"页面早就关了"_s))), u"页面早就关了"_s);
  EXPECT_EQ(browserErrorText(std::make_exception_ptr(std::runtime_error("bad weak_ptr"))),
            u"出了意外的错误（Exception: bad weak_ptr）"_s);
}

}  // namespace
}  // namespace q7
