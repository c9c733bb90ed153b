#pragma once
// The start-up gate as a type QML can name, so the splash's bindings to it
// are checked and compiled; the gate itself is the engine's and comes from
// the application's root.

#include <QObject>
#include <QtQml/qqml.h>

#include "core/view/splash_gate.h"

namespace q7::ui {

struct SplashGateForeign {
  Q_GADGET
  QML_FOREIGN(q7::view::SplashGate)
  QML_NAMED_ELEMENT(SplashGateState)
  QML_UNCREATABLE("the gate comes from the application's root")
};

}  // namespace q7::ui
