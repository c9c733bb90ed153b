/*
 * Five tools that look at the desktop and report it to the model as text, with a picture from
 * screen_shot. Each work awaits one DesktopSession call, drops what is of no use, and builds a
 * listing that names coordinates the clicking tools can take. Lists that can grow long are cut at
 * fixed limits, and the text then says how much was left out. Finding nothing is reported as a
 * success with an explanation, because the look itself worked.
 */
#include "core/tools/builtin/desktop_seeing_tools.h"

#include <algorithm>

#include "core/desktop/desktop_session.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

Json property(const char *type, const char *description) {
  return Json{{"type", type}, {"description", description}};
}

// Keeps the title lines readable when a window has no title.
QString titleOrNone(const QString &title) { return title.isEmpty() ? u"（没有标题）"_s : title; }

struct Centre {
  qint64 x;
  qint64 y;
};

// Integer division drops the half pixel: left 100 and width 51 give 125. The result still lies
// inside any rectangle with a positive size.
Centre centreOf(const ScreenRect &rect) { return {rect.left + rect.width / 2, rect.top + rect.height / 2}; }

// A null value counts as not given, so an OCR call with its region keys set to null reads the
// whole desktop.
bool present(const Json &arguments, const char *key) {
  const auto found = arguments.find(key);
  return found != arguments.end() && !found->is_null();
}

}  // namespace

// --- screen_snapshot ---

QString ScreenSnapshotTool::name() const { return u"screen_snapshot"_s; }

// Explains the line format and warns that the numbers hold for one snapshot only, since a new
// snapshot numbers everything afresh.
QString ScreenSnapshotTool::description() const {
  return u"给**当前前台窗口**拍一份带编号的结构快照：每个控件一行，`[编号] 类别 \"名字\" (左上角x,y) 宽x高`。"
         u"坐标跟 `mouse_click` 同一套。要用编号点东西，就把 `ref` 传给 `mouse_click` / `window_click`。"
         u"编号**只在这一份快照里有效**，再拍一次会全部重排。要拍哪个窗口，先把它切到前台。只读，不改界面。"_s;
}

// The arguments are left unnamed because this tool takes none.
QCoro::Task<ToolResult> ScreenSnapshotTool::work(std::shared_ptr<DesktopSession> session, Json) const {
  auto taking = session->takeSnapshot();
  const DesktopSnapshot snapshot = co_await taking;

  // Both titles are printed, so the model can notice when the window in the snapshot is not the
  // one in front.
  QString text = u"窗口："_s + titleOrNone(snapshot.windowTitle()) + u'\n';
  text += u"前台窗口："_s + titleOrNone(snapshot.foregroundTitle()) + u'\n';
  text += u"截图 %1x%2，下面的坐标都按这张截图算（跟 mouse_click 同一套）。\n"_s.arg(snapshot.imageWidth())
              .arg(snapshot.imageHeight());
  text += u'\n';
  if (snapshot.elements().isEmpty())
    text += u"这个窗口里没扫到可用的控件（可能是自绘界面）。可以先用 `screen_shot` 看图，或者用 `screen_ocr` 认字。\n"_s;
  // The line format belongs to toModelText, and the description above promises that format to the
  // model, so the two must change together.
  for (const SnapshotElement &element : snapshot.elements()) text += element.toModelText() + u'\n';
  const qint64 listed = snapshot.elements().size();
  if (snapshot.truncated()) {
    // Two different causes of a cut. If the tree walk hit its limit, the total is itself
    // incomplete and is not quoted. Otherwise both numbers are given, for example 180 after
    // merging and 150 listed.
    const QString why = snapshot.treeTruncated()
                            ? u"遍历撞到上限，窗口里还有没扫到的元素"_s
                            : u"合并后有 %1 个，只列了 %2 个"_s.arg(snapshot.total()).arg(listed);
    text += u"已截断，仅显示 %1 个元素（"_s.arg(listed) + why + u"）。\n"_s;
  }
  if (snapshot.note()) text += u"注："_s + *snapshot.note() + u'\n';
  text += u"\n编号只在这一份快照里有效。点它用 `mouse_click` 传 `ref`（或者在后台点用 `window_click`）。"_s;
  co_return ToolResult::success(trimRight(text), Json{{"elements", listed},
                                                      {"total", snapshot.total()},
                                                      {"visited", snapshot.visited()},
                                                      {"truncated", snapshot.truncated()}});
}

// --- screen_shot ---

QString ScreenShotTool::name() const { return u"screen_shot"_s; }

QString ScreenShotTool::description() const {
  return u"拍一张现在的屏幕（所有显示器连起来的整块桌面），图会直接给你看。要操作图形界面、找按钮在哪儿、看某个程序现在是什么状态，"
         u"先拍一张。拍之前跟用户说一声——截到的画面会发给你在用的那个模型服务。"_s;
}

QCoro::Task<ToolResult> ScreenShotTool::work(std::shared_ptr<DesktopSession> session, Json) const {
  auto shooting = session->shoot();
  const DesktopScreenshot shot = co_await shooting;
  // Refers into shot, which the coroutine frame keeps alive until the end.
  const ScreenRect &r = shot.rect;
  // Gives the size of the desktop and of the picture separately, as the two may differ. The model
  // is told to measure on the picture and leave the conversion to the tools. The origin can be
  // negative when a monitor sits left of or above the primary one.
  const QString text = u"拍好了。整块桌面是 %1 x %2，左上角在 (%3, %4)。你看到这张图是 %5 x %6 的，"
                       u"按图上量到的像素给坐标就行，换算我来做。"_s.arg(r.width)
                           .arg(r.height)
                           .arg(r.left)
                           .arg(r.top)
                           .arg(shot.imageWidth)
                           .arg(shot.imageHeight);
  ToolResult result = ToolResult::success(
      text, Json{{"screen", toStd(u"%1x%2"_s.arg(r.width).arg(r.height))},
                 {"image", toStd(u"%1x%2"_s.arg(shot.imageWidth).arg(shot.imageHeight))}});
  // The picture travels in images, apart from the text. The structured data holds only the two
  // sizes.
  result.images << ImagePart{QString::fromLatin1(shot.jpeg.toBase64()), u"image/jpeg"_s};
  co_return result;
}

// --- screen_find_element ---

QString ScreenFindElementTool::name() const { return u"screen_find_element"_s; }

QString ScreenFindElementTool::description() const {
  return u"查截图上的 (x, y) 那个点是什么控件：叫什么、哪一类、能不能点、在哪儿。坐标跟 `mouse_click` 一样（最近那张截图上的像素）。"
         u"不确定某处能不能点、或者点下去没反应想搞清楚为什么，先用这个查——比再拍一张截图省得多。"_s;
}

// The range 0 to 6 for depth stands only in the description, so work has to enforce it.
Json ScreenFindElementTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"x", property("integer", "横坐标，按截图上的像素")},
                {"y", property("integer", "纵坐标，按截图上的像素")},
                {"depth", property("integer", "往上报几层父控件（0–6），默认 3。想搞清楚这个按钮属于哪个面板/窗口就调大一点")}}},
              {"required", Json::array({"x", "y"})}};
}

QCoro::Task<ToolResult> ScreenFindElementTool::work(std::shared_ptr<DesktopSession> session, Json arguments) const {
  const qint64 x = requireInt(arguments, "x");
  const qint64 y = requireInt(arguments, "y");
  // Clamped rather than refused: 9 becomes 6 and -1 becomes 0.
  const qint64 depth = std::clamp<qint64>(optionalInt(arguments, "depth", 3), 0, 6);
  auto looking = session->elementsAt(x, y, depth);
  // The code below relies on the order: the element at the point comes first, then its parents
  // going outwards.
  const QList<DesktopElement> path = co_await looking;

  QList<DesktopElement> kept;
  // Elements with neither a name nor a use are dropped, so the first one kept may be a parent of
  // what lies directly under the point.
  for (const DesktopElement &element : path)
    if (!trim(element.name).isEmpty() || element.interactive) kept << element;
  if (kept.isEmpty()) {
    co_return ToolResult::success(
        u"(%1, %2) 这里没东西：那个点上没有能认出来的控件（可能是桌面背景、纯图画，或者这个程序不支持被查询）。"_s.arg(x).arg(y));
  }
  // kept is not empty here, which makes first() valid.
  const Centre centre = centreOf(kept.first().rect);
  QString text = u"点 (%1, %2) 是："_s.arg(x).arg(y) + describeElement(kept.first()) +
                 u"｜中心 (%1, %2)"_s.arg(centre.x).arg(centre.y);
  for (qsizetype i = 1; i < kept.size(); ++i) text += u"\n  上级："_s + describeElement(kept[i]);
  // Searches outwards from the point, so a plain label inside an enabled button leads to the
  // button. A disabled control is skipped even though it is interactive.
  const auto clickable =
      std::find_if(kept.begin(), kept.end(), [](const DesktopElement &e) { return e.interactive && e.enabled; });
  if (clickable != kept.end()) {
    // The centre of the clickable element, which may differ from the one in the first line when
    // that element is a parent.
    const Centre target = centreOf(clickable->rect);
    text += u"\n要点它就用 `mouse_click` 点 (%1, %2)。"_s.arg(target.x).arg(target.y);
  }
  co_return ToolResult::success(text);
}

// --- screen_ocr ---

QString ScreenOcrTool::name() const { return u"screen_ocr"_s; }

QString ScreenOcrTool::description() const {
  return u"认屏幕上的字（OCR），一行一条返回，每行前面是**这一行的中心点**。控件查不出名字的地方（图片、游戏、网页里画出来的字、远程桌面）"
         u"用它；普通程序先用 `screen_find_element`，那个快得多也准得多。不给区域就认整块桌面，给了 x/y/width/height 只认那一块——"
         u"圈小一点又快又准。坐标跟 `mouse_click` 一样，是最近那张截图上的像素。"_s;
}

Json ScreenOcrTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"x", property("integer", "区域左上角横坐标（不给就整屏）")},
                {"y", property("integer", "区域左上角纵坐标（不给就整屏）")},
                {"width", property("integer", "区域宽")},
                {"height", property("integer", "区域高")}}}};
}

QCoro::Task<ToolResult> ScreenOcrTool::work(std::shared_ptr<DesktopSession> session, Json arguments) const {
  // A region needs all four values. If one is missing or null, the others are ignored and the
  // whole desktop is read.
  const bool region = present(arguments, "x") && present(arguments, "y") && present(arguments, "width") &&
                      present(arguments, "height");
  // Left empty to ask the session for the whole desktop.
  std::optional<qint64> x, y, width, height;
  if (region) {
    x = requireInt(arguments, "x");
    y = requireInt(arguments, "y");
    width = requireInt(arguments, "width");
    height = requireInt(arguments, "height");
  }
  auto reading = session->readText(x, y, width, height);
  const QList<OcrLine> lines = co_await reading;

  QList<OcrLine> kept;
  // Blank lines go before anything is counted, so the total and the "not listed" number refer only
  // to lines with text.
  for (const OcrLine &line : lines)
    if (!trim(line.text).isEmpty()) kept << line;
  if (kept.isEmpty()) co_return ToolResult::success(region ? u"这块区域里没认出字。"_s : u"整块桌面上没认出字。"_s);

  QString listing;
  qsizetype listed = 0;
  for (const OcrLine &line : kept) {
    // Two limits apply, lines and characters, and whichever is reached first ends the list. With
    // 250 short lines, 200 are listed and 50 reported as left out.
    if (listed == kMaxLines) break;
    const Centre centre = centreOf(line.rect);
    // arg fills only the coordinates and the recognised text is joined on afterwards, so a %1 on
    // the screen cannot be mistaken for a placeholder. The entry's length includes the coordinates
    // and the line break: a listing of 5990 plus an entry of 20 would pass 6000, so it stops
    // there.
    const QString entry = u"[%1,%2] "_s.arg(centre.x).arg(centre.y) + line.text + u'\n';
    // A line is never cut: one that does not fit ends the list.
    if (listing.size() + entry.size() > kMaxChars) break;
    listing += entry;
    ++listed;
  }
  const qsizetype total = kept.size();
  QString text = u"认出 %1 行字"_s.arg(total);
  if (listed < total) text += u"，下面只列了前 %1 行（结果太长了）"_s.arg(listed);
  text += u"。每行前面的坐标是这一行的中心点，要操作它就用 `mouse_click` 点那里。\n\n"_s + listing;
  if (listed < total) text += u"\n…还有 %1 行没列出来。想看就把区域圈小一点再认。"_s.arg(total - listed);
  // lines is the full count and listed the shown part, so a cut can also be seen from the data.
  co_return ToolResult::success(text, Json{{"lines", total}, {"listed", listed}});
}

// --- window_list ---

QString WindowListTool::name() const { return u"window_list"_s; }

// Points the model to the background tools for a window that is not in front.
QString WindowListTool::description() const {
  return u"列出这台电脑上打开着的窗口（标题、位置、大小、进程号、是不是前台）。要操作一个**不在前台**的窗口、不想把用户正在看的窗口顶掉，"
         u"就先看这里；拿到位置之后用 `window_click` / `window_type` 在后台操作。最小化的窗口也会列出来——它可以收后台输入，"
         u"只是截屏里看不见。"_s;
}

QCoro::Task<ToolResult> WindowListTool::work(std::shared_ptr<DesktopSession> session, Json) const {
  auto listing = session->windows();
  QList<DesktopWindow> windows = co_await listing;
  if (windows.isEmpty())
    co_return ToolResult::success(u"现在一个窗口都没列出来（桌面可能是空的，或者窗口都没标题）。"_s);

  // Windows that tie keep the native side's order.
  std::stable_sort(windows.begin(), windows.end(), [](const DesktopWindow &a, const DesktopWindow &b) {
    // The foreground window comes first, then the rest from top to bottom and from left to right.
    // Equal windows compare false both ways, as the sort requires.
    if (a.foreground != b.foreground) return a.foreground;
    if (a.rect.top != b.rect.top) return a.rect.top < b.rect.top;
    return a.rect.left < b.rect.left;
  });
  const qsizetype total = windows.size();
  QString text = u"一共 %1 个窗口：\n\n"_s.arg(total);
  // Sorting comes before this cut, so the foreground window is always among those shown. With 43
  // windows, 40 are listed and 3 reported as left out, while the data carries 43.
  for (qsizetype i = 0; i < total && i < kMaxWindows; ++i) text += windows[i].toModelText() + u'\n';
  if (total > kMaxWindows) text += u"…还有 %1 个没列出来。\n"_s.arg(total - kMaxWindows);
  text += u"\n要操作某个窗口，用它的位置坐标调 `window_click` / `window_type`——这条路不会把它拉到前台，也不会动用户的鼠标。"_s;
  co_return ToolResult::success(trimRight(text), Json{{"windows", total}});
}

}  // namespace q7
