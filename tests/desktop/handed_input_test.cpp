#include <gtest/gtest.h>

#include <vector>

#include "desktop/handed_input.h"

using namespace vellora::gtk;
using Seen = HandedInput::Seen;

namespace {

GdkEvent key(guint32 time, guint16 keycode, GdkEventType type = GDK_KEY_PRESS) {
  GdkEvent e{};
  e.key.type = type;
  e.key.time = time;
  e.key.hardware_keycode = keycode;
  return e;
}

GdkEvent release(guint32 time, guint button, guint state) {
  GdkEvent e{};
  e.button.type = GDK_BUTTON_RELEASE;
  e.button.time = time;
  e.button.button = button;
  e.button.state = state;
  return e;
}

std::vector<Seen> take_all(HandedInput& input, const std::vector<GdkEvent>& events) {
  std::vector<Seen> seen;
  for (const auto& e : events) seen.push_back(input.take(e));
  return seen;
}

}  // namespace

TEST(HandedInput, AKeyThePageLeftAloneThatComesBackIsCountedOnce) {
  HandedInput input;
  // Shift three times, each given back after the next was handed (a busy page answers late).
  auto seen = take_all(input, {key(10, 50), key(40, 50), key(10, 50), key(70, 50), key(40, 50), key(70, 50)});
  EXPECT_EQ(seen,
            (std::vector{Seen::Counted, Seen::Counted, Seen::CameBack, Seen::Counted, Seen::CameBack, Seen::CameBack}));
  EXPECT_EQ(input.count(), 3u);
}

TEST(HandedInput, KeysThePageTookAndOtherKeysAtTheSameTimeAreEachCounted) {
  HandedInput input;
  // Ctrl and V pressed in the same millisecond, the same key pressed again later; none comes back.
  auto seen = take_all(input, {key(10, 37), key(10, 55), key(11, 55), key(12, 55, GDK_KEY_RELEASE)});
  EXPECT_EQ(seen, (std::vector{Seen::Counted, Seen::Counted, Seen::Counted, Seen::Other}));
  EXPECT_EQ(input.count(), 3u);
}

TEST(HandedInput, CountsAReleaseOnlyWhenTheLastButtonGoesUp) {
  HandedInput input;
  auto seen = take_all(input, {release(5, 1, GDK_BUTTON1_MASK | GDK_BUTTON3_MASK), release(6, 3, GDK_BUTTON3_MASK),
                               release(9, 1, GDK_BUTTON1_MASK), release(9, 1, GDK_BUTTON1_MASK)});
  EXPECT_EQ(seen, (std::vector{Seen::Other, Seen::Counted, Seen::Counted, Seen::CameBack}));
  EXPECT_EQ(input.count(), 2u);
}

TEST(HandedInput, ANewPageStartsAtNoneAndAKeyOfTheFormerOneIsNotItsOwn) {
  HandedInput input;
  input.take(key(10, 50));
  input.restart();
  EXPECT_EQ(input.count(), 0u);
  EXPECT_EQ(input.take(key(10, 50)), Seen::CameBack);
  EXPECT_EQ(input.take(key(20, 50)), Seen::Counted);
  EXPECT_EQ(input.count(), 1u);
}

TEST(HandedInput, ReleasesFromTheMenusPressOnAreUncountedAndKeysStay) {
  HandedInput input;
  // A release before the right-click's press at 100, keys around it, and the
  // right button's own release, which the view dropped while its menu showed.
  take_all(input, {release(50, 1, GDK_BUTTON1_MASK), key(90, 38), key(120, 39), release(130, 3, GDK_BUTTON3_MASK)});
  input.forget_releases_since(100);
  EXPECT_EQ(input.count(), 3u);
  // The key still comes back as one the page had.
  EXPECT_EQ(input.take(key(120, 39)), Seen::CameBack);
  // A release after the menu closed is the page's again.
  EXPECT_EQ(input.take(release(130, 3, GDK_BUTTON3_MASK)), Seen::Counted);
  EXPECT_EQ(input.count(), 4u);
}

TEST(HandedInput, TellsWhetherAButtonWasReleasedSinceAPress) {
  HandedInput input;
  // The main button let go at 50, before a press at 100; the right one at 130.
  take_all(input, {release(50, 1, GDK_BUTTON1_MASK), release(130, 3, GDK_BUTTON3_MASK)});
  struct Case {
    guint button;
    guint32 pressed;
    bool released;
  };
  for (auto [button, pressed, released] :
       {Case{1, 40, true}, Case{1, 100, false}, Case{3, 100, true}, Case{2, 0, false}})
    EXPECT_EQ(input.released_since(button, pressed), released) << "button " << button << " pressed at " << pressed;
}
