#include "core/util/detached.h"

#include "core/util/debug_log.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {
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

QString describeException(const std::exception_ptr &error) {
  if (!error) return u"(no exception)"_s;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return u"unknown exception"_s;
  }
}

}  // namespace q7
