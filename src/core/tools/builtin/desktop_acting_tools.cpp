/*
 * Six tools that act on the desktop: clicking, scrolling, typing and pressing keys through a
 * shared DesktopSession. Each tool gives the model a description and a schema, words a question
 * for the user in approvalText, and does its job in work. The two click tools first try a snapshot
 * ref through clickByRef and read x/y only when there is none. Points from the model are
 * screenshot pixels, so work maps them with toScreen before reporting where the action landed. The
 * background tools get back a DesktopActionResult, whose route picks the wording and whose failure
 * text points to the foreground tool.
 */
#include "core/tools/builtin/desktop_acting_tools.h"

#include <algorithm>

#include "core/desktop/desktop_session.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// One schema entry. A braced list of pairs that each start with a string becomes a JSON object,
// which the nested schemas below rely on too.
Json property(const char *type, const char *description) {
  return Json{{"type", type}, {"description", description}};
}

// Shared by both click schemas, so ref is explained to the model in the same words for either
// tool.
const char *const kRefDescription =
    "screen_snapshot 里的编号，纯数字，比如 \"12\"。给了 ref 就不看 x/y；快照过期会明确报错，重新 snapshot 即可";

// An argument as the model wrote it, for the approval text.
QString rawText(const Json &arguments, const char *key) {
  // A missing key reads "null" and a string loses its quotes, so "300" and 300 look alike. Nothing
  // is refused for its type here, because the question has to be worded even for arguments that
  // work will later reject.
  const auto found = arguments.find(key);
  if (found == arguments.end()) return u"null"_s;
  if (found->is_string()) return fromStd(found->get<std::string>());
  return fromStd(dumpJson(*found));
}

// |value| in decimal; the smallest 64-bit number has no positive twin.
QString magnitude(qint64 value) {
  // Unsigned arithmetic wraps instead of overflowing: -5 converts to 2^64 - 5, and 0 minus that
  // wraps back to 5. The smallest qint64 gives 9223372036854775808, where negating it as a signed
  // value would be undefined.
  const quint64 size = value < 0 ? quint64(0) - quint64(value) : quint64(value);
  return QString::number(size);
}

// A name of nothing but blanks counts as no name, and the kind's label stands in for it, so the
// text never shows empty brackets.
QString elementWord(const SnapshotElement &element) {
  return trim(element.name).isEmpty() ? label(element.kind) : u"「"_s + element.name + u"」"_s;
}

// The snapshot element the arguments name, as the approval text says it;
// none when they give a point instead.
std::optional<QString> describedRef(const DesktopSession &session, const Json &arguments) {
  // Uses the same refArgument test as clickByRef, so the question speaks of a ref exactly when the
  // click will use one.
  const std::optional<QString> ref = refArgument(arguments);
  if (!ref) return std::nullopt;
  // When the session has no description for the ref, the bare number is shown in brackets, such as
  // [12], so the user still sees what was asked for.
  return u"快照 "_s + session.describeSnapshotRef(*ref).value_or(u"["_s + *ref + u"]"_s);
}

// A finished click by ref: the normalized ref together with what the session reported about it.
struct RefClick {
  QString ref;
  RefClickOutcome outcome;
  // "快照 [12] 「确定」"
  QString what() const { return u"快照 ["_s + ref + u"] "_s + elementWord(outcome.element); }
};

// The click on the element the arguments' snapshot ref names; none when
// they give a point instead.
QCoro::Task<std::optional<RefClick>> clickByRef(std::shared_ptr<DesktopSession> session, Json arguments,
                                                DesktopSession::RefClickOptions options) {
  // The session and arguments are taken by value, so the coroutine frame owns its copies and they
  // stay valid while the click is suspended.
  const std::optional<QString> raw = refArgument(arguments);
  // An empty result means that nothing was clicked, and the caller goes on to x/y. A ref that is
  // given but cannot be clicked must not end up here, or the tool would click some other point
  // instead.
  if (!raw) co_return std::nullopt;
  RefClick click{normalizeSnapshotRef(*raw), {}};
  auto clicking = session->clickSnapshotRef(click.ref, options);
  click.outcome = co_await clicking;
  co_return click;
}

// Base64 is plain ASCII, so reading it as Latin-1 keeps each character.
ImagePart jpegPart(const QByteArray &jpeg) { return ImagePart{QString::fromLatin1(jpeg.toBase64()), u"image/jpeg"_s}; }

// Added to the end of background failures, hence the leading line break. It names the foreground
// tool as the next step and asks the model to warn the user first, since that tool takes the focus
// and the mouse.
const QString kForegroundClick =
    u"\n可以改用 `mouse_click`——但它会把窗口拉到前台、动一下用户的鼠标，用之前先跟用户说一声。"_s;
// The same advice for window_type, naming key_type instead.
const QString kForegroundType =
    u"\n可以改用 `key_type`——但它会把窗口拉到前台、动一下用户的鼠标，用之前先跟用户说一声。"_s;

// Tells the model how far to trust a click by that route. For window messages the advice depends
// on byRef: a ref click already carries a read-back, while a click at a point has none, so there
// the model is told to take a screenshot.
QString clickRouteNote(DesktopInputRoute route, bool byRef) {
  switch (route) {
    case DesktopInputRoute::uia:
      return u"控件自己执行的，不会抢焦点、也没动鼠标。"_s;
    case DesktopInputRoute::message:
      return byRef ? u"是给窗口发消息点的。有些程序会忽略这种消息；回读只说屏幕这块区域看到了什么。"_s
                   : u"是给窗口发消息点的。有些程序会忽略这种消息——不确定的话，截一张屏看看界面变没变；没变就改用 `mouse_click`。"_s;
    // Neither value has wording of its own for a click, so both get the cautious sentence after
    // the switch.
    case DesktopInputRoute::keyboard:
    case DesktopInputRoute::none:
      break;
  }
  return u"走的是兼容路径，不保证生效。"_s;
}

// The counterpart of clickRouteNote for typing. Here keyboard is the expected fallback and message
// has no wording of its own, so the two switches cannot be merged as they stand.
QString typeRouteNote(DesktopInputRoute route) {
  switch (route) {
    case DesktopInputRoute::uia:
      return u"值是直接设进去的，不经过键盘，也不会抢焦点。"_s;
    case DesktopInputRoute::keyboard:
      return u"是往那个窗口当前有焦点的控件发键盘消息的。有些程序只认真键盘，写完最好确认一下框里有没有字。"_s;
    case DesktopInputRoute::message:
    case DesktopInputRoute::none:
      break;
  }
  return u"走的是兼容路径，不保证生效，写完最好确认一下。"_s;
}

QString point(qint64 x, qint64 y) { return u"%1,%2"_s.arg(x).arg(y); }

// An explicit null counts as absent, so a model that fills optional keys with null gets the same
// behaviour as one that leaves them out.
bool present(const Json &arguments, const char *key) {
  const auto found = arguments.find(key);
  return found != arguments.end() && !found->is_null();
}

}  // namespace

// Wording for the text the model reads. The structured result carries routeName instead, so
// changing these words leaves that data alone.
QString routeWord(DesktopInputRoute route) {
  switch (route) {
    case DesktopInputRoute::uia:
      return u"UI Automation"_s;
    case DesktopInputRoute::message:
      return u"窗口消息"_s;
    case DesktopInputRoute::keyboard:
      return u"键盘消息"_s;
    case DesktopInputRoute::none:
      break;
  }
  return u"没走通"_s;
}

// --- mouse_click ---

QString MouseClickTool::name() const { return u"mouse_click"_s; }

// The model picks its tool and arguments from this text, so the keys it mentions (ref, x, y,
// preview) have to stay in step with the schema and with what work does.
QString MouseClickTool::description() const {
  return u"把鼠标挪到 (x, y) 点一下。x/y 是**最近那张截图上的像素坐标**；没截过图的话就按屏幕实际像素算。点之前会先问用户。"
         u"也可以不传 x/y，改传 `screen_snapshot` 里的 `ref`——那种方式会先核对控件当前还在不在原位，点完还会认一次字告诉你有没有生效。"
         u"x/y 方式点完会自动把点中那一小块拍给你看（`preview: false` 可以关掉）。"_s;
}

// There is no "required" list, because a call needs either ref or both x and y. That choice is
// made in work, where the point is demanded only once no ref was found.
Json MouseClickTool::inputSchema() const {
  return Json{
      {"type", "object"},
      {"properties",
       {{"ref", property("string", kRefDescription)},
        {"x", property("integer", "横坐标，按截图上的像素")},
        {"y", property("integer", "纵坐标，按截图上的像素")},
        {"button",
         {{"type", "string"}, {"enum", Json::array({"left", "right", "middle"})}, {"description", "哪个键，默认 left"}}},
        {"clicks", property("integer", "点几下，2 就是双击。默认 1")},
        {"preview",
         property("boolean", "点完要不要把点中那一小块拍回来，默认 true。连点一串的时候可以关掉省 token（用 ref 时不回小图，改回读文字）")}}}};
}

// Looks for the ref before the point, in the same order as work, so the user approves the target
// that will be used. For x 300, y 200 and clicks 2 it reads "要在屏幕上点一下：left 键，位置 (300, 200)，连点 2
// 下。"
QString MouseClickTool::approvalText(const Json &arguments) const {
  const QString button = optionalString(arguments, "button").value_or(u"left"_s);
  const qint64 clicks = optionalInt(arguments, "clicks", 1);
  const QString repeat = clicks >= 2 ? u"，连点 %1 下"_s.arg(clicks) : QString();
  if (const std::optional<QString> ref = describedRef(*session(), arguments))
    return u"要在屏幕上点一下："_s + button + u" 键，"_s + *ref + repeat + u"。"_s;
  return u"要在屏幕上点一下："_s + button + u" 键，位置 ("_s + rawText(arguments, "x") + u", "_s +
         rawText(arguments, "y") + u")"_s + repeat + u"。"_s;
}

QCoro::Task<ToolResult> MouseClickTool::work(std::shared_ptr<DesktopSession> session, Json arguments) const {
  const std::optional<QString> buttonText = optionalString(arguments, "button");
  // Left is the default, and only the exact words "right" and "middle" change it.
  InputMouseButton button = InputMouseButton::left;
  if (buttonText == u"right"_s) button = InputMouseButton::right;
  if (buttonText == u"middle"_s) button = InputMouseButton::middle;
  // Kept between 1 and 3: 0 becomes 1 and 10 becomes 3. The clamped number is the one sent to the
  // session and reported back.
  const qint64 clicks = std::clamp<qint64>(optionalInt(arguments, "clicks", 1), 1, 3);
  // Used only for clicks at a point. A ref click answers with its read-back text and attaches no
  // picture.
  const bool preview = optionalBool(arguments, "preview", true);

  // With a usable ref the whole call is settled in this block and x/y are not looked at, even if
  // they are given.
  auto clickingRef = clickByRef(session, arguments, {.button = button, .count = clicks});
  if (const std::optional<RefClick> click = co_await clickingRef) {
    // The reference points into click, which lives until the end of this if block, so it must not
    // be used further down.
    const RefClickOutcome &outcome = click->outcome;
    co_return ToolResult::success(u"点了"_s + click->what() + u"，光标在屏幕的 ("_s + QString::number(outcome.x) +
                                      u", "_s + QString::number(outcome.y) + u")。"_s + outcome.readBack,
                                  Json{{"ref", toStd(click->ref)}, {"x", outcome.x}, {"y", outcome.y}, {"clicks", clicks}});
  }

  const qint64 x = requireInt(arguments, "x");
  const qint64 y = requireInt(arguments, "y");
  // The click takes screenshot pixels as the model gave them. If it throws, nothing below runs,
  // and DesktopTool::attempt turns the exception into the tool's answer.
  auto clicking = session->click(x, y, button, clicks);
  co_await clicking;
  // The reply, the structured data and the crop below work with the mapped screen point, not with
  // the model's x/y.
  auto mapping = session->toScreen(x, y);
  const DesktopPoint screen = co_await mapping;

  std::optional<ImagePart> image;
  if (preview) {
    // The click is done whatever happens to its picture.
    try {
      auto cropping = session->cropAround(screen.x, screen.y);
      const std::optional<DesktopScreenshot> crop = co_await cropping;
      // The session may return no crop, and then image stays empty just as it does after an
      // exception.
      if (crop) image = jpegPart(crop->jpeg);
    } catch (...) {
    }
  }
  QString text = u"点了 "_s + (clicks == 1 ? u"一下"_s : u"%1 下"_s.arg(clicks)) + u"，光标在屏幕的 (%1, %2)。"_s.arg(screen.x).arg(screen.y);
  // Added only when a picture is really attached, so the model is not told to look at something it
  // did not get.
  if (image) text += u"顺带把点中的那一小块拍给你了，看一眼有没有点对。"_s;
  ToolResult result = ToolResult::success(text, Json{{"x", screen.x}, {"y", screen.y}, {"clicks", clicks}});
  if (image) result.images << *image;
  co_return result;
}

// --- window_click ---

QString WindowClickTool::name() const { return u"window_click"_s; }

// Tells the model what sets this tool apart from mouse_click: UI Automation first, window messages
// second, and an honest failure when a program takes no background input.
QString WindowClickTool::description() const {
  return u"在指定的屏幕位置点一下，但**不走全局鼠标**：优先让那个控件自己执行（UI Automation），不行再给窗口发消息。"
         u"不会把窗口拉到前台、不会动用户的鼠标和焦点。坐标按最近那张截图上的像素算（跟 `mouse_click` 一样）。"
         u"也可以不传 x/y，改传 `screen_snapshot` 里的 `ref`——会先核对控件是否还在原位，点完认一次字回报有没有生效。"
         u"有些程序（游戏、自绘界面、部分浏览器页面）根本不接受后台输入，那会如实失败——这时候再考虑 `mouse_click`，但它会抢焦点。"_s;
}

// As with mouse_click there is no "required" list, since ref can replace the point.
Json WindowClickTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"ref", property("string", kRefDescription)},
                {"x", property("integer", "横坐标，按截图上的像素")},
                {"y", property("integer", "纵坐标，按截图上的像素")},
                {"fallback",
                 property("boolean",
                          "UI Automation 不支持时，要不要退一步给窗口发鼠标消息。默认 true。关掉它就只能走 UIA，失败得更干脆")}}}};
}

// Promises the user that mouse and focus are left alone. work keeps to this by using only the
// session's background calls and by merely suggesting mouse_click on failure, never switching to
// it.
QString WindowClickTool::approvalText(const Json &arguments) const {
  if (const std::optional<QString> ref = describedRef(*session(), arguments))
    return u"要在窗口里后台点一下，"_s + *ref + u"。不会抢你的鼠标和焦点。"_s;
  return u"要在窗口里后台点一下，位置 ("_s + rawText(arguments, "x") + u", "_s + rawText(arguments, "y") +
         u")。不会抢你的鼠标和焦点。"_s;
}

QCoro::Task<ToolResult> WindowClickTool::work(std::shared_ptr<DesktopSession> session, Json arguments) const {
  // When false, the session may not fall back from UI Automation to window messages. The flag is
  // passed on along both the ref path and the point path.
  const bool fallback = optionalBool(arguments, "fallback", true);

  // background is what separates this call from the one in MouseClickTool::work. The button and
  // count keep their defaults, as this tool offers neither.
  auto clickingRef = clickByRef(session, arguments, {.allowFallback = fallback, .background = true});
  if (const std::optional<RefClick> click = co_await clickingRef) {
    const RefClickOutcome &outcome = click->outcome;
    // The action is optional in the outcome. A default-built result stands in for a missing one,
    // so the lines below can read ok, text and route without further checks.
    const DesktopActionResult action = outcome.action.value_or(DesktopActionResult{});
    // A ref outcome brings its own coordinates, so no toScreen call is needed here, unlike on the
    // point path.
    const QString where = point(outcome.x, outcome.y);
    // A refused background click comes back as a result with ok unset, not as an exception, so it
    // has to be tested before success is reported.
    if (!action.ok)
      co_return ToolResult::failure(u"快照 ["_s + click->ref + u"] 这个位置没法在后台点击（屏幕 "_s + where + u"）。"_s +
                                    action.text + kForegroundClick);
    co_return ToolResult::success(
        u"后台点了"_s + click->what() + u"（屏幕 "_s + where + u"）。走的是"_s + routeWord(action.route) + u"："_s +
            action.text + u"。"_s + clickRouteNote(action.route, true) +
            u"（回读的是屏幕上这块区域，窗口被别人挡住时可能看到别的窗口。）"_s + outcome.readBack,
        Json{{"ref", toStd(click->ref)}, {"route", toStd(routeName(action.route))}, {"x", outcome.x}, {"y", outcome.y}});
  }

  const qint64 x = requireInt(arguments, "x");
  const qint64 y = requireInt(arguments, "y");
  auto clicking = session->clickInBackground(x, y, fallback);
  const DesktopActionResult action = co_await clicking;
  // Mapped before ok is tested, because the failure text names the screen point as well.
  auto mapping = session->toScreen(x, y);
  const DesktopPoint screen = co_await mapping;
  const QString where = point(screen.x, screen.y);
  if (!action.ok)
    co_return ToolResult::failure(u"这个位置没法在后台点击（屏幕 "_s + where + u"）。"_s + action.text + kForegroundClick);
  co_return ToolResult::success(u"后台点了一下（屏幕 "_s + where + u"）。走的是"_s + routeWord(action.route) + u"："_s +
                                    action.text + u"。"_s + clickRouteNote(action.route, false),
                                Json{{"route", toStd(routeName(action.route))}, {"x", screen.x}, {"y", screen.y}});
}

// --- mouse_scroll ---

QString MouseScrollTool::name() const { return u"mouse_scroll"_s; }

// Warns that the wheel acts on the window under the cursor, which is why the optional x/y matter.
QString MouseScrollTool::description() const {
  return u"滚滚轮。正数往上（看更早的内容），负数往下。一格大约是两三行。给了 x/y 就先挪过去再滚——滚的是光标底下那个窗口，"
         u"所以在哪个窗口上面滚很要紧。"_s;
}

Json MouseScrollTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"amount", property("integer", "滚几格。正数往上，负数往下，常见是 ±3、±5")},
                {"x", property("integer", "先挪到这个横坐标再滚（可选）")},
                {"y", property("integer", "先挪到这个纵坐标再滚（可选）")}}},
              {"required", Json::array({"amount"})}};
}

// The direction is put into words and the sign dropped, so -3 is shown as "往下 3 格". magnitude
// covers the whole qint64 range.
QString MouseScrollTool::approvalText(const Json &arguments) const {
  const qint64 amount = optionalInt(arguments, "amount", 0);
  return u"要滚一下屏幕："_s + (amount > 0 ? u"往上 "_s : u"往下 "_s) + magnitude(amount) + u" 格。"_s;
}

QCoro::Task<ToolResult> MouseScrollTool::work(std::shared_ptr<DesktopSession> session, Json arguments) const {
  const qint64 amount = requireInt(arguments, "amount");
  std::optional<qint64> x, y;
  // The move needs both coordinates. With only one of them, both stay empty and the lone value is
  // ignored rather than paired with a guess.
  if (present(arguments, "x") && present(arguments, "y")) {
    x = requireInt(arguments, "x");
    y = requireInt(arguments, "y");
  }
  auto scrolling = session->scroll(amount, x, y);
  co_await scrolling;
  // Reports only what was sent. The session returns no new position, so the model is told to take
  // another picture if it needs to know.
  co_return ToolResult::success(u"滚了 "_s + magnitude(amount) + u" 格，"_s + (amount <= 0 ? u"往下"_s : u"往上"_s) +
                                u"。滚到了哪儿看不出来，要看就再拍一张。"_s);
}

// --- key_type ---

QString KeyTypeTool::name() const { return u"key_type"_s; }

// Typing goes wherever the focus is, so the model is told to click the input box first. Nothing in
// work checks the focus.
QString KeyTypeTool::description() const {
  return u"往**当前有焦点的窗口**里打一段字。中文、英文、emoji 都行，不经过输入法。打之前先点一下输入框（`mouse_click`），"
         u"不然字会跑到别的地方去。每一句都会先弹窗给用户看一眼原文。"_s;
}

Json KeyTypeTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties", {{"text", property("string", "要原样打进去的文字")}}},
              {"required", Json::array({"text"})}};
}

// A missing text gives an empty preview instead of an error, since the check for it belongs to
// work.
QString KeyTypeTool::approvalText(const Json &arguments) const {
  // The cut keeps surrogate pairs whole; the dialog shows the arguments too.
  return u"要往当前窗口里打字：\n"_s + clipWithSuffix(optionalString(arguments, "text").value_or(QString()), 60);
}

QCoro::Task<ToolResult> KeyTypeTool::work(std::shared_ptr<DesktopSession> session, Json arguments) const {
  // Counted below with toUcs4: an emoji outside the basic plane takes two UTF-16 units in a
  // QString but counts as one character.
  const QString text = requireString(arguments, "text");
  auto typing = session->typeText(text);
  co_await typing;
  // Characters as a person counts them: code points, as the failures count.
  co_return ToolResult::success(u"打了 %1 个字。"_s.arg(text.toUcs4().size()));
}

// --- window_type ---

QString WindowTypeTool::name() const { return u"window_type"_s; }

QString WindowTypeTool::description() const {
  return u"往指定的输入框里写字，**不抢焦点**。优先用 UI Automation 直接设值（能写中文和整段文字）；不行再给窗口里当前有焦点的控件发键盘消息。"
         u"x/y 要落在那个输入框上面，按截图上的像素算。整段替换用这个；要模拟真人一字一字敲、或者按回车提交，才用 `key_type` / `key_press`"
         u"（它们会抢焦点）。"_s;
}

// Here the point is required: unlike the click tools, this one takes no ref and finds the input
// box by x/y alone.
Json WindowTypeTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"x", property("integer", "横坐标，按截图上的像素")},
                {"y", property("integer", "纵坐标，按截图上的像素")},
                {"text", property("string", "要写进去的字")},
                {"fallback", property("boolean", "UI Automation 不行时，要不要退一步发键盘消息。默认 true")}}},
              {"required", Json::array({"x", "y", "text"})}};
}

QString WindowTypeTool::approvalText(const Json &arguments) const {
  // A value that is no text is shown as written; the call itself then
  // fails on it.
  const QString text = arguments.contains("text") ? rawText(arguments, "text") : QString();
  return u"要往窗口里后台写一段字：「"_s + clipWithSuffix(text, 40) + u"」。不会抢焦点。"_s;
}

QCoro::Task<ToolResult> WindowTypeTool::work(std::shared_ptr<DesktopSession> session, Json arguments) const {
  const qint64 x = requireInt(arguments, "x");
  const qint64 y = requireInt(arguments, "y");
  const QString text = requireString(arguments, "text");
  const bool fallback = optionalBool(arguments, "fallback", true);
  // Screenshot pixels go in unmapped, as with the clicks. fallback decides whether keyboard
  // messages may be tried when the value cannot be set through UI Automation.
  auto typing = session->typeInBackground(x, y, text, fallback);
  const DesktopActionResult action = co_await typing;
  auto mapping = session->toScreen(x, y);
  const DesktopPoint screen = co_await mapping;
  const QString where = point(screen.x, screen.y);
  // Failure is a returned result here too, and the advice added to it names key_type rather than
  // mouse_click.
  if (!action.ok)
    co_return ToolResult::failure(u"这个位置没法在后台输入（屏幕 "_s + where + u"）。"_s + action.text + kForegroundType);
  co_return ToolResult::success(u"后台写进去了 %1 个字（屏幕 "_s.arg(text.size()) + where + u"）。走的是"_s +
                                    routeWord(action.route) + u"："_s + action.text + u"。"_s +
                                    typeRouteNote(action.route),
                                Json{{"route", toStd(routeName(action.route))}, {"chars", text.size()}});
}

// --- key_press ---

QString KeyPressTool::name() const { return u"key_press"_s; }

// Steers longer text to key_type, because keys is read as one key or one combination joined with
// +.
QString KeyPressTool::description() const {
  return u"按一个键或者一组组合键，比如 `enter`、`tab`、`esc`、`ctrl+c`、`ctrl+shift+s`、`alt+f4`。要打一串**文字**用 `key_type`，别用这个。"_s;
}

Json KeyPressTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties", {{"keys", property("string", "键或者组合键，比如 `enter`、`ctrl+c`。多个键同时按用 + 连起来")}}},
              {"required", Json::array({"keys"})}};
}

// Shows the combination exactly as written, and a missing one as an empty pair of backticks.
QString KeyPressTool::approvalText(const Json &arguments) const {
  return u"要按一下键盘：`"_s + optionalString(arguments, "keys").value_or(QString()) + u"`。"_s;
}

QCoro::Task<ToolResult> KeyPressTool::work(std::shared_ptr<DesktopSession> session, Json arguments) const {
  const QString keys = requireString(arguments, "keys");
  // The string goes to the session unparsed. This tool knows no key names, so new ones need no
  // change here beyond the description.
  auto pressing = session->press(keys);
  co_await pressing;
  co_return ToolResult::success(u"按了 `"_s + keys + u"`。"_s);
}

}  // namespace q7
