#pragma once
// The state objects reach QML as the module "Q7.State" 1.0: each names
// itself in its class (QML_ELEMENT, QML_SINGLETON, QML_UNCREATABLE) and
// qt_add_qml_module collects them. The singletons' create() functions live
// beside this one and hand out the installed application state's objects.
// The application calls it once before it loads any QML, so the module's
// registration is linked in and the records are known as value types;
// later calls do nothing.

namespace q7 {


void registerStateQmlTypes();

}  // namespace q7
