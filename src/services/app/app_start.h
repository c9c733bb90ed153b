#pragma once
// What the program does before its window: the data folder, the error log,
// then the boot, whose failure is logged with its stack before the failure
// screen shows it.

#include <QCoro/QCoroTask>

#include <memory>

#include "services/runtime/q7_runtime.h"

namespace q7 {

// The portable folder when it can be used, then "errors.log" in the support
// folder; a failure of the log only writes "错误日志没装上：…".
QCoro::Task<> prepareDataFolder();

// Q7Runtime::boot; a failure writes "Q7 启动失败：" with the error, and its
// stack, and is rethrown.
QCoro::Task<std::shared_ptr<Q7Runtime>> bootForStart(BootOptions options = {});

}  // namespace q7
