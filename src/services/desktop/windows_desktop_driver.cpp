/*
 * Turns desktop operations into method calls on a channel and the untyped replies into typed
 * results. Each operation goes through invoke, which maps the channel's errors to
 * DesktopOperationError and refuses a null reply; the helpers above it then read maps, lists and
 * status words. Where a reply carries a status, a time-out or an unavailable service is thrown, so
 * that it cannot pass for an empty screen. A channel that does not implement a call also marks the
 * driver as missing, which unavailableReason reports from then on.
 */
#include "services/desktop/windows_desktop_driver.h"

#include <QImage>

#include "core/desktop/desktop_errors.h"
#include "core/desktop/desktop_image.h"
#include "core/desktop/desktop_values.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;
namespace dv = desktop_value;

namespace {

// Fixes the variant's type at 64 bits, whatever the size of the value.
QVariant number(qint64 value) { return QVariant::fromValue<qint64>(value); }

// Adds without overflow by stopping at the nearest limit: the largest value plus 1 stays the
// largest. Two numbers overflow only when their signs agree, so the sign of b tells which limit
// was passed.
qint64 plus(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

ScreenRect rectOf(const QVariantMap &map) {
  return {dv::number(map, u"left"_s), dv::number(map, u"top"_s), dv::number(map, u"width"_s),
          dv::number(map, u"height"_s)};
}

DesktopWindow windowOf(const QVariantMap &map) {
  return {.id = dv::number(map, u"id"_s),
          .title = dv::text(map, u"title"_s),
          .className = dv::text(map, u"class"_s),
          .pid = dv::number(map, u"pid"_s),
          .rect = rectOf(map),
          .foreground = dv::flag(map, u"foreground"_s),
          .minimized = dv::flag(map, u"minimized"_s)};
}

DesktopElement elementOf(const QVariantMap &map) {
  return {.name = dv::text(map, u"name"_s),
          .kind = controlKindOfType(dv::number(map, u"type"_s)),
          .enabled = dv::flag(map, u"enabled"_s),
          .interactive = dv::flag(map, u"interactive"_s),
          .offscreen = dv::flag(map, u"offscreen"_s),
          .rect = rectOf(map)};
}

// The map entries of a list value; anything that is no list gives none.
QList<QVariantMap> mapsIn(const QVariant &value) {
  // Entries that are not maps are skipped one by one; the rest of the list is still used.
  QList<QVariantMap> out;
  if (const auto list = dv::asList(value))
    for (const QVariant &entry : *list)
      if (auto map = dv::asMap(entry)) out << *map;
  return out;
}

// A host may send an empty message; the model would then read nothing.
std::optional<QString> present(std::optional<QString> text) {
  if (text && trim(*text).isEmpty()) return std::nullopt;
  return text;
}

// An unknown route name gives none, so a new word from the host does not fail an action that
// worked.
DesktopInputRoute routeOf(const QString &name) {
  if (name == u"uia") return DesktopInputRoute::uia;
  if (name == u"message") return DesktopInputRoute::message;
  if (name == u"keyboard") return DesktopInputRoute::keyboard;
  return DesktopInputRoute::none;
}

// Sorts a reply into three outcomes: a time-out or a missing service throws, "ok" gives a success
// with its route, and any other status, known or not, becomes a result with ok false that the
// caller can read.
DesktopActionResult actionOf(const QVariantMap &reply) {
  const QString detail = trim(dv::text(reply, u"detail"_s));
  const QString name = trim(dv::text(reply, u"name"_s));
  const QString status = dv::text(reply, u"status"_s);
  if (status == u"timeout")
    throw DesktopOperationError(u"后台操作超时了（那个程序的界面可能卡住了）。这次没做成，别当成\"这里没东西\"。"_s);
  if (status == u"unavailable")
    throw DesktopOperationError(detail.isEmpty() ? u"这台电脑上开不了 UI Automation。"_s : detail);
  if (status == u"ok") {
    // A name 确定 with the detail 已点击 reads "「确定」，已点击"; with neither, the text is a plain "已执行".
    QStringList parts;
    if (!name.isEmpty()) parts << u"「"_s + name + u"」"_s;
    if (!detail.isEmpty()) parts << detail;
    return {.ok = true,
            .route = routeOf(dv::text(reply, u"route"_s)),
            .text = parts.isEmpty() ? u"已执行"_s : parts.join(u"，"_s)};
  }
  return {.ok = false,
          .route = DesktopInputRoute::none,
          .text = detail.isEmpty() ? u"这个位置上没有它能操作的控件，或者那个程序不接受后台输入。"_s : detail};
}

QVariantMap point(qint64 x, qint64 y) { return {{u"x"_s, number(x)}, {u"y"_s, number(y)}}; }

}  // namespace

// Used both for the error of the failing call and for unavailableReason, so the two always give
// the same explanation.
QString desktopModuleMissingText() {
#ifdef Q_OS_WIN
  return u"这台电脑上没装上屏幕操作的原生模块（重装一下完整版应该就好了）。"_s;
#else
  // Reinstalling changes nothing here: the host answers not implemented
  // only without an X11 display it can reach.
  return u"屏幕操作需要 X11 桌面：这里连不上 X 显示（没有图形界面，或者是 Wayland 会话），看不了屏幕，也动不了鼠标键盘。"_s;
#endif
}

DesktopScreenshot screenshotOfCapture(const QVariantMap &reply) {
  const ScreenRect rect = rectOf(reply);
  const std::optional<QByteArray> bytes = dv::asBytes(reply.value(u"bytes"_s));
  if (!bytes) throw DesktopOperationError(u"原生那边没把像素传回来。"_s);
  // A side of zero would make an empty image and an infinite scale; a side
  // beyond QImage's reach cannot be a screen.
  constexpr qint64 maxSide = 32767;
  // This check has to come before the arithmetic below: it keeps stride times height well within
  // 64 bits and makes the casts to int lossless.
  if (rect.width <= 0 || rect.height <= 0 || rect.width > maxSide || rect.height > maxSide)
    throw DesktopReplyError(u"desktop reply: a capture of %1 x %2 pixels"_s.arg(rect.width).arg(rect.height));
  // Four bytes per pixel and no padding between rows: 1920 x 1080 gives a stride of 7,680 and
  // needs 8,294,400 bytes. A longer buffer is accepted and its end ignored, while a shorter one
  // would let QImage read past it.
  const qint64 stride = rect.width * 4;
  if (bytes->size() < stride * rect.height)
    throw DesktopReplyError(u"desktop reply: %1 bytes of pixels for %2 x %3"_s.arg(bytes->size()).arg(rect.width).arg(rect.height));
  // Blue, green, red and a fourth byte per pixel is RGB32 in memory on a
  // little-endian machine; a screen's alpha means nothing, so it is ignored.
  const QImage frame(reinterpret_cast<const uchar *>(bytes->constData()), static_cast<int>(rect.width),
                     static_cast<int>(rect.height), static_cast<qsizetype>(stride), QImage::Format_RGB32);
  // A frame that needs no scaling is encoded where it lies: a copy would be
  // a screen's worth of memory written for nothing.
  const QSize size = downscaledSize(frame.size());
  // The frame only borrows the memory of bytes, and image shares it when nothing is scaled. The
  // encoding must therefore be done while bytes is alive, and neither image may leave this
  // function.
  const QImage image = size == frame.size() ? frame : frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const std::optional<QByteArray> jpeg = encodeJpeg(image, 75);
  if (!jpeg) throw DesktopReplyError(u"desktop reply: the capture could not be encoded"_s);
  // The rect stays in screen pixels while the image sizes are those after scaling; a caller needs
  // both to turn a point in the picture into one on the screen.
  return {.rect = rect, .jpeg = *jpeg, .imageWidth = image.width(), .imageHeight = image.height()};
}

WindowsDesktopDriver::WindowsDesktopDriver(std::shared_ptr<DesktopChannel> channel) : channel_(std::move(channel)) {}

// Says nothing until a call has failed as not implemented: the driver does not probe the channel
// beforehand.
std::optional<QString> WindowsDesktopDriver::unavailableReason() const {
  if (missing_) return desktopModuleMissingText();
  return std::nullopt;
}

QCoro::Task<QVariant> WindowsDesktopDriver::invoke(QString method, QVariant argument) {
  QVariant reply;
  try {
    auto call = channel_->invoke(method, std::move(argument));
    reply = co_await call;
  } catch (const ChannelNotImplementedError &) {
    // Set before the throw, so the driver already counts as unavailable when the caller handles
    // the error. Nothing here sets it back.
    missing_ = true;
    throw DesktopOperationError(desktopModuleMissingText());
  } catch (const ChannelPlatformError &e) {
    // A blank message from the host is replaced by the method's name and the error code, so the
    // text is never empty.
    throw DesktopOperationError(present(e.platformMessage()).value_or(method + u" 失败了（"_s + e.code() + u"）。"_s));
  }
  // Lets the callers convert the reply without a null check of their own.
  if (dv::isNull(reply)) throw DesktopOperationError(u"原生那边对 `"_s + method + u"` 没给结果。"_s);
  co_return reply;
}

QCoro::Task<ScreenRect> WindowsDesktopDriver::screenRect() {
  auto call = invoke(u"screenRect"_s);
  const QVariant reply = co_await call;
  co_return rectOf(dv::toMap(reply, u"screenRect"));
}

QCoro::Task<QList<DesktopWindow>> WindowsDesktopDriver::listWindows() {
  auto call = invoke(u"windowList"_s);
  const QVariant reply = co_await call;
  QList<DesktopWindow> windows;
  // A reply without a usable "windows" list gives no windows rather than an error.
  for (const QVariantMap &map : mapsIn(dv::toMap(reply, u"windowList").value(u"windows"_s))) windows << windowOf(map);
  co_return windows;
}

QCoro::Task<DesktopScreenshot> WindowsDesktopDriver::capture() {
  auto call = invoke(u"capture"_s);
  const QVariant reply = co_await call;
  co_return screenshotOfCapture(dv::toMap(reply, u"capture"));
}

QCoro::Task<DesktopTreeResult> WindowsDesktopDriver::subtree() {
  auto call = invoke(u"subtree"_s);
  const QVariantMap reply = dv::toMap(co_await call, u"subtree");
  const QString status = dv::text(reply, u"status"_s);
  // Elements that came with a timed-out reply are thrown away with it: a partial tree would look
  // like a complete one.
  if (status == u"timeout")
    throw DesktopOperationError(
        u"遍历窗口控件超时了（那个程序的界面可能卡住了）。这次快照不完整，别当成\"界面上只有这么多东西\"。"_s);
  if (status == u"unavailable") throw DesktopOperationError(u"这台电脑上开不了 UI Automation 遍历。"_s);
  DesktopTreeResult tree;
  for (const QVariantMap &map : mapsIn(reply.value(u"elements"_s))) tree.elements << elementOf(map);
  // Passed on so a caller can tell a tree that was cut short from a full one; unlike a time-out,
  // this is still a result.
  tree.truncated = dv::flag(reply, u"truncated"_s);
  tree.visited = dv::number(reply, u"visited"_s);
  tree.windowTitle = dv::text(reply, u"windowTitle"_s);
  co_return tree;
}

// The elements keep the order in which the host sent them. An empty path means the query worked
// and found nothing, since a time-out or a missing service throws.
QCoro::Task<QList<DesktopElement>> WindowsDesktopDriver::elementPathAt(qint64 x, qint64 y, qint64 depth) {
  QVariantMap argument = point(x, y);
  argument.insert(u"depth"_s, number(depth));
  auto call = invoke(u"elementAt"_s, argument);
  const QVariantMap reply = dv::toMap(co_await call, u"elementAt");
  const QString status = dv::text(reply, u"status"_s);
  if (status == u"timeout")
    throw DesktopOperationError(u"查控件超时了（那个程序的界面可能卡住了）。这次查询没结果，别当成\"这里没东西\"。"_s);
  if (status == u"unavailable") throw DesktopOperationError(u"这台电脑上开不了 UI Automation 查询。"_s);
  QList<DesktopElement> path;
  for (const QVariantMap &map : mapsIn(reply.value(u"elements"_s))) path << elementOf(map);
  co_return path;
}

QCoro::Task<QList<OcrLine>> WindowsDesktopDriver::ocrRegion(ScreenRect rect) {
  const QVariantMap argument{{u"left"_s, number(rect.left)},
                             {u"top"_s, number(rect.top)},
                             {u"width"_s, number(rect.width)},
                             {u"height"_s, number(rect.height)}};
  auto call = invoke(u"ocr"_s, argument);
  const QVariantMap reply = dv::toMap(co_await call, u"ocr");
  const QString status = dv::text(reply, u"status"_s);
  // The host's own error text, when it is not blank, takes the place of the default wording in
  // both failures below.
  const std::optional<QString> error = present(dv::toOptionalText(reply.value(u"error"_s), u"error"));
  if (status == u"timeout")
    throw DesktopOperationError(error.value_or(u"认字超时了"_s) +
                                u" 这次结果不能用，别当成\"这里没有字\"。可以把区域圈小一点再试。"_s);
  if (status == u"unavailable") throw DesktopOperationError(error.value_or(u"这台电脑上认不了字。"_s));
  QList<OcrLine> lines;
  for (const QVariantMap &map : mapsIn(reply.value(u"lines"_s))) {
    const ScreenRect at = rectOf(map);
    // The host gives each line relative to the region, so the region's corner is added to get
    // screen coordinates: a line at left 20 in a region at left 100 ends up at 120. The sum
    // saturates, so an absurd reply cannot overflow.
    lines << OcrLine{.text = dv::text(map, u"text"_s),
                     .rect = {plus(rect.left, at.left), plus(rect.top, at.top), at.width, at.height}};
  }
  co_return lines;
}

QCoro::Task<> WindowsDesktopDriver::setCursor(qint64 x, qint64 y) {
  auto call = invoke(u"setCursor"_s, point(x, y));
  const QVariant reply = co_await call;
  // The host reports a refused move as a false reply, not as an error; without this check the
  // caller would go on as if the cursor had moved.
  if (!dv::toFlag(reply)) throw DesktopOperationError(u"光标挪不过去（%1, %2）。"_s.arg(x).arg(y));
}

// The records travel as raw bytes, and the host's number is returned as it is: comparing it with
// what was sent is left to the caller.
QCoro::Task<qint64> WindowsDesktopDriver::send(QByteArray records) {
  auto call = invoke(u"send"_s, records);
  const QVariant reply = co_await call;
  co_return dv::toNumber(reply, u"send");
}

// A control that refuses the action gives a result with ok false; only a time-out, a missing
// service or a failed call throws.
QCoro::Task<DesktopActionResult> WindowsDesktopDriver::invokeAt(qint64 x, qint64 y, bool fallback) {
  QVariantMap argument = point(x, y);
  argument.insert(u"fallback"_s, fallback);
  auto call = invoke(u"invokeAt"_s, argument);
  const QVariant reply = co_await call;
  co_return actionOf(dv::toMap(reply, u"invokeAt"));
}

// Reports its outcome by the same rules as invokeAt, since both replies go through actionOf.
QCoro::Task<DesktopActionResult> WindowsDesktopDriver::typeAt(qint64 x, qint64 y, QString text, bool fallback) {
  QVariantMap argument = point(x, y);
  argument.insert(u"text"_s, text);
  argument.insert(u"fallback"_s, fallback);
  auto call = invoke(u"typeAt"_s, argument);
  const QVariant reply = co_await call;
  co_return actionOf(dv::toMap(reply, u"typeAt"));
}

}  // namespace q7
