#pragma once
// Geometry the glass components ask of the engine.
//
// Glass and liquid components (`src/design`): `GlassPanel` (shadows, the frost,
// tint, white veil, `GlassRim`, content; the frost's layers and passes are made
// only while it blurs, the rim only with `liquidRim`), `GlassBar`,
// `AmbientBackdrop`, `LiquidPressable`, `LiquidToggle` (the application's one
// switch: asks its owner through `changeRequested`, asks nothing while
// disabled; its off track is the tertiary text colour, so it shows on the dark
// dialog surface where a hairline track vanishes), `LiquidSelectionBar`,
// `FadeSlideIn` (`active` in place of `enabled`, which every Item has already),
// `GlassMenu` (`openAt(rect)` or `openBeside(item)`, `finished(id)`, "" when
// dismissed through Escape or its transparent barrier "关闭菜单"; entries `{id,
// label, icon, danger, description, checked}`, an optional `heading` and
// `note`, `checkable`, `menuWidth`; its panel and rows are made when it first
// opens and kept (`made`), and its height follows the rows, which wrap and are
// never cut; it frosts its `backdrop`, or by default the screen it was declared
// in (`frostedScreen()`: the highest item above it that does not hold the
// overlay, so the window's page or the dialog it sits in), taken after it is
// placed at each opening; where nothing is blurred (no shaders) its tint is the
// opaque raised surface, so no text behind reads through; a linear 240 ms
// controller that the menu and each row curve on their own interval through
// `GlassGeometry.standardCurve`/`menuRowEntrance`), `Q7Mark` (C++ painted item
// over `view::markPath`). Shaders, baked by `qt_add_shaders` into
// `:/q7/design/shaders/*.frag.qsb`: `blur.frag` (the frost: a
// ShaderEffectSource of the `backdrop` item, a sibling below the panel, through
// two separable passes at a quarter of the panel's resolution, half for a light
// blur, the second saturating; each pass renders into a texture of its own, so
// the blur is worked out again only when what lies behind changes, and a frame
// drawn for anything else (a blinking caret, a typed character) costs the panel
// one sample a pixel at full size, where the rounded corners are cut),
// `rim.frag` (the whole rim in one pass; pixels deep inside the panel and clear
// of the glare leave at once, since every layer has faded there; its soft
// strokes and glare are Gaussian blurs worked out from distance fields with an
// error function, so a light change is a uniform change), `shape.frag` behind
// `SoftShape`/`SoftShadow` (rounded boxes with a diagonal or radial gradient
// and a crisp or blurred edge: box shadows, the backdrop's wash and circles,
// the selection pill, the toggle thumb's shadow). Under the software renderer
// no shader runs: panels show tint and veil, shadows are widening rings, the
// rim a canvas of unblurred half-strength strokes, gradients run top to bottom
// and the circles are rings. Springs are `SpringValue` (C++, `view::Spring`
// stepped by Qt's animation clock in 0.5 ms steps, so the motion is the same at
// any frame rate); every animated component reads `Theme.reducedMotion` and
// jumps to its end.

#include <QObject>
#include <QRectF>
#include <QVariantMap>
#include <QtQml/qqml.h>

namespace q7::ui {

class GlassGeometry : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // {x, y, width, height, upward} of a menu of `rows` entries next to
  // `anchor` in a window of `width` × `height`.
  Q_INVOKABLE QVariantMap placeMenu(const QRectF &anchor, double width, double height, int rows) const;
  // The same for a menu of `menuWidth` × `menuHeight`.
  Q_INVOKABLE QVariantMap placeMenuOfSize(const QRectF &anchor, double width, double height, double menuWidth,
                                          double menuHeight) const;
  // The standard curve at a linear controller value, and a menu row's own
  // curve over its part of that controller.
  Q_INVOKABLE double standardCurve(double controller) const;
  Q_INVOKABLE double menuRowEntrance(double controller, int row) const;
};

}  // namespace q7::ui
