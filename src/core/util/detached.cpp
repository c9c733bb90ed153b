/*
 * Holds the process-wide sink for escaped errors; while it is empty, they go to the debug output.
 */
#include "core/util/detached.h"

#include "core/util/debug_log.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {
// Built on first use, so static initialisation order does not matter.
UncaughtErrorSink &sink() {
  static UncaughtErrorSink current;
  return current;
}
}  // namespace

void setUncaughtErrorSink(UncaughtErrorSink next) { sink() = std::move(next); }

void reportUncaught(const QString &error, const QString &stack) {
  if (sink()) {
    sink()(error, stack);
    return;
  }
  debugLine(u"[async]", error + (stack.isEmpty() ? QString() : u"\n"_s + stack));
}

}  // namespace q7
