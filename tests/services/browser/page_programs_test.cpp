// The page programs in a real headless Chromium, on small fixture pages.

#include "core/browser/page_programs.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/browser/browser_exception.h"
#include "services/browser/cdp_browser_driver.h"
#include "support/chromium.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// Body and title go in as raw markup, without escaping, so a case can pass tags and scripts. The
// charset matters because many fixtures hold Chinese text.
QByteArray page(const QString &body, const QString &title = u"t"_s) {
  return (u"<!doctype html><html><head><meta charset=utf-8><title>"_s + title + u"</title></head><body>"_s + body +
          u"</body></html>"_s)
      .toUtf8();
}

QString repeat(int count, const std::function<QString(int)> &make) {
  QString out;
  for (int i = 0; i < count; ++i) out += make(i);
  return out;
}

// Returns the message of the BrowserException that the task ends with. A task that succeeds gives
// a fixed text instead, so a comparison with the expected message fails readably; exceptions of
// other types pass through.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
  try {
    test::await(std::move(task));
  } catch (const BrowserException &e) {
    return e.message();
  }
  return u"(no failure)"_s;
}

// One browser for every case here: Chromium is a slow peer.
class PageProgramsTest : public ::testing::Test {
 protected:
  // Servers, folder and driver live for the whole suite, so routes, recorded requests and the
  // browser's state carry over from case to case. Each case must load its own page before it uses
  // element numbers.
  static void SetUpTestSuite() {
    server_ = new test::ScriptedHttpServer();
    // A second server listens on another port, and a different port is enough to make a different
    // origin.
    otherOrigin_ = new test::ScriptedHttpServer();
    temp_ = new QTemporaryDir();
    CdpBrowserDriver::Seams seams;
    const QString chromium = test::chromiumProgram();
    seams.findExecutable = [chromium]() -> QCoro::Task<std::optional<QString>> { co_return chromium; };
    seams.tempDirectory = [path = temp_->path()]() -> QCoro::Task<QString> { co_return path; };
    seams.extraArguments = {u"--disable-background-networking"_s, u"--disable-component-update"_s,
                            u"--disable-quic"_s};
    driver_ = new CdpBrowserDriver(BrowserSettingsAccess{}, seams);
    test::await(driver_->warmUp());
  }

  static void TearDownTestSuite() {
    // The browser has to be gone before its profile folder and the servers it may still be
    // connected to are deleted.
    test::await(driver_->dispose());
    delete driver_;
    delete temp_;
    delete otherOrigin_;
    delete server_;
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a browser that did not start
    // is reported with its reason instead of through many later errors.
    ASSERT_TRUE(driver_->available()) << driver_->unavailableReason().value_or(QString()).toStdString();
  }

  // The route is set before the page is opened. The closing snapshot also gives the elements the
  // numbers that later click and type calls refer to.
  static BrowserSnapshot load(const QByteArray &path, const QByteArray &html) {
    server_->onPath(path, test::ScriptedResponse::text(200, html, "text/html; charset=utf-8"));
    test::await(driver_->open(server_->url(QString::fromUtf8(path))));
    return test::await(driver_->snapshot());
  }

  static QStringList names(const BrowserSnapshot &snapshot) {
    QStringList out;
    for (const BrowserNode &node : snapshot.nodes) out << node.name;
    return out;
  }

  // Bodies the page posted to /echo, in order.
  static QStringList echoes() {
    // The server's request record is not cleared between cases, so this list keeps growing through
    // the suite. Callers wait for a count and then look at the last entry.
    QStringList out;
    for (const auto &request : server_->requests())
      if (request.path() == "/echo") out << QString::fromUtf8(request.body);
    return out;
  }

  static test::ScriptedHttpServer *server_;
  static test::ScriptedHttpServer *otherOrigin_;
  static QTemporaryDir *temp_;
  static CdpBrowserDriver *driver_;
};

test::ScriptedHttpServer *PageProgramsTest::server_ = nullptr;
test::ScriptedHttpServer *PageProgramsTest::otherOrigin_ = nullptr;
QTemporaryDir *PageProgramsTest::temp_ = nullptr;
CdpBrowserDriver *PageProgramsTest::driver_ = nullptr;

TEST_F(PageProgramsTest, SnapshotRecords) {
  // The note expected as soon as a page has more than 300 interactive elements: 300 buttons give
  // an empty note, 301 give this one.
  const QString cut = u"（可交互元素太多，超过 300 个的部分没列出来；没找到的东西可能在下面，试着往下滚）"_s;
  const auto buttons = [](int count) {
    return repeat(count, [](int i) { return u"<button>b%1</button>"_s.arg(i); });
  };
  const auto expectedButtons = [](int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) out << u"b%1"_s.arg(i);
    return out;
  };

  // 400 elements, 150 of them form controls spread through the page.
  QString mixed;
  QStringList mixedKept;
  // Models the cut: up to 100 form controls have places of their own, and the other 200 places go
  // to whatever comes next in page order, further controls included. Elements 0 to 263 hold 99
  // controls and 165 buttons, and element 264 is the hundredth control. That leaves 35 places,
  // which elements 265 to 299 fill.
  int marked = 0;
  int room = 200;
  for (int i = 0; i < 400; ++i) {
    // Three of every eight elements are controls, which makes 150 of the 400.
    const bool control = i % 8 == 0 || i % 8 == 3 || i % 8 == 5;
    mixed += control ? u"<input placeholder=\"c%1\">"_s.arg(i) : u"<button>b%1</button>"_s.arg(i);
    const QString name = (control ? u"c%1"_s : u"b%1"_s).arg(i);
    if (control && marked < 100) {
      ++marked;
      mixedKept << name;
    } else if (room > 0) {
      --room;
      mixedKept << name;
    }
  }

  const QString emoji = u"😀"_s;
  // The emoji takes two UTF-16 units, the 120th and 121st of this name. A plain cut at 120 would
  // leave half of it, so the expected name stops at 119.
  const QString longName = QString(119, u'a') + emoji + u"tail"_s;
  // Expected records in page order: number, role, name, value. The names show the fallbacks, such
  // as an image's alt text, aria-label, placeholder, title, or the link's address when there is
  // nothing else. Runs of white space, no-break spaces included, shrink to one space. A checkbox
  // without a value attribute reports "on", the HTML default. The last value ends at 79 because an
  // emoji follows there and is dropped whole.
  const std::vector<BrowserNode> named{
      {u"1"_s, u"link"_s, u"首页图标"_s, std::nullopt},
      {u"2"_s, u"link"_s, u"/nowhere"_s, std::nullopt},
      {u"3"_s, u"button"_s, u"关闭"_s, std::nullopt},
      {u"4"_s, u"textbox"_s, u"搜索"_s, std::nullopt},
      {u"5"_s, u"button"_s, u"提交"_s, u"提交"_s},
      {u"6"_s, u"checkbox"_s, u"记住我"_s, u"on"_s},
      {u"7"_s, u"select"_s, u"北京"_s, u"北京"_s},
      {u"8"_s, u"button"_s, u"多 空格"_s, std::nullopt},
      {u"9"_s, u"element"_s, u"点我"_s, std::nullopt},
      {u"10"_s, u"textbox"_s, u"p"_s, u"v v"_s},
      {u"11"_s, u"button"_s, QString(119, u'a'), std::nullopt},  // never half an emoji
      {u"12"_s, QString(120, u'r'), u"long role"_s, std::nullopt},
      {u"13"_s, u"textbox"_s, u"q"_s, QString(79, u'v')},
  };

  // The frames and scan cases leave html empty here; their pages are built further down and put in
  // by the loop.
  const struct {
    const char *name;
    QByteArray path;
    QByteArray html;
    std::function<void(const BrowserSnapshot &)> check;
  } cases[] = {
      {"300 elements, no note", "/n300", page(buttons(300)),
       [&](const BrowserSnapshot &s) {
         EXPECT_EQ(names(s), expectedButtons(300));
         EXPECT_EQ(s.note, QString());
         EXPECT_EQ(s.nodes.back().ref, u"300"_s);
       }},
      {"301 elements: 300 and the note", "/n301", page(buttons(301)),
       [&](const BrowserSnapshot &s) {
         EXPECT_EQ(names(s), expectedButtons(300));
         EXPECT_EQ(s.note, cut);
       }},
      {"form controls first when cut", "/mixed", page(mixed),
       [&](const BrowserSnapshot &s) {
         EXPECT_EQ(names(s), mixedKept);
         EXPECT_EQ(s.nodes.size(), 300u);
         // Numbers run on without gaps over the elements that were kept, so the last one is 300
         // although the page has 400.
         EXPECT_EQ(s.nodes[299].ref, u"300"_s);
       }},
      {"hidden and invisible", "/hidden",
       page(u"<input type=hidden name=h><button role=hidden>rh</button><button style=\"opacity:0\">o</button>"
            "<div style=\"display:none\"><button>dn</button></div><button style=\"visibility:hidden\">vh</button>"
            "<button>shown</button><div style=\"height:5000px\"></div><button>far</button>"_s),
       [&](const BrowserSnapshot &s) { EXPECT_EQ(names(s), QStringList({u"shown"_s, u"far"_s})); }},
      {"names, roles and values", "/names",
       page(u"<a href=\"/home\"><img alt=\"首页图标\" width=16 height=16></a>"
            "<a href=\"/nowhere\" style=\"display:inline-block;width:10px;height:10px\"></a>"
            "<button aria-label=\"关闭\">X</button><input placeholder=\"搜索\"><input type=submit value=\"提交\">"
            "<input type=checkbox title=\"记住我\"><select name=city><option>北京</option></select>"
            "<div role=button>  多 \u00a0 空格 </div><span onclick=\"1\">点我</span>"
            "<input value=\"  v \u00a0v \" placeholder=p>"
            "<button>"_s + longName + u"</button><span role=\""_s + QString(10'000, u'r') +
                u"\" onclick=\"1\">long role</span><input placeholder=q value=\""_s + QString(79, u'v') + emoji +
                u"\">"_s,
            QString(5000, u't')),
       [&](const BrowserSnapshot &s) {
         EXPECT_EQ(s.nodes, named);
         EXPECT_EQ(s.title, QString(1000, u't'));
       }},
      {"frames: same origin to two levels, never another origin", "/frames", QByteArray(),
       [&](const BrowserSnapshot &s) {
         // Elements of the top document come first, top2 included, and those of the frames follow.
         // The button f3 sits three levels down and "cross" belongs to another origin, so neither
         // is listed.
         EXPECT_EQ(names(s), QStringList({u"top"_s, u"top2"_s, u"f1"_s, u"f2"_s}));
       }},
      {"3000 matches per document", "/scan", QByteArray(),
       [&](const BrowserSnapshot &s) { EXPECT_EQ(names(s), QStringList({u"in frame"_s})); }},
      {"a lone surrogate on the page empties nothing", "/lone",
       page(u"<button id=l>l</button><button>next</button>"
            "<script>document.getElementById('l').textContent = 'half\\ud83d';</script>"_s),
       [&](const BrowserSnapshot &s) { EXPECT_EQ(names(s), QStringList({u"half\uFFFD"_s, u"next"_s})); }},
      {"body text from main", "/main",
       page(u"<nav>菜单</nav><main><p>第一段</p><pre>a\n\n\n\n\n\nb</pre><p>x&nbsp;&nbsp;\t y</p></main>"
            "<footer>页脚</footer>"_s),
       [&](const BrowserSnapshot &s) {
         EXPECT_TRUE(s.text.startsWith(u"第一段"_s)) << s.text.toStdString();
         // The six line breaks in the fixture's pre element shrink to two, which leaves one blank
         // line.
         EXPECT_TRUE(s.text.contains(u"a\n\nb"_s)) << s.text.toStdString();
         // Two no-break spaces, a tab and a space between x and y become a single space.
         EXPECT_TRUE(s.text.endsWith(u"x y"_s)) << s.text.toStdString();
         EXPECT_FALSE(s.text.contains(u"\n\n\n"_s));
         // The nav and the footer stand outside main, so their text is left out.
         EXPECT_FALSE(s.text.contains(u"菜单"_s));
         EXPECT_FALSE(s.text.contains(u"页脚"_s));
       }},
      {"a long body", "/long-body", page(u"<p>"_s + QString(25'000, u'字') + u"</p>"_s),
       [&](const BrowserSnapshot &s) {
         // The snapshot keeps 20000 of the 25000 characters. The text for the model is cut again,
         // to 4000, and says so at its end.
         EXPECT_EQ(s.text, QString(20'000, u'字'));
         EXPECT_TRUE(s.toModelText().endsWith(QString(4000, u'字') + u"\n…（正文过长已截断）"_s));
       }},
  };

  // A chain of frames on one origin, /f1 holding /f2 holding /f3, so the depth limit shows by
  // which button is missing. The routes must be in place before the loop opens the page that
  // embeds them.
  server_->onPath("/f1", test::ScriptedResponse::text(200, page(u"<button>f1</button><iframe src=\"/f2\"></iframe>"_s),
                                                      "text/html; charset=utf-8"));
  server_->onPath("/f2", test::ScriptedResponse::text(200, page(u"<button>f2</button><iframe src=\"/f3\"></iframe>"_s),
                                                      "text/html; charset=utf-8"));
  server_->onPath("/f3", test::ScriptedResponse::text(200, page(u"<button>f3</button>"_s), "text/html; charset=utf-8"));
  otherOrigin_->onPath("/cross", test::ScriptedResponse::text(200, page(u"<button>cross</button>"_s),
                                                              "text/html; charset=utf-8"));
  server_->onPath("/scanframe",
                  test::ScriptedResponse::text(200, page(u"<button>in frame</button>"_s), "text/html; charset=utf-8"));
  const QByteArray frames = page(u"<button>top</button><iframe src=\"/f1\"></iframe><iframe src=\""_s +
                                 otherOrigin_->url(u"/cross"_s) + u"\"></iframe><button>top2</button>"_s);
  // The 3000 hidden inputs use up the scan of the top document without giving one listed element,
  // so "late", the 3001st match, is not reached. The frame's document has a scan of its own, and
  // its button is the one name expected.
  const QByteArray scan =
      page(repeat(3000, [](int) { return u"<input type=hidden>"_s; }) +
           u"<button>late</button><iframe src=\"/scanframe\"></iframe>"_s);

  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray html = c.html;
    if (c.path == "/frames") html = frames;
    if (c.path == "/scan") html = scan;
    const BrowserSnapshot snapshot = load(c.path, html);
    EXPECT_EQ(snapshot.url, server_->url(QString::fromUtf8(c.path)));
    // lastUrl() must agree with the address in the snapshot just taken.
    EXPECT_EQ(driver_->lastUrl(), snapshot.url);
    c.check(snapshot);
  }
}

// An element number belongs to the document it was taken from. After another page is opened, the
// old number must be refused, even when the new page has an element in the same position.
TEST_F(PageProgramsTest, NumbersGoStaleWithTheDocument) {
  // The handler changes the title, so the next snapshot can show that the click reached the page.
  const BrowserSnapshot first = load("/clicks", page(u"<button onclick=\"document.title='clicked'\">go</button>"_s));
  ASSERT_EQ(first.nodes.size(), 1u);
  test::await(driver_->click(u"1"_s));
  EXPECT_EQ(test::await(driver_->snapshot()).title, u"clicked"_s);

  const QString stale = u"这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。"_s;
  server_->onPath("/other", test::ScriptedResponse::text(200, page(u"<button>other</button>"_s), "text/html"));
  // No snapshot is taken after this open. The page has a button that would be number 1, yet both
  // click and type must refuse the old 1 instead of acting on it.
  test::await(driver_->open(server_->url(u"/other"_s)));
  EXPECT_EQ(failureOf(driver_->click(u"1"_s)), stale);
  EXPECT_EQ(failureOf(driver_->type(u"1"_s, u"x"_s)), stale);

  test::await(driver_->snapshot());
  // The fresh snapshot has one element, so these are well-formed numbers that point at nothing.
  // They get the same message as a number from an earlier page.
  for (const QString &ref : {u"0"_s, u"-1"_s, u"2"_s, u"99999"_s}) {
    SCOPED_TRACE(ref.toStdString());
    EXPECT_EQ(failureOf(driver_->click(ref)), stale);
  }
  // Brackets make this no number at all, which has its own message. Spaces around a number are
  // accepted, as the last call shows: a refusal there would throw and fail the test.
  EXPECT_EQ(failureOf(driver_->click(u"[1]"_s)),
            u"\"[1]\" 不是一个编号。编号是 browser_snapshot 里方括号里的数字，比如 3。"_s);
  test::await(driver_->click(u" 1 "_s));
}

TEST_F(PageProgramsTest, TypedTextArrivesExactlyAndIsNeverCode) {
  // Each field posts what it holds on change, and whether any text ran as
  // code in the page.
  const QString report =
      u"<script>for (const el of document.querySelectorAll('[data-echo]')) el.addEventListener('change', () =>"
      " fetch('/echo', {method: 'POST', body: el.id + '|' + (typeof window.__pwned) + '|' +"
      " ('value' in el ? el.value : el.textContent)}));</script>"_s;
  const BrowserSnapshot fields =
      load("/form", page(u"<input id=i data-echo placeholder=input><textarea id=t data-echo placeholder=area></textarea>"
                         "<div id=e data-echo contenteditable onclick=\"\">old text</div>"_s +
                         report));
  // The three fields are numbered in page order, so 1, 2 and 3 are the ids i, t and e used in the
  // loop below.
  ASSERT_EQ(fields.nodes.size(), 3u);

  // Each text would be altered or run if it were pasted into a script unescaped: quotes, backslash
  // sequences, a closing script tag, template syntax, a string break-out, placeholder-like words,
  // and the Unicode line separators.
  const QStringList everywhere{u"he said \"hi\" and it's fine"_s, u"back\\slash \\n \\u0041"_s,
                               u"</script><script>window.__pwned=1</script>"_s, u"${window.__pwned=1}`"_s,
                               u"\"); window.__pwned = 1; (\""_s, u"__REF__ and __TEXT__"_s, u"sep\u2028\u2029ara"_s};
  const QStringList multiline{u"line one\nline two\r\nthree"_s};
  // Can count from zero because the cases above this one post nothing to /echo.
  int expected = 0;
  for (const auto &[ref, id] : {std::pair{u"1"_s, u"i"_s}, std::pair{u"2"_s, u"t"_s}, std::pair{u"3"_s, u"e"_s}}) {
    // An input takes no line breaks (the browser strips them).
    const QStringList texts = id == u"i" ? everywhere : everywhere + multiline;
    for (const QString &text : texts) {
      SCOPED_TRACE((id + u": "_s + text).toStdString());
      test::await(driver_->type(ref, text));
      ++expected;
      // The page posts with fetch, so the echo arrives some time after type returns. Waiting for
      // each one keeps back() matched to the text just typed.
      ASSERT_TRUE(test::pumpUntil([&] { return echoes().size() >= expected; }));
      QString want = text;
      if (id == u"t") want.replace(u"\r\n"_s, u"\n"_s);  // a text area's value normalises CRLF
      // The editable div gets no such change: its CRLF is expected back exactly as typed.
      EXPECT_EQ(echoes().back(), id + u"|undefined|"_s + want);
    }
  }
}

TEST_F(PageProgramsTest, AListTakesAnOptionByTextOrValueAndLockedFieldsRefuse) {
  const QString report =
      u"<script>for (const el of document.querySelectorAll('select, input')) el.addEventListener('change', () =>"
      " fetch('/echo', {method: 'POST', body: el.id + '=' + el.value}));</script>"_s;
  const BrowserSnapshot fields = load(
      "/locked", page(u"<select id=s><option value=bj>北京</option><option value=sh>\n 上海 </option>"
                      "<optgroup label=南方 disabled><option>广州</option></optgroup></select>"
                      "<input id=d disabled value=x><input id=r readonly value=y>"
                      "<fieldset disabled><input id=f value=z></fieldset>"
                      "<select id=g disabled><option>甲</option><option>乙</option></select>"_s +
                      report));
  // Disabled and read-only fields are still listed, so s, d, r, f and g are numbers 1 to 5.
  ASSERT_EQ(fields.nodes.size(), 5u);
  // Earlier cases may have posted to /echo already, so this one counts from where it starts.
  const qsizetype before = echoes().size();

  // Matches the option by its visible text, although the markup has a line break and spaces around
  // it. The page then reports the option's value, sh.
  test::await(driver_->type(u"1"_s, u"上海"_s));
  ASSERT_TRUE(test::pumpUntil([&] { return echoes().size() == before + 1; }));
  EXPECT_EQ(echoes().back(), u"s=sh"_s);
  // Here the option is found by its value, with the spaces around the typed text ignored.
  test::await(driver_->type(u"1"_s, u" bj "_s));
  ASSERT_TRUE(test::pumpUntil([&] { return echoes().size() == before + 2; }));
  EXPECT_EQ(echoes().back(), u"s=bj"_s);

  const QString failed = u"页面上没做成："_s;
  // Each entry is a field number, a text and the expected message. 广州 is listed among the options
  // but cannot be chosen, because its optgroup is disabled. Field 4 has no disabled attribute of
  // its own and is locked by the fieldset around it.
  const std::pair<std::pair<QString, QString>, QString> refusals[] = {
      {{u"1"_s, u"深圳"_s}, u"下拉框里没有「深圳」这一项。可选的有：「北京」、「上海」、「广州」。"_s},
      {{u"1"_s, u"广州"_s}, u"下拉框里的「广州」是灰的（禁用），选不了。"_s},
      {{u"2"_s, u"new"_s}, u"这个输入框是灰的（禁用），填不进去。"_s},
      {{u"3"_s, u"new"_s}, u"这个输入框是只读的，填不进去。"_s},
      {{u"4"_s, u"new"_s}, u"这个输入框是灰的（禁用），填不进去。"_s},
      {{u"5"_s, u"乙"_s}, u"这个下拉列表是灰的（禁用），选不了。"_s},
  };
  for (const auto &[call, message] : refusals) {
    EXPECT_EQ(failureOf(driver_->type(call.first, call.second)), failed + message) << call.second.toStdString();
  }
  const BrowserSnapshot after = test::await(driver_->snapshot());
  QStringList values;
  for (const BrowserNode &node : after.nodes) values << node.value.value_or(u"-"_s);
  // The refused calls changed nothing: the list still holds bj from the last accepted choice, and
  // the locked fields hold their first values.
  EXPECT_EQ(values, (QStringList{u"bj"_s, u"x"_s, u"y"_s, u"z"_s, u"甲"_s}));
  // Just the two accepted choices fired change; a refusal must not fire it either.
  EXPECT_EQ(echoes().size(), before + 2);
}

TEST_F(PageProgramsTest, ScrollingByAShareOfTheViewport) {
  // The page writes its scroll offset, viewport height and document height into the title at each
  // scroll event, so a snapshot's title carries the measurements.
  const QString watch =
      u"<script>addEventListener('scroll', () => { document.title = scrollY + '/' + innerHeight + '/' +"
      " document.documentElement.scrollHeight; });</script>"_s;
  load("/tall", page(u"<div style=\"height:5000px\">tall</div>"_s + watch));
  // Gives -1 three times when the title does not have three parts, which means that no scroll
  // event has fired. The check on down[1] below stops the test in that case.
  const auto position = [] {
    const QStringList parts = test::await(driver_->snapshot()).title.split(u'/');
    return parts.size() == 3 ? std::array<int, 3>{parts[0].toInt(), parts[1].toInt(), parts[2].toInt()}
                             : std::array<int, 3>{-1, -1, -1};
  };
  test::await(driver_->scroll(ScrollDirection::down));
  const auto down = position();
  ASSERT_GT(down[1], 0);
  // One step is 0.8 of the viewport height, rounded to a whole pixel. A height of 802 gives 641.6
  // and so 642.
  EXPECT_EQ(down[0], qRound(0.8 * down[1]));
  test::await(driver_->scroll(ScrollDirection::down));
  // Each step is rounded by itself: at a height of 802 two steps make 1284, while rounding once
  // over both would give 1283.
  EXPECT_EQ(position()[0], 2 * qRound(0.8 * down[1]));
  test::await(driver_->scroll(ScrollDirection::up));
  EXPECT_EQ(position()[0], qRound(0.8 * down[1]));
  test::await(driver_->scroll(ScrollDirection::bottom));
  const auto bottom = position();
  // The furthest offset is the document height less one viewport.
  EXPECT_EQ(bottom[0], bottom[2] - bottom[1]);
  test::await(driver_->scroll(ScrollDirection::top));
  EXPECT_EQ(position()[0], 0);

  // A page shorter than the viewport: the bottom is the viewport height,
  // so nothing moves and nothing fails.
  load("/short", page(u"<p>short</p>"_s + watch, u"unmoved"_s));
  test::await(driver_->scroll(ScrollDirection::bottom));
  // The title changes on a scroll event, so the title it was loaded with shows that none fired.
  EXPECT_EQ(test::await(driver_->snapshot()).title, u"unmoved"_s);
}

}  // namespace
}  // namespace q7
