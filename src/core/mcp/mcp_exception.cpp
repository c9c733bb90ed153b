#include "core/mcp/mcp_exception.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString mcpErrorText(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const Q7Error &known) {
    return known.message();
  } catch (const std::exception &other) {
    return QString::fromUtf8(other.what());
  } catch (...) {
    return u"未知错误"_s;
  }
}

}  // namespace q7
