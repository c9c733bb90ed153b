#include "core/util/errors.h"

#include <system_error>

namespace q7 {

QString errnoText(int error) { return QString::fromLocal8Bit(std::generic_category().message(error)); }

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

}  // namespace q7
