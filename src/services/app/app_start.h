#pragma once
// What the program does before its window: the data folder, the error log,
// then the boot, whose failure is logged with its stack before the failure
// screen shows it.

#include <QCoro/QCoroTask>

#include <memory>

#include "services/app/single_instance.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

// The portable folder when it can be used, then the claim on the support
// folder (claimDataFolder), then, for the start that holds it, "errors.log"
// there; a failure of the log only writes "错误日志没装上：…". A start that
// does not hold the folder writes nothing into it. The preferences are read
// (off the event loop) while the claim is made, so storedThemeMode answers
// at once afterwards and the boot finds them loaded.
QCoro::Task<InstanceClaim> prepareDataFolder();

// The palette the user chose ("system", "light" or "dark"), from the
// process's preferences: the window's first colour and the splash follow it
// from the first frame.
QCoro::Task<QString> storedThemeMode();

// Q7Runtime::boot; a failure writes "Q7 启动失败：" with the error, and its
// stack, and is rethrown.
QCoro::Task<std::shared_ptr<Q7Runtime>> bootForStart(BootOptions options = {});

}  // namespace q7
