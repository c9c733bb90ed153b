/*
 * Folds white space before clipping, so `max` applies to the squished text.
 */
#include "core/agent/short_form.h"

#include "core/util/text.h"

namespace q7 {

QString shortForm(const QString &text, qsizetype max) {
  return clipWithSuffix(squish(text), max);
}

}  // namespace q7
