#pragma once
// The local date, weekday and time, as a person would say them.
//
// `get_time` takes a function giving the local time (the process clock's when
// none); `ask_user` waits on the context's question callback.

#include <QDateTime>

#include <functional>

#include "core/tools/q7_tool.h"

namespace q7 {

class GetTimeTool final : public Q7Tool {
 public:
  using LocalNow = std::function<QDateTime()>;
  // The process clock's local time when none is given.
  explicit GetTimeTool(LocalNow now = {});

  QString name() const override;
  QString description() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // "2026年3月9日 星期一 08:05"
  static QString format(const QDateTime &local);

 private:
  LocalNow now_;
};

}  // namespace q7
