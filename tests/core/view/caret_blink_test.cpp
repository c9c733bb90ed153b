/*
 * Checks how the caret blinks without running a clock: caretTiming merges what the desktop says
 * with the toolkit's cycle, and caretShown and caretChangeIn read such a timing at a given number
 * of milliseconds since the last change. An empty changeIn means there is no further change to
 * wait for.
 */
#include "core/view/caret_blink.h"

#include <gtest/gtest.h>

#include <optional>

namespace q7::view {
namespace {

// The toolkit's cycle counts only where the desktop names none, and a cycle of 0 from it turns
// blinking off. Blinking switched off by the desktop still keeps its cycle and time-out.
TEST(CaretBlink, TheDesktopsBlinkingWithTheToolkitsCycleWhereItNamesNone) {
  struct Case {
    const char *name;
    CaretBlinking desktop;
    int toolkitCycleMs;
    CaretTiming expected;
  };
  const Case cases[] = {
      {"nothing said", {}, 1000, {true, 1000, 10'000}},
      {"the desktop's cycle", {true, 1200, 10'000}, 1000, {true, 1200, 10'000}},
      {"blinking off", {false, 1200, 10'000}, 1000, {false, 1200, 10'000}},
      {"the toolkit does not blink", {true, std::nullopt, 5'000}, 0, {false, 0, 5'000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caretTiming(c.desktop, c.toolkitCycleMs), c.expected);
  }
}

// A 1000 ms cycle and a 10 s time-out: shown 0-499, hidden 500-999 and so
// on; the last hidden phase ends at 9999, and from 10 s on it stays.
TEST(CaretBlink, BlinksFromTheLastChangeAndStaysShownAfterTheTimeOut) {
  struct Case {
    const char *name;
    CaretTiming timing;
    qint64 sinceMs;
    bool shown;
    std::optional<qint64> changeIn;
  };
  const CaretTiming gtk{true, 1000, 10'000};
  // At 10,600 the hidden phase would last 400 ms more, but a time-out at 10,700 ends it after 100.
  const Case cases[] = {
      {"just typed", gtk, 0, true, 500},
      {"late in the first phase", gtk, 499, true, 1},
      {"hidden", gtk, 500, false, 500},
      {"shown again", gtk, 1000, true, 500},
      {"the last hidden phase", gtk, 9'600, false, 400},
      {"at the time-out", gtk, 10'000, true, std::nullopt},
      {"hours later", gtk, 3'600'000, true, std::nullopt},
      {"blinking off", {false, 1000, 10'000}, 500, true, std::nullopt},
      {"no cycle", {true, 0, 10'000}, 500, true, std::nullopt},
      {"no time-out: as with blinking off", {true, 1000, 0}, 500, true, std::nullopt},
      // The phase running into the time-out: shown, it never changes again.
      {"shown into the time-out", {true, 1000, 10'200}, 10'000, true, std::nullopt},
      {"hidden into the time-out", {true, 1000, 10'700}, 10'600, false, 100},
      {"a clock set back", gtk, -50, true, 500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caretShown(c.timing, c.sinceMs), c.shown);
    EXPECT_EQ(caretChangeIn(c.timing, c.sinceMs), c.changeIn);
  }
}

}  // namespace
}  // namespace q7::view
