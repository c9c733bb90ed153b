#include "core/agent/short_form.h"

#include "core/util/text.h"

namespace q7 {

QString shortForm(const QString &text, qsizetype max) {
  const QString folded = squish(text);
  if (folded.size() <= max) return folded;
  return clipAtCodeUnit(folded, max) + u'…';
}

}  // namespace q7
