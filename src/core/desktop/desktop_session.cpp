/*
 * Turns image-pixel requests into screen-pixel driver calls and maps the replies back through the
 * last shot's area and scale. shoot() replaces that shot, so a capture made by takeSnapshot() or
 * cropAround() also changes what later coordinates mean. takeSnapshot() merges controls with
 * recognised text and stores a numbered list; clickSnapshotRef() looks an entry up there, finds it
 * again on the screen, checks how far it moved, clicks and reads the area back. Before the first
 * shot, coordinates are screen pixels counted from the screen's top-left corner.
 */
#include "core/desktop/desktop_session.h"

#include <QImage>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/desktop/desktop_errors.h"
#include "core/desktop/desktop_geometry.h"
#include "core/desktop/desktop_image.h"
#include "core/desktop/input_bytes.h"
#include "core/util/errors.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;
using namespace desktop_geometry;

namespace {

// Upper limit for the numbered entries of one snapshot; interactive controls take their places
// first.
constexpr qsizetype kMaxListed = 160;
// Upper limit for the uncovered regions one snapshot reads; the rest are reported in its note.
constexpr qsizetype kMaxOcrRegions = 24;
// In screen pixels, checked on each axis; a move of exactly 8 still passes.
constexpr qint64 kMaxMove = 8;
// In image pixels, because it widens element rectangles that are already mapped to the image.
constexpr qint64 kReadBackMargin = 8;
constexpr qint64 kPathDepth = 6;

// Used when there is no snapshot or the reference is not in it. clickSnapshotRef() has its own
// sentences for a control that vanished or moved.
const QString kStale = u"快照已过期，请重新 snapshot。"_s;

// Integer halves round down: left 10 and width 5 give x 12.
DesktopPoint centreOf(const ScreenRect &rect) {
  return {addClamped(rect.left, rect.width / 2), addClamped(rect.top, rect.height / 2)};
}

// Both edges count as inside, so left 10 and width 5 accept x from 10 to 15. Text centred exactly
// on a control's border still belongs to it.
bool contains(const ScreenRect &rect, DesktopPoint point) {
  return rect.left <= point.x && point.x <= addClamped(rect.left, rect.width) && rect.top <= point.y &&
         point.y <= addClamped(rect.top, rect.height);
}

// The smallest qint64 has no positive counterpart and std::abs on it is undefined, so that one
// difference becomes the largest value instead.
qint64 distance(qint64 a, qint64 b) {
  const qint64 difference = subtractClamped(a, b);
  return difference == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : std::abs(difference);
}

// Widens by the margin on all four sides: (100, 50) 40 x 20 with margin 8 becomes (92, 42) 56 x
// 36. The result may start below 0; readText() cuts it to the screen.
ScreenRect grown(const ScreenRect &rect, qint64 margin) {
  return {subtractClamped(rect.left, margin), subtractClamped(rect.top, margin), addClamped(rect.width, 2 * margin),
          addClamped(rect.height, 2 * margin)};
}

// The screen point of an image point with the given screen area and scale,
// kept on the screen. A side left at 0 by a malformed reply pins the point to
// the area's edge.
DesktopPoint mapToScreen(qint64 x, qint64 y, const ScreenRect &screen, double s) {
  const qint64 sx = addClamped(screen.left, roundHalfAway(static_cast<double>(x) * s));
  const qint64 sy = addClamped(screen.top, roundHalfAway(static_cast<double>(y) * s));
  // The last pixel lies at left + width - 1: with left 0, width 1920 and scale 1.5, image x 1280
  // maps to 1920 and is pulled back to 1919. The max keeps the upper bound from falling below the
  // lower one, which std::clamp requires.
  const qint64 lastX = std::max(screen.left, addClamped(screen.left, screen.width - 1));
  const qint64 lastY = std::max(screen.top, addClamped(screen.top, screen.height - 1));
  return {std::clamp(sx, screen.left, lastX), std::clamp(sy, screen.top, lastY)};
}

}  // namespace

QString shortReadBackText(const QString &text) {
  if (text.size() <= 40) return text;
  return clipAtCodeUnit(text, 40) + u"…"_s;
}

DesktopSession::DesktopSession(std::shared_ptr<DesktopDriver> driver) : driver_(std::move(driver)) {}

double DesktopSession::scale() const { return lastShot_ ? scaleOf(*lastShot_) : 1.0; }

// Prefers the area stored with the last shot over a fresh query, so that points are measured
// against the same area as the image they were read from.
QCoro::Task<ScreenRect> DesktopSession::screenArea() {
  if (lastShot_) co_return lastShot_->rect;
  auto call = driver_->screenRect();
  const ScreenRect screen = co_await call;
  co_return screen;
}

// lastShot_ changes after the capture has succeeded; if the driver throws, the earlier shot and
// its scale stay in force.
QCoro::Task<DesktopScreenshot> DesktopSession::shoot() {
  auto call = driver_->capture();
  DesktopScreenshot shot = co_await call;
  lastShot_ = shot;
  co_return shot;
}

QCoro::Task<DesktopPoint> DesktopSession::toScreen(qint64 x, qint64 y) {
  // Taken before the await so that scale and area belong together: both from the last shot, or
  // scale 1 with the driver's screen when there is none.
  const double s = scale();
  auto area = screenArea();
  const ScreenRect screen = co_await area;
  co_return mapToScreen(x, y, screen, s);
}

QCoro::Task<DesktopPoint> DesktopSession::toUserPoint(qint64 screenX, qint64 screenY) {
  if (lastShot_) {
    // rectToImage() works on rectangles, so the point travels as a 1 x 1 one and its corner is the
    // answer.
    const ScreenRect image = rectToImage({screenX, screenY, 1, 1}, *lastShot_);
    co_return DesktopPoint{image.left, image.top};
  }
  // Without a shot the scale is 1 and just the screen's origin is removed: on a screen starting at
  // -1920, screen x -1900 becomes 20.
  auto area = driver_->screenRect();
  const ScreenRect screen = co_await area;
  co_return DesktopPoint{subtractClamped(screenX, screen.left), subtractClamped(screenY, screen.top)};
}

QCoro::Task<QList<OcrLine>> DesktopSession::readText(std::optional<qint64> x, std::optional<qint64> y,
                                                     std::optional<qint64> width, std::optional<qint64> height) {
  // Copied before the first await. The tiles are read one after another, and a new shot taken
  // meanwhile must not change the scale between the request and its results.
  const std::optional<DesktopScreenshot> shot = lastShot_;
  auto area = screenArea();
  const ScreenRect screen = co_await area;
  std::optional<ScreenRect> region = screen;
  // If even one of the four values is absent, the others are ignored and the whole screen is read.
  if (x && y && width && height) {
    const double s = shot ? scaleOf(*shot) : 1.0;
    const auto scaled = [s](qint64 value) { return roundHalfAway(static_cast<double>(value) * s); };
    // Origin and size are scaled separately, then the screen's origin is added to the position
    // alone. With scale 1.5 and a screen at 0, x 100 and width 200 become 150 and 300.
    region = clampToScreen({addClamped(screen.left, scaled(*x)), addClamped(screen.top, scaled(*y)), scaled(*width),
                            scaled(*height)},
                           screen);
  }
  if (!region)
    throw DesktopOperationError(
        u"这块区域整个在屏幕外面（或者算下来不到 1 像素）。x/y/width/height 要按截图上的坐标给，不是物理像素。"_s);
  QList<OcrLine> lines;
  // Lines are collected in tile order. A driver failure on one tile leaves the method with the
  // lines found so far dropped, so callers that can go on without text catch it themselves.
  for (const ScreenRect &tile : tiles(*region)) {
    auto call = driver_->ocrRegion(tile);
    const QList<OcrLine> found = co_await call;
    for (const OcrLine &line : found)
      lines << OcrLine{line.text, shot ? rectToImage(line.rect, *shot) : rectToUserSpace(line.rect, screen)};
  }
  co_return lines;
}

// Works in five steps: capture, walk the control tree, read text where controls leave gaps, merge
// and sort, then number and store. The capture comes first because both the control rectangles and
// readText() are converted through it.
QCoro::Task<DesktopSnapshot> DesktopSession::takeSnapshot() {
  auto capture = shoot();
  const DesktopScreenshot shot = co_await capture;
  auto walk = driver_->subtree();
  const DesktopTreeResult tree = co_await walk;
  const qint64 imageWidth = shot.imageWidth;
  const qint64 imageHeight = shot.imageHeight;

  QList<DesktopElement> kept;
  QList<ScreenRect> covering;
  for (const DesktopElement &element : tree.elements) {
    if (element.offscreen) continue;
    DesktopElement mapped = element;
    mapped.rect = rectToImage(element.rect, shot);
    kept << mapped;
    const bool named = !trim(mapped.name).isEmpty();
    const bool container = mapped.kind == DesktopControlKind::window || mapped.kind == DesktopControlKind::pane;
    // Decides which controls count as explaining their area. A window or pane that is not
    // interactive is left out even when named, since its rectangle would hide everything inside it
    // from text recognition; unnamed passive elements are left out too.
    if (!mapped.interactive && !(named && !container)) continue;
    const qint64 x0 = std::max<qint64>(mapped.rect.left, 0);
    const qint64 x1 = std::min(addClamped(mapped.rect.left, mapped.rect.width), imageWidth);
    const qint64 y0 = std::max<qint64>(mapped.rect.top, 0);
    const qint64 y1 = std::min(addClamped(mapped.rect.top, mapped.rect.height), imageHeight);
    // Rectangles are cut to the image, and those left without area are skipped. In a 1000 pixel
    // wide image, left -20 and width 50 become left 0 and width 30.
    if (x1 > x0 && y1 > y0) covering << ScreenRect{x0, y0, x1 - x0, y1 - y0};
  }

  const QList<ScreenRect> regions = uncoveredRegions(imageWidth, imageHeight, covering);
  QStringList notes;
  if (regions.size() > kMaxOcrRegions)
    notes << u"UIA 没覆盖的地方太多，OCR 只认了前 %1 块（一共 %2 块）。"_s.arg(kMaxOcrRegions).arg(regions.size());
  QList<OcrLine> lines;
  // Reads at most the first 24 regions in the order uncoveredRegions() gives them; with 30 regions
  // the note above says that 24 of 30 were read.
  for (const ScreenRect &region : regions.first(std::min(regions.size(), kMaxOcrRegions))) {
    try {
      auto read = readText(region.left, region.top, region.width, region.height);
      const QList<OcrLine> found = co_await read;
      lines += found;
    } catch (...) {
      notes << u"OCR 没跑成（"_s + desktopErrorText(std::current_exception()) + u"），这份快照只有 UIA 部分。"_s;
      break;
    }
  }

  QList<SnapshotElement> interactive;
  QList<SnapshotElement> others;
  // Points into kept, which must not be changed while these pointers are in use. Named windows and
  // panes are included, so recognised text that repeats a window's title inside that window can be
  // dropped as well.
  QList<const DesktopElement *> named;
  for (const DesktopElement &element : kept) {
    const bool hasName = !trim(element.name).isEmpty();
    if (hasName) named << &element;
    const SnapshotElement entry{.name = element.name,
                                .kind = element.kind,
                                .rect = element.rect,
                                .interactive = element.interactive,
                                .enabled = element.enabled,
                                .source = SnapshotSource::uia};
    // Interactive controls stay even without a name, since they can be clicked; passive ones need
    // a name to be worth listing.
    if (element.interactive)
      interactive << entry;
    else if (hasName)
      others << entry;
  }
  for (const OcrLine &line : lines) {
    if (trim(line.text).isEmpty()) continue;
    const DesktopPoint centre = centreOf(line.rect);
    // Position and wording must both agree. Text lying over a control but reading differently is
    // kept, because the control's name does not tell the model about it.
    const bool explained = std::any_of(named.cbegin(), named.cend(), [&](const DesktopElement *element) {
      return contains(element->rect, centre) && similarText(line.text, element->name);
    });
    if (explained) continue;
    others << SnapshotElement{.name = line.text,
                              .kind = DesktopControlKind::text,
                              .rect = line.rect,
                              .interactive = false,
                              .enabled = true,
                              .source = SnapshotSource::ocr};
  }
  // Reading order, by exact top and then left: an entry at top 99 comes before one at top 100,
  // however far right it is.
  const auto byPosition = [](const SnapshotElement &a, const SnapshotElement &b) {
    return a.rect.top != b.rect.top ? a.rect.top < b.rect.top : a.rect.left < b.rect.left;
  };
  // Stable sorting keeps entries at the same position in the order they were added; among the
  // others, that puts controls before recognised text.
  std::stable_sort(interactive.begin(), interactive.end(), byPosition);
  std::stable_sort(others.begin(), others.end(), byPosition);

  const qsizetype total = interactive.size() + others.size();
  // Interactive entries fill the list first and the others share what is left. With 100
  // interactive and 90 others, 100 + 60 are listed, total is 190 and truncated becomes true; with
  // 200 interactive, 160 are listed and no others.
  QList<SnapshotElement> listed = interactive.first(std::min(interactive.size(), kMaxListed));
  listed += others.first(std::min(others.size(), kMaxListed - listed.size()));
  // Numbered after sorting and cutting, so the references run from "1" without gaps and follow the
  // list order.
  for (qsizetype i = 0; i < listed.size(); ++i) listed[i].ref = QString::number(i + 1);

  DesktopSnapshot snapshot({.elements = listed,
                            .windowTitle = tree.windowTitle,
                            .foregroundTitle = tree.windowTitle,
                            .imageWidth = imageWidth,
                            .imageHeight = imageHeight,
                            .total = total,
                            .truncated = tree.truncated || listed.size() < total,
                            .treeTruncated = tree.truncated,
                            .visited = tree.visited,
                            .note = notes.isEmpty() ? std::nullopt : std::optional(notes.join(u' '))});
  // Stored at the very end, so a failure further up leaves the earlier snapshot in place. The
  // shared pointer lets a click hold on to the snapshot it started from while a newer one replaces
  // it.
  lastSnapshot_ = std::make_shared<const DesktopSnapshot>(snapshot);
  co_return snapshot;
}

QCoro::Task<> DesktopSession::click(qint64 x, qint64 y, InputMouseButton button, qint64 count) {
  auto map = toScreen(x, y);
  const DesktopPoint at = co_await map;
  auto move = driver_->setCursor(at.x, at.y);
  co_await move;
  for (qint64 i = 0; i < count; ++i) {
    auto down = driver_->send(InputBytes::mouseButton(button, true));
    co_await down;
    auto up = driver_->send(InputBytes::mouseButton(button, false));
    co_await up;
  }
}

// This path sends no cursor movement or mouse input of its own; the driver acts at the mapped
// point, and its result comes back unchanged, ok or not.
QCoro::Task<DesktopActionResult> DesktopSession::clickInBackground(qint64 x, qint64 y, bool allowFallback) {
  auto map = toScreen(x, y);
  const DesktopPoint at = co_await map;
  auto call = driver_->invokeAt(at.x, at.y, allowFallback);
  const DesktopActionResult result = co_await call;
  co_return result;
}

QCoro::Task<DesktopActionResult> DesktopSession::typeInBackground(qint64 x, qint64 y, QString text,
                                                                  bool allowFallback) {
  auto map = toScreen(x, y);
  const DesktopPoint at = co_await map;
  auto call = driver_->typeAt(at.x, at.y, text, allowFallback);
  const DesktopActionResult result = co_await call;
  co_return result;
}

QCoro::Task<> DesktopSession::scroll(qint64 steps, std::optional<qint64> x, std::optional<qint64> y) {
  // One coordinate alone is ignored: the wheel then turns without the cursor being moved first.
  if (x && y) {
    auto map = toScreen(*x, *y);
    const DesktopPoint at = co_await map;
    auto move = driver_->setCursor(at.x, at.y);
    co_await move;
  }
  auto wheel = driver_->send(InputBytes::mouseWheel(steps));
  co_await wheel;
}

QCoro::Task<qint64> DesktopSession::typeText(QString text) {
  auto call = driver_->send(InputBytes::text(text));
  const qint64 reply = co_await call;
  co_return reply;
}

QCoro::Task<qint64> DesktopSession::press(QString combo) {
  // Parsed before the driver is touched, so a combination that cannot be read throws with no key
  // sent.
  const QList<int> codes = VirtualKeys::parseCombo(combo);
  auto call = driver_->send(InputBytes::combo(codes));
  const qint64 reply = co_await call;
  co_return reply;
}

QCoro::Task<QList<DesktopElement>> DesktopSession::elementsAt(qint64 x, qint64 y, qint64 depth) {
  auto map = toScreen(x, y);
  const DesktopPoint at = co_await map;
  auto call = driver_->elementPathAt(at.x, at.y, depth);
  QList<DesktopElement> path = co_await call;
  const std::optional<DesktopScreenshot> shot = lastShot_;
  std::optional<ScreenRect> screen;
  // screen gets a value exactly when there is no shot, which is the one case where the loop below
  // dereferences it.
  if (!shot) {
    auto area = driver_->screenRect();
    screen = co_await area;
  }
  for (DesktopElement &element : path)
    element.rect = shot ? rectToImage(element.rect, *shot) : rectToUserSpace(element.rect, *screen);
  co_return path;
}

QCoro::Task<QList<DesktopWindow>> DesktopSession::windows() {
  auto call = driver_->listWindows();
  const QList<DesktopWindow> windows = co_await call;
  co_return windows;
}

// Captures anew, works out the crop in image pixels, cuts it from the decoded JPEG and reports its
// area in screen pixels. The crop is returned but not stored, so later coordinates still refer to
// the full capture.
QCoro::Task<std::optional<DesktopScreenshot>> DesktopSession::cropAround(qint64 screenX, qint64 screenY) {
  auto capture = shoot();
  const DesktopScreenshot shot = co_await capture;
  const double s = scaleOf(shot);
  // The subtraction is done in doubles, so extreme screen coordinates cannot overflow a qint64.
  const qint64 cx = roundHalfAway((static_cast<double>(screenX) - static_cast<double>(shot.rect.left)) / s);
  const qint64 cy = roundHalfAway((static_cast<double>(screenY) - static_cast<double>(shot.rect.top)) / s);
  // Half the crop in image pixels: at scale 1.5 these are 133 and 100, so a full crop is 266 x 200
  // image pixels, or 399 x 300 on the screen.
  const qint64 hw = roundHalfAway(400.0 / s / 2.0);
  const qint64 hh = roundHalfAway(300.0 / s / 2.0);
  // One axis: start half a crop before the centre, cut at both image edges.
  const auto span = [](qint64 centre, qint64 half, qint64 limit) {
    qint64 start = subtractClamped(centre, half);
    qint64 length = 2 * half;
    // What lies before the edge is cut off, not shifted inwards: centre 40 with half 133 would
    // start at -93, so the crop runs from 0 with length 173.
    if (start < 0) {
      length = addClamped(half, centre);
      start = 0;
    }
    // The same at the far edge: with limit 1280, centre 1250 and half 133, the start is 1117 and
    // the length shrinks from 266 to 163.
    if (addClamped(start, length) > limit) length = limit - start;
    return std::pair{start, length};
  };
  const auto [x0, width] = span(cx, hw, shot.imageWidth);
  const auto [y0, height] = span(cy, hh, shot.imageHeight);
  // A centre more than half a crop outside the image gives a length below 1 on that axis, which
  // means there is nothing to show.
  if (width < 1 || height < 1) co_return std::nullopt;
  const QImage image = QImage::fromData(shot.jpeg, "JPEG");
  if (image.isNull()) co_return std::nullopt;
  const QImage crop = image.copy(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(width),
                                 static_cast<int>(height));
  const std::optional<QByteArray> jpeg = encodeJpeg(crop, 70);
  if (!jpeg) co_return std::nullopt;
  const auto screen = [s](qint64 value) { return roundHalfAway(static_cast<double>(value) * s); };
  co_return DesktopScreenshot{.rect = {addClamped(shot.rect.left, screen(x0)), addClamped(shot.rect.top, screen(y0)),
                                       screen(width), screen(height)},
                              .jpeg = *jpeg,
                              .imageWidth = crop.width(),
                              .imageHeight = crop.height()};
}

// Returns a copy, so the entry stays usable after the snapshot is forgotten or replaced. The
// reference must match exactly; callers normalise it first.
SnapshotElement DesktopSession::snapshotElement(const QString &ref) const {
  if (lastSnapshot_)
    if (auto element = lastSnapshot_->elementOf(ref)) return *element;
  throw DesktopOperationError(kStale);
}

// Accepts the reference as the model wrote it and turns a malformed one into none instead of
// throwing. "[#12]" is looked up as "12" and shown as "[12]" with the name, or with the kind's
// label when there is no name.
std::optional<QString> DesktopSession::describeSnapshotRef(const QString &raw) const {
  QString ref;
  try {
    ref = normalizeSnapshotRef(raw);
  } catch (const DesktopFormatError &) {
    return std::nullopt;
  }
  if (!lastSnapshot_) return std::nullopt;
  const std::optional<SnapshotElement> element = lastSnapshot_->elementOf(ref);
  if (!element) return std::nullopt;
  if (element->hasName()) return u"["_s + ref + u"]「"_s + element->name + u"」"_s;
  return u"["_s + ref + u"] "_s + label(element->kind);
}

// Compares the pointers, not the contents: a newer snapshot with identical entries is still kept.
void DesktopSession::forgetSnapshot(const std::shared_ptr<const DesktopSnapshot> &stale) {
  // A snapshot taken while the click looked is not the stale one.
  if (lastSnapshot_ == stale) lastSnapshot_.reset();
}

QCoro::Task<RefClickOutcome> DesktopSession::clickSnapshotRef(QString ref, RefClickOptions options) {
  // Held from before the first await, so that a failure later on forgets this snapshot and not one
  // taken in the meantime.
  const std::shared_ptr<const DesktopSnapshot> snapshot = lastSnapshot_;
  const SnapshotElement element = snapshotElement(ref);
  auto locate = locateSnapshotElement(element);
  const std::optional<Located> found = co_await locate;
  if (!found) {
    forgetSnapshot(snapshot);
    throw DesktopOperationError(u"快照已过期（控件已经找不到了）。请重新 snapshot 再点。"_s);
  }
  // The old centre goes through the current shot, and the comparison is made in screen pixels, so
  // the limit means the same at every image scale.
  const DesktopPoint centre = centreOf(element.rect);
  auto map = toScreen(centre.x, centre.y);
  const DesktopPoint expected = co_await map;
  // The larger of the two axis distances decides: 6 across and 8 down count as 8 and pass, while 9
  // on either axis is refused.
  const qint64 moved = std::max(distance(found->screen.x, expected.x), distance(found->screen.y, expected.y));
  if (moved > kMaxMove) {
    forgetSnapshot(snapshot);
    throw DesktopOperationError(u"快照已过期（控件移动了 %1 像素）。请重新 snapshot 再点。"_s.arg(moved));
  }
  RefClickOutcome outcome{.element = element, .x = found->screen.x, .y = found->screen.y};
  if (options.background) {
    // Both click methods take image pixels and convert them again, so they get the user point; the
    // outcome reports the screen point.
    auto call = clickInBackground(found->user.x, found->user.y, options.allowFallback);
    const DesktopActionResult action = co_await call;
    outcome.action = action;
    if (!action.ok) co_return outcome;
  } else {
    auto call = click(found->user.x, found->user.y, options.button, options.count);
    co_await call;
  }
  auto readBack = readBackAfterClick(element);
  outcome.readBack = co_await readBack;
  co_return outcome;
}

// Looks for the element where the snapshot saw it and returns its present centre in both
// coordinate spaces, or none. Controls are searched in the driver's element path at the old
// centre, recognised text by reading the area again.
QCoro::Task<std::optional<DesktopSession::Located>> DesktopSession::locateSnapshotElement(SnapshotElement element) {
  const DesktopPoint centre = centreOf(element.rect);
  if (element.source == SnapshotSource::uia) {
    auto map = toScreen(centre.x, centre.y);
    const DesktopPoint at = co_await map;
    auto look = driver_->elementPathAt(at.x, at.y, kPathDepth);
    const QList<DesktopElement> path = co_await look;
    const DesktopElement *match = nullptr;
    if (element.hasName()) {
      // A named control is found again only by kind and name: whatever else
      // now sits there is a control neither the model nor the approval named.
      for (const DesktopElement &candidate : path) {
        if (!trim(candidate.name).isEmpty() && candidate.kind == element.kind &&
            similarText(candidate.name, element.name)) {
          match = &candidate;
          break;
        }
      }
    } else {
      // Without a name to compare, the first interactive element on the path is taken, or else the
      // first element of all. The distance check in clickSnapshotRef() is then what catches a
      // different control with a far-off centre.
      for (const DesktopElement &candidate : path) {
        if (candidate.interactive) {
          match = &candidate;
          break;
        }
      }
      if (!match && !path.isEmpty()) match = &path.first();
    }
    if (!match) co_return std::nullopt;
    const DesktopPoint screen = centreOf(match->rect);
    auto back = toUserPoint(screen.x, screen.y);
    const DesktopPoint user = co_await back;
    co_return Located{screen, user};
  }

  const ScreenRect around = grown(element.rect, kReadBackMargin);
  QList<OcrLine> lines;
  try {
    auto read = readText(around.left, around.top, around.width, around.height);
    lines = co_await read;
  } catch (...) {
    co_return std::nullopt;
  }
  std::optional<DesktopPoint> best;
  qint64 bestDistance = 0;
  for (const OcrLine &line : lines) {
    if (!similarText(line.text, element.name)) continue;
    const DesktopPoint lineCentre = centreOf(line.rect);
    // The same words may appear more than once nearby, so the closest line wins, by the sum of
    // both axis distances: 3 + 4 = 7 beats 0 + 8. On a tie the first line found stays.
    const qint64 d = addClamped(distance(lineCentre.x, centre.x), distance(lineCentre.y, centre.y));
    if (!best || d < bestDistance) {
      best = lineCentre;
      bestDistance = d;
    }
  }
  if (!best) co_return std::nullopt;
  auto map = toScreen(best->x, best->y);
  const DesktopPoint screen = co_await map;
  co_return Located{screen, *best};
}

// Reads the element's old area, slightly widened, and turns the result into a sentence for the
// model. No new shot is taken, so the model's coordinates keep their meaning.
QCoro::Task<QString> DesktopSession::readBackAfterClick(SnapshotElement element) {
  const ScreenRect around = grown(element.rect, kReadBackMargin);
  QList<OcrLine> lines;
  try {
    auto read = readText(around.left, around.top, around.width, around.height);
    lines = co_await read;
  } catch (...) {
    co_return u"回读这块区域失败了（"_s + desktopErrorText(std::current_exception()) + u"），看不出点没点生效。"_s;
  }
  QStringList texts;
  for (const OcrLine &line : lines) {
    const QString text = trim(line.text);
    if (!text.isEmpty()) texts << text;
  }
  // All lines in the area are joined into one text before the comparison, so neighbouring words
  // caught by the margin take part in it too.
  const QString seen = trim(texts.join(u' '));
  if (seen.isEmpty()) co_return u"点击后目标区域没有认出字，看不出变没变；如果界面没反应，可能未生效。"_s;
  if (element.hasName() && similarText(seen, element.name))
    co_return u"点击后目标区域无变化，可能未生效（认出来的字还是「"_s + shortReadBackText(seen) + u"」）。"_s;
  co_return u"点击后目标区域文字变成了「"_s + shortReadBackText(seen) + u"」。"_s;
}

}  // namespace q7
