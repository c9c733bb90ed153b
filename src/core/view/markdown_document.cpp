#include "core/view/markdown_document.h"

#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include "core/view/text_font.h"

namespace q7::markdown {

QTextCharFormat spanFormat(unsigned style, const view::TextStyle &base, const view::Q7Colors &palette,
                           double logicalDpi) {
  view::TextStyle textStyle = base;
  QColor color = base.color.value_or(palette.textPrimary);
  if (style & bold) {
    textStyle = view::q7W(textStyle, 680);
    color = palette.textPrimary;
  }
  if (style & code) {
    view::TextOptions options;
    options.mono = true;
    options.weight = textStyle.weight - view::globalWeightBias();
    textStyle = view::q7Text(base.size > 0 ? base.size - 1.5 : 13.5, options);
    color = palette.isLight ? palette.accent : palette.textPrimary;
  }
  if (style & strike) color = palette.textSecondary;
  if (style & link) color = palette.accent;

  QTextCharFormat format;
  format.setFont(view::fontFor(textStyle, logicalDpi), QTextCharFormat::FontPropertiesAll);
  format.setForeground(color);
  if (style & code) format.setBackground(palette.accentSoft);
  if (style & strike) format.setFontStrikeOut(true);
  if (style & italic) format.setFontItalic(true);
  return format;
}

void fillDocument(QTextDocument &document, const QList<Span> &spans, const view::TextStyle &base,
                  const view::Q7Colors &palette, double logicalDpi) {
  document.clear();
  document.setDefaultFont(view::fontFor(base, logicalDpi));
  QTextCursor cursor(&document);
  // One layout for the whole block: the layout would otherwise run again
  // over the text so far after every run.
  cursor.beginEditBlock();
  QTextBlockFormat block;
  // A fixed line pitch: a proportional one multiplies the fallback CJK
  // face's own tall line and doubles the spacing.
  block.setLineHeight(base.size * base.height, QTextBlockFormat::FixedHeight);
  cursor.setBlockFormat(block);
  // The shaped glyphs stay with the layout: the render thread draws from
  // them instead of shaping the text a second time.
  for (QTextBlock each = document.begin(); each.isValid(); each = each.next()) each.layout()->setCacheEnabled(true);
  for (const Span &span : spans) {
    // Line and paragraph separators would split the block: a paragraph
    // is one block of wrapped text.
    QString text = span.text;
    text.replace(QChar::LineSeparator, u' ').replace(QChar::ParagraphSeparator, u' ');
    cursor.insertText(text, spanFormat(span.style, base, palette, logicalDpi));
  }
  cursor.endEditBlock();
}

}  // namespace q7::markdown
