/*
 * Text of nothing but white space counts as no text.
 */
#include "core/clipboard/clipboard_access.h"

#include "core/util/text.h"

namespace q7 {

bool ClipboardContent::isEmpty() const {
  return trim(text.value_or(QString())).isEmpty() && files.isEmpty();
}

}  // namespace q7
