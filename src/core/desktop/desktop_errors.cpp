/*
 * Picks the sentence for a failure by rethrowing it and catching by type. The channel errors
 * derive from Q7Error, so their clauses must stay above its own, or they would lose their wording.
 */
#include "core/desktop/desktop_errors.h"

#include "core/desktop/desktop_channel.h"
#include "core/desktop/desktop_values.h"

namespace q7 {

using namespace Qt::StringLiterals;

QString desktopErrorText(const std::exception_ptr &error) {
  // Rethrowing a null pointer is undefined, so it is answered before the try.
  if (!error) return describeException(error);
  try {
    std::rethrow_exception(error);
  } catch (const ChannelPlatformError &e) {
    // A blank message counts as none, and the code is shown instead.
    if (e.platformMessage() && !e.platformMessage()->trimmed().isEmpty()) return *e.platformMessage();
    return u"桌面模块没做成（%1）。"_s.arg(e.code());
  } catch (const ChannelNotImplementedError &e) {
    return u"这台设备上的桌面模块做不了这件事（%1）。"_s.arg(e.method());
  } catch (const DesktopReplyError &e) {
    return u"桌面模块的回答看不懂（%1）。"_s.arg(e.message());
  } catch (const Q7Error &e) {
    return e.message();
  } catch (const std::exception &e) {
    return u"出了意外的错误（%1）。"_s.arg(QString::fromUtf8(e.what()));
  } catch (...) {
    return u"出了意外的错误（原因不明）。"_s;
  }
}

}  // namespace q7
