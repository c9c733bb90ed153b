#include "core/code/judgement_budget.h"

#include <time.h>

#include <algorithm>

namespace q7 {

JudgementBudget::Work threadWorkNow() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

JudgementBudget JudgementBudget::fromNow(Work work, Wall::duration backstop) {
  JudgementBudget budget;
  budget.bounded_ = true;
  const Wall::time_point wallNow = Wall::now();
  budget.workStart_ = threadWorkNow();
  budget.workEnds_ = budget.workStart_ + std::max(work, Work::zero());
  budget.wallEnds_ = wallNow + std::max(backstop, Wall::duration::zero());
  budget.nextLook_ = wallNow + std::max(work, Work::zero());
  budget.over_ = work <= Work::zero() || backstop <= Wall::duration::zero();
  return budget;
}

bool JudgementBudget::over() const {
  if (!bounded_ || over_) return over_;
  const Wall::time_point now = Wall::now();
  if (now >= wallEnds_) return over_ = true;
  if (now < nextLook_) return false;
  const Work spent = threadWorkNow();
  if (spent >= workEnds_) return over_ = true;
  // The CPU time used from here grows no faster than the wall clock.
  nextLook_ = now + (workEnds_ - spent);
  return false;
}

std::optional<JudgementBudget::Work> JudgementBudget::safeFor() const {
  if (!bounded_) return Work::max();
  if (over()) return std::nullopt;
  const Wall::time_point now = Wall::now();
  const Work untilLook = std::chrono::duration_cast<Work>(std::max(nextLook_, now) - now);
  const Work untilBackstop = std::chrono::duration_cast<Work>(wallEnds_ - now);
  // At the moment of a look nothing is known to be safe: look now.
  if (untilLook <= Work::zero()) {
    const Work left = workEnds_ - threadWorkNow();
    if (left <= Work::zero()) {
      over_ = true;
      return std::nullopt;
    }
    nextLook_ = now + left;
    return std::min(left, untilBackstop);
  }
  return std::min(untilLook, untilBackstop);
}

JudgementBudget JudgementBudget::firstOf(Work work) const {
  if (!bounded_) return *this;
  JudgementBudget part = *this;
  part.workEnds_ = std::min(workEnds_, workStart_ + std::max(work, Work::zero()));
  // The whole's last look, counted against the nearer end.
  part.nextLook_ = nextLook_ - std::chrono::duration_cast<Wall::duration>(workEnds_ - part.workEnds_);
  return part;
}

}  // namespace q7
