#include "core/view/text_font.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace q7::view {

QStringList fallbackChain(const QString &family) {
  QStringList chain = q7Text(14, {.mono = family == u"JetBrainsMono"}).fallbacks;
  // Debian's CJK faces: Noto Sans CJK SC carries a bold face, so CJK text
  // follows the weight; WenQuanYi covers what an older Noto lacks.
  for (const QString &cjk : {u"Noto Sans CJK SC"_s, u"WenQuanYi Micro Hei"_s})
    if (!chain.contains(cjk)) chain.insert(std::max<qsizetype>(0, chain.size() - 1), cjk);
  return chain;
}

void registerFontFallbacks() {
  for (const QString &family : {u"SpaceGrotesk"_s, u"JetBrainsMono"_s}) {
    QFont::removeSubstitutions(family);
    QFont::insertSubstitutions(family, fallbackChain(family));
  }
}

QFont fontFor(const TextStyle &style, double logicalDpi) {
  QFont font;
  font.setFamilies({style.family});
  font.setPointSizeF(style.size * 72.0 / (logicalDpi > 0 ? logicalDpi : 96.0));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(qRound(style.weight), 1, 1000)));
  if (style.letterSpacing) font.setLetterSpacing(QFont::AbsoluteSpacing, *style.letterSpacing);
  // Kerning and the families' own metrics, as the designer drew them.
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

}  // namespace q7::view
