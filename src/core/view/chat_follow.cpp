/*
 * Measures how far a list stands from its end and lets that, with who moved it, switch between
 * following and browsing.
 */
#include "core/view/chat_follow.h"

#include <algorithm>

namespace q7::view {

double ScrollSpan::maxExtent() const {
  return std::max(0.0, topMargin + contentHeight + bottomMargin - viewHeight);
}

bool ScrollSpan::atEnd() const { return offset() >= maxExtent() - kAtEndSlack; }

bool ScrollFollow::scrolled(const ScrollSpan &span, bool byUser) {
  const bool atEnd = span.atEnd();
  if (atEnd == sticky_ || (!atEnd && !byUser)) return false;
  sticky_ = atEnd;
  return true;
}

bool ScrollFollow::returnToEnd() {
  if (sticky_) return false;
  sticky_ = true;
  return true;
}

bool ScrollFollow::wantsOlder(const ScrollSpan &span) const {
  // With nothing to scroll the user could not leave the end, so this asks even while following.
  if (span.maxExtent() <= 0) return true;
  return !sticky_ && span.offset() < span.viewHeight;
}

}  // namespace q7::view
