#pragma once
// Makes the state objects, their records and their enumerations known to
// QML under the module "Q7.State" 1.0. The application calls it once before
// it loads any QML; later calls do nothing.

namespace q7 {

inline constexpr char kStateQmlModule[] = "Q7.State";

void registerStateQmlTypes();

}  // namespace q7
