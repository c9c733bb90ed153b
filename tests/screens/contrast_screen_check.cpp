// Contrast measured on the drawn pixels, in both palettes: the quote bar
// against the answer's glass, the answer's copy control against it, and an
// outlined button's border against the page. The palette test holds the
// palette's values; this holds what the window really shows (glass, veil,
// backdrop and antialiasing included). The numbers are printed for a
// reviewer.

#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>

#include <iostream>

#include "core/view/palette.h"
#include "providers/chat_items_model.h"
#include "screen.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

QPoint at(QQuickItem *item, QPointF local) { return item->mapToScene(local).toPoint(); }

// The strongest contrast any pixel of `area` makes with `background`: the
// full-strength stroke of a line or a glyph.
double strongestInk(const QImage &image, const QRect &area, const QColor &background) {
  double best = 1;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x)
      best = std::max(best, view::contrastRatio(image.pixelColor(x, y), background));
  return best;
}

void report(const char *what, bool dark, double ratio) {
  std::cout << "contrast " << (dark ? "dark " : "light ") << what << ": " << ratio << ":1\n";
}

TEST(ContrastScreen, TheQuoteBarAndTheCopyControlStandOutFromTheAnswer) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    ChatItemsModel model;
    model.replaceAll({UserItem{.id = u"u1"_s, .text = u"原文件还要吗？"_s},
                      std::make_shared<AssistantItem>(
                          u"a1"_s, AssistantItem::Options{.text = u"先说结论：\n\n> 先别删原文件，备份核对过再说。\n\n"
                                                                  u"核对完我再告诉你。"_s,
                                                          .streaming = false,
                                                          .createdAt = 1})});
    // Tall enough that the answer sits in the middle of the backdrop's
    // wash, where the middle of a window lies.
    Screen screen(u"ChatScene.qml"_s, dark ? u"dark"_s : u"light"_s, {900, 700});
    screen.root()->setProperty("model", QVariant::fromValue(static_cast<QObject *>(&model)));
    QQuickItem *bar = nullptr;
    QQuickItem *copy = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      bar = findItem(screen.root(), u"quoteBar"_s);
      copy = findItem(screen.root(), u"copyLabel"_s);
      return bar && copy && bar->height() > 0 && copy->width() > 0;
    }));
    const QImage image = screen.grab(dark ? u"contrast-answer-dark"_s : u"contrast-answer-light"_s);

    // Between the bar and the quoted text lies the answer's glass alone.
    const QColor glass = image.pixelColor(at(bar, {bar->width() + 6, bar->height() / 2}));
    const double quote = view::contrastRatio(image.pixelColor(at(bar, {1.5, bar->height() / 2})), glass);
    report("quote bar on the answer", dark, quote);
    EXPECT_GE(quote, 3.0);

    // The control's own corner holds no ink.
    QQuickItem *action = copy->parentItem()->parentItem();
    const QColor behind = image.pixelColor(at(action, {1, 1}));
    const QRect label = copy->mapRectToScene(QRectF(0, 0, copy->width(), copy->height())).toRect();
    const double copied = strongestInk(image, label, behind);
    report("复制 on the answer", dark, copied);
    EXPECT_GE(copied, 4.5);
  }
}

TEST(ContrastScreen, AnOutlinedButtonsBorderStandsOutFromThePage) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Screen screen(u"OutlinedButtonScene.qml"_s, dark ? u"dark"_s : u"light"_s, {900, 700});
    QQuickItem *button = findItem(screen.root(), u"outlined"_s);
    ASSERT_TRUE(button);
    const QImage image = screen.grab(dark ? u"contrast-outlined-dark"_s : u"contrast-outlined-light"_s);
    // Across the left border at mid-height: the page just outside it.
    const QPoint edge = at(button, {0, button->height() / 2});
    const QColor page = image.pixelColor(edge - QPoint(4, 0));
    const double border = strongestInk(image, QRect(edge - QPoint(1, 0), QSize(3, 1)), page);
    report("卸载's border on the page", dark, border);
    EXPECT_GE(border, 3.0);
  }
}

}  // namespace
}  // namespace q7::test
