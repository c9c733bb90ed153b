#pragma once
// What one danger judgement may spend. Its bound is the judging thread's own
// CPU time, not the wall clock's: a busy machine gives the thread less of the
// CPU but the same work per CPU second, so a line gets the same verdict at
// load as quiet. Far above it a wall-clock backstop ends a judgement the
// machine starves, so an answer always comes.
//
// Reading the thread's CPU clock is a system call (about 2 µs on a virtual
// machine, a tenth of an everyday judgement), so it is read once when the
// budget starts and again only when the work might be spent: a thread cannot
// have used more CPU time than the wall time that passed, so until the wall
// clock has gone as far as the work that was left, nothing is asked. A
// judgement that ends within its work reads the CPU clock once.
//
// A budget belongs to the thread that made it (the clock it reads is that
// thread's); the judgement runs on one thread from start to end.

#include <chrono>
#include <cstdint>
#include <optional>

namespace q7 {

class JudgementBudget {
 public:
  using Wall = std::chrono::steady_clock;
  using Work = std::chrono::nanoseconds;  // of the thread's CPU time

  // Unbounded: nothing is timed (the reading as it is, for tests).
  JudgementBudget() = default;
  // `work` of this thread's CPU time from now, and in any case no later than
  // `backstop` of wall time from now.
  static JudgementBudget fromNow(Work work, Wall::duration backstop);

  bool bounded() const { return bounded_; }
  // Whether either bound has passed. Once over, over for good.
  bool over() const;
  // Wall time within which the budget cannot run out (the work left, or the
  // backstop's time when nearer); nullopt when it is over, Work::max() when
  // unbounded. A slice of it is safe to give a timer on the wall clock.
  std::optional<Work> safeFor() const;
  // This budget with its work cut to `work` counted from the budget's own
  // start: a part of the judgement that may use no more than that.
  JudgementBudget firstOf(Work work) const;

 private:
  bool bounded_ = false;
  Work workStart_{};
  Work workEnds_{};
  Wall::time_point wallEnds_ = Wall::time_point::max();
  // Before this wall time the work cannot be spent.
  mutable Wall::time_point nextLook_{};
  mutable bool over_ = false;
};

// This thread's CPU time so far.
JudgementBudget::Work threadWorkNow();

// How many times the CPU time of an optimised build this build spends on the
// same work: unoptimised code, and the address sanitizer's check of every
// access. A bound set for a piece of the judge's work (the reading's parses)
// is that many times longer here, so a line is read as far in either build.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define Q7_JUDGE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(Q7_JUDGE_ADDRESS_SANITIZER)
inline constexpr int kAddressSanitizerCost = 2;
#else
inline constexpr int kAddressSanitizerCost = 1;
#endif
// Measured on the reading of long lines: an unoptimised build with the
// sanitizer spends 10 to 20 times the CPU time of an optimised one.
#if defined(__OPTIMIZE__)
inline constexpr int kBuildCost = kAddressSanitizerCost;
#else
inline constexpr int kBuildCost = 10 * kAddressSanitizerCost;
#endif

}  // namespace q7
