#pragma once
// The record of what a display's typing batch has put on spare keycodes,
// kept in the host's state folder ("keyboard-‹display›", 0600 in a 0700
// folder) while the batch holds them, and the display's typing turn across
// Q7 processes: a lock on "keyboard-‹display›.lock" that the system drops
// when its holder dies. A record found while holding the turn was left by
// a batch that died, and names the keycodes it left mapped.

#include <QByteArray>
#include <QString>

#include <functional>

#include "services/platform/linux_desktop/input_plan.h"

namespace q7::x11 {

class SpareKeyRecord {
 public:
  // Takes the display's turn, waiting while another process types on it
  // for as long as keepWaiting() says so: a holder that is stuck must hold
  // neither a batch past its budget nor the host's shutdown. Without a
  // state folder, or one that cannot be kept private, nothing is kept and
  // there is no turn to take.
  SpareKeyRecord(const QString &stateFolder, const QByteArray &display, const std::function<bool()> &keepWaiting);
  ~SpareKeyRecord();
  SpareKeyRecord(const SpareKeyRecord &) = delete;
  SpareKeyRecord &operator=(const SpareKeyRecord &) = delete;

  // What the record holds now; empty when there is none or it is unreadable.
  x11input::KeyRecord read() const;
  // Replaces the record whole: a crash while writing leaves the old one.
  void write(const x11input::KeyRecord &record);
  void clear();
  // Another process kept the turn until keepWaiting() gave up: nothing is
  // kept, and the keys must be left alone.
  bool refused() const { return refused_; }

  static QString fileName(const QByteArray &display);

 private:
  QString path_;
  int turn_ = -1;
  bool refused_ = false;
};

}  // namespace q7::x11
