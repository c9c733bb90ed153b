#include "app/incubation_pacer.h"

namespace q7::ui {

IncubationPacer::IncubationPacer(QObject *parent) : QObject(parent) {
  // Zero: a slice whenever the loop has handled what was waiting, the
  // window's frame requests among it.
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &IncubationPacer::slice);
}

void IncubationPacer::incubatingObjectCountChanged(int count) {
  if (count > 0 && !timer_.isActive()) timer_.start();
}

void IncubationPacer::slice() {
  incubateFor(kSliceMs);
  if (incubatingObjectCount() == 0) timer_.stop();
}

}  // namespace q7::ui
