#pragma once
// Whether the chat's message list follows its newest content: following
// (the list keeps to its end, the jump button hidden) or browsing (the user
// scrolled away; the button shows).

namespace q7::view {

// Where a scrolling list stands, in the terms of a Qt Quick Flickable: its
// content may start above 0 (`originY` moves while rows above the view change
// height), and the margins are part of the scroll range.
struct ScrollSpan {
  double contentY = 0;
  double originY = 0;
  double contentHeight = 0;
  double viewHeight = 0;
  double topMargin = 0;
  double bottomMargin = 0;

  // How far the view has scrolled from the top of its range.
  double offset() const { return contentY - (originY - topMargin); }
  // The largest offset; 0 when everything fits.
  double maxExtent() const;
  // The contentY that shows the end.
  double endY() const { return originY - topMargin + maxExtent(); }
  // Within the last 40 pixels of the range.
  bool atEnd() const;
};

inline constexpr double kAtEndSlack = 40;
// The jump button's scroll to the end.
inline constexpr int kJumpToLatestMs = 260;

class ScrollFollow {
 public:
  bool sticky() const { return sticky_; }
  bool jumpShown() const { return !sticky_; }

  // A change of the scroll position. Reaching the end always follows again;
  // only the user's own scrolling leaves it: rows that grow, enter or are
  // laid out anew move the position too, and they must not stop following.
  // True when the mode changed.
  bool scrolled(const ScrollSpan &span, bool byUser);
  // A send or the jump button: back to following. True when it changed.
  bool returnToEnd();
  // Older messages should come in: less than a window's height is left
  // above the view while the user browses, or everything fits the window.
  bool wantsOlder(const ScrollSpan &span) const;

 private:
  bool sticky_ = true;
};

}  // namespace q7::view
