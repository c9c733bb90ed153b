#include <gtest/gtest.h>

#include "core/view/chat_follow.h"

namespace q7::view {
namespace {

// A list 600 high with 16 px margins whose 2,000 px of content may start
// above 0, as a ListView's does once rows above the view changed height.
ScrollSpan span(double contentY, double originY = 0, double contentHeight = 2000) {
  return ScrollSpan{.contentY = contentY,
                    .originY = originY,
                    .contentHeight = contentHeight,
                    .viewHeight = 600,
                    .topMargin = 16,
                    .bottomMargin = 16};
}

TEST(ChatFollow, AtTheEndCountsFromTheOriginAndTheMargins) {
  struct Case {
    const char *name;
    ScrollSpan at;
    bool atEnd;
  };
  // The range is 16 + 2000 + 16 - 600 = 1432 from the top, whose contentY
  // is originY - 16.
  const Case cases[] = {
      {"top", span(-16), false},
      {"end", span(1416), true},
      {"40 above the end", span(1376), true},
      {"41 above the end", span(1375), false},
      // Reading contentY as if the content started at 0 takes this end for
      // a place 900 px above it.
      {"end, origin moved up by 900", span(516, -900), true},
      {"41 above the end, origin moved", span(475, -900), false},
      {"end, origin moved down", span(1716, 300), true},
      {"content shorter than the view", span(-16, 0, 300), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.at.atEnd(), c.atEnd);
  }
  EXPECT_DOUBLE_EQ(span(0, -900).endY(), 516);
  EXPECT_DOUBLE_EQ(span(0, 0, 300).maxExtent(), 0);
}

TEST(ChatFollow, OnlyTheUserLeavesTheEnd) {
  ScrollFollow follow;
  EXPECT_TRUE(follow.sticky());
  EXPECT_FALSE(follow.jumpShown());

  // A row that grows or enters moves the position away from the end: the
  // list keeps following and will be brought back.
  EXPECT_FALSE(follow.scrolled(span(900), false));
  EXPECT_TRUE(follow.sticky());

  // The user scrolls up by 41 pixels: browsing, the button shows.
  EXPECT_TRUE(follow.scrolled(span(1375), true));
  EXPECT_FALSE(follow.sticky());
  EXPECT_TRUE(follow.jumpShown());
  EXPECT_FALSE(follow.scrolled(span(600), true));
  EXPECT_FALSE(follow.scrolled(span(700), false));

  // Back within 40 pixels, whoever moved it: following again.
  EXPECT_TRUE(follow.scrolled(span(1380), false));
  EXPECT_TRUE(follow.sticky());

  // A send or the button returns to the end from anywhere.
  EXPECT_TRUE(follow.scrolled(span(0), true));
  EXPECT_TRUE(follow.returnToEnd());
  EXPECT_TRUE(follow.sticky());
  EXPECT_FALSE(follow.returnToEnd());
}

TEST(ChatFollow, OlderMessagesAreWantedNearTheTopOrWhenAllFits) {
  struct Case {
    const char *name;
    ScrollSpan at;
    bool browsing;
    bool wanted;
  };
  // The window is 600 high; the top of the range is contentY = originY - 16.
  const Case cases[] = {
      {"following at the end", span(1416), false, false},
      {"browsing at the top", span(-16), true, true},
      {"browsing 599 below the top", span(583), true, true},
      {"browsing 600 below the top", span(584), true, false},
      {"browsing near the top, origin moved up", span(-900, -900), true, true},
      {"browsing far below a moved origin", span(-200, -900), true, false},
      {"everything fits, following", span(-16, 0, 300), false, true},
      {"empty", span(-16, 0, 0), false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScrollFollow follow;
    if (c.browsing) follow.scrolled(span(0), true);
    EXPECT_EQ(follow.wantsOlder(c.at), c.wanted);
  }
}

}  // namespace
}  // namespace q7::view
