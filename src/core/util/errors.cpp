/*
 * Records the call stack when an error object is made and turns a caught exception into text. Each
 * text function rethrows the pointer it gets and lets the order of its catch clauses pick the
 * wording: Q7Error stands before std::exception, its base, or its own branch would never be
 * reached.
 */
#include "core/util/errors.h"

#include "core/util/errno_clause.h"

#include <QStringList>

#include <cstdlib>
#include <system_error>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define Q7_HAS_BACKTRACE 1
#endif

namespace q7 {

// utf8_ is made from message_, not from the parameter, which has been moved from by then; this
// relies on message_ being declared first.
Q7Error::Q7Error(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {
#ifdef Q7_HAS_BACKTRACE
  frameCount_ = ::backtrace(frames_.data(), static_cast<int>(frames_.size()));
#endif
}

QString Q7Error::stack() const {
  QStringList lines;
#ifdef Q7_HAS_BACKTRACE
  // The first frame is this constructor itself.
  if (frameCount_ > 1) {
    char **symbols = ::backtrace_symbols(frames_.data() + 1, frameCount_ - 1);
    for (int i = 0; symbols != nullptr && i < frameCount_ - 1; ++i) lines << QStringLiteral("  at ") + QString::fromLocal8Bit(symbols[i]);
    // backtrace_symbols puts the array and its strings in one block, so one free releases both.
    std::free(symbols);
  }
#endif
  return lines.join(u'\n');
}

QString exceptionStack(const std::exception_ptr &error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const Q7Error &e) {
    return e.stack();
  } catch (...) {
    return {};
  }
}

QString describeException(const std::exception_ptr &error) {
  if (!error) return QStringLiteral("(no exception)");
  try {
    std::rethrow_exception(error);
  } catch (const Q7Error &e) {
    return e.typeName() + QStringLiteral(": ") + e.message();
  } catch (const std::exception &e) {
    return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Exception: unknown error");
  }
}

QString failureText(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const Q7Error &e) {
    return e.message();
  } catch (const std::exception &e) {
    // SpokenError does not derive from std::exception, so the cast goes sideways through the
    // object's real type.
    if (const auto *spoken = dynamic_cast<const SpokenError *>(&e)) return spoken->message();
    return withSystemText(QStringLiteral("出了意外的错误"), QString::fromUtf8(e.what()));
  } catch (...) {
    return QStringLiteral("未知错误");
  }
}

QString exceptionClause(const std::exception_ptr &error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Q7Error &e) {
    // A blank message falls through to the general clause, which then names the type.
    if (!e.message().trimmed().isEmpty()) return e.message();
  } catch (...) {
  }
  return QStringLiteral("出了意外的错误（") + describeException(error) + QStringLiteral("）");
}

}  // namespace q7
