/*
 * The common base of the desktop tools, and helpers for wording elements and reading a ref. call
 * hands the tool's work to attempt, which first checks that the desktop is available, then awaits
 * the work and turns desktop errors into failure results. Only bad input leaves as an exception.
 * describeElement and refArgument touch no session, so they can be used at any point.
 */
#include "core/tools/builtin/desktop_tool.h"

#include <cmath>

#include "core/desktop/desktop_errors.h"
#include "core/desktop/desktop_session.h"
#include "core/util/numbers.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// Kinds without a word of their own, and values outside the enum, end as the general "控件".
QString kindWord(DesktopControlKind kind) {
  using K = DesktopControlKind;
  switch (kind) {
    case K::button:
      return u"按钮"_s;
    case K::checkBox:
      return u"复选框"_s;
    case K::radio:
      return u"单选框"_s;
    case K::edit:
      return u"输入框"_s;
    case K::comboBox:
      return u"下拉框"_s;
    case K::slider:
      return u"滑块"_s;
    case K::link:
      return u"链接"_s;
    case K::menuItem:
      return u"菜单项"_s;
    case K::tabItem:
      return u"标签页"_s;
    case K::listItem:
      return u"列表项"_s;
    case K::treeItem:
      return u"树节点"_s;
    case K::text:
      return u"文字"_s;
    case K::image:
      return u"图片"_s;
    case K::window:
      return u"窗口"_s;
    case K::pane:
      return u"面板"_s;
    case K::other:
      break;
  }
  return u"控件"_s;
}

// Used only when the session gives no reason of its own. It tells the model to admit the limit and
// not look for a way around it.
const QString kNoDesktop = u"这台设备上操作不了鼠标键盘，如实告诉用户做不到，别换个方式硬试。"_s;

}  // namespace

QCoro::Task<ToolResult> DesktopTool::call(Json arguments, std::shared_ptr<ToolContext>) {
  std::shared_ptr<DesktopSession> session = session_;
  // A plain pointer, so the tool object has to outlive the running call. The session is held by a
  // shared_ptr and needs no such care.
  const DesktopTool *tool = this;
  // The work starts only inside attempt, after the availability check.
  auto attempting = attempt(session, [tool, session, arguments] { return tool->work(session, arguments); });
  ToolResult result = co_await attempting;
  co_return result;
}

QCoro::Task<ToolResult> DesktopTool::attempt(std::shared_ptr<DesktopSession> session, Action action) {
  // Returns before action is called, so no part of work runs on a device without a usable desktop.
  if (!session->available()) co_return ToolResult::failure(session->unavailableReason().value_or(kNoDesktop));
  std::exception_ptr failure;
  try {
    // action is a parameter by value and lives in this coroutine's frame, so whatever it captured
    // stays alive during the await.
    auto working = action();
    ToolResult result = co_await working;
    co_return result;
  } catch (const ToolInputException &) {
    // Passed on unchanged, so the caller can tell wrong arguments from a desktop action that
    // failed. It must stand before the catch-all, which would swallow it.
    throw;
  } catch (const DesktopFormatError &error) {
    co_return ToolResult::failure(error.message());
  } catch (const DesktopOperationError &error) {
    co_return ToolResult::failure(error.message());
  } catch (...) {
    // Keeps the exception alive beyond the catch block, so its text can be worded below.
    failure = std::current_exception();
  }
  co_return ToolResult::failure(u"没做成："_s + desktopErrorText(failure));
}

// One line per element, its parts split by "｜": kind and name, states, then position and size. An
// unnamed button would start with "按钮（没有名字）".
QString describeElement(const DesktopElement &element) {
  const QString name = trim(element.name).isEmpty() ? u"（没有名字）"_s : u"「"_s + element.name + u"」"_s;
  QStringList states;
  // Three cases: clickable, clickable but greyed out, and not clickable. enabled is read only for
  // interactive elements.
  if (element.interactive) states << (element.enabled ? u"可点"_s : u"能点但现在灰着"_s);
  else states << u"不可点"_s;
  if (element.offscreen) states << u"在屏幕外"_s;
  const ScreenRect &r = element.rect;
  return kindWord(element.kind) + name + u"｜"_s + states.join(u"｜"_s) + u"｜在 %1,%2 大小 %3x%4"_s.arg(r.left)
                                                                                .arg(r.top)
                                                                                .arg(r.width)
                                                                                .arg(r.height);
}

// Accepts the forms a model may use for a ref: "12", " 12 " and 12 all give "12". An empty result
// sends the click tools on to x/y.
std::optional<QString> refArgument(const Json &arguments) {
  const auto found = arguments.find("ref");
  if (found == arguments.end()) return std::nullopt;
  if (found->is_string()) {
    QString text = trim(fromStd(found->get<std::string>()));
    // A blank string counts as no ref, so an optional key filled with "" does not block a click by
    // point.
    if (text.isEmpty()) return std::nullopt;
    return text;
  }
  if (found->is_number_integer()) return QString::number(found->get<qint64>());
  // A float without a usable whole number falls through to the end and counts as no ref, as do
  // null, booleans, arrays and objects.
  if (found->is_number_float())
    if (const std::optional<qint64> whole = truncatedInt64(found->get<double>())) return QString::number(*whole);
  return std::nullopt;
}

}  // namespace q7
