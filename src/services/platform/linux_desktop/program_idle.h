#pragma once
// Whether a program on this machine has done with every event the X
// server sent it: its X connections hold nothing unread and its main
// thread waits for more. A toolkit may read key events long before it
// applies them (Qt answers a _NET_WM_PING in the same pass that queues
// the keys before it, and hands them to its widgets after the pass), so
// an answer from the program proves they were read, never that they were
// applied; a main thread back in its wait with nothing left to read has
// applied whatever it read. Read from /proc and the kernel's socket
// diagnostics, as the program's own user.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <QElapsedTimer>

namespace q7::x11 {

class ProgramIdle {
 public:
  // None where the process cannot be looked at, or has no X connection
  // over a local socket: those are judged otherwise.
  static std::optional<ProgramIdle> of(pid_t process);

  ProgramIdle(ProgramIdle &&other) noexcept;
  ProgramIdle &operator=(ProgramIdle &&) = delete;
  ProgramIdle(const ProgramIdle &) = delete;
  ProgramIdle &operator=(const ProgramIdle &) = delete;
  ~ProgramIdle();

  enum class Look { idle, busy, gone };
  // One look now.
  Look look() const;
  // Whether kLooks looks in a row, at least kLookApartMs apart, found it
  // idle: one look may fall in the moment between its reader taking the
  // bytes and its main thread being woken for them, or while the server,
  // busy, still holds what it has for the program. Looks at most every
  // kLookApartMs; start() forgets earlier looks (new input was sent).
  bool settled();
  void start() { streak_ = 0; }

  static constexpr int kLookApartMs = 10;
  static constexpr int kLooks = 3;

 private:
  ProgramIdle(pid_t process, int diagnostics, std::vector<std::uint32_t> sockets);

  pid_t process_;
  int diagnostics_;
  // The inodes of its ends of its X connections.
  std::vector<std::uint32_t> sockets_;
  int streak_ = 0;
  QElapsedTimer lastLook_;
};

}  // namespace q7::x11
