/*
 * Drives the form layer without a real window or clock. Times are plain numbers passed into the
 * timer calls, so each schedule is exact and nothing sleeps. Mouse events go straight into a
 * recording form, whose log shows what reached the control, while the recording binding notes
 * capture changes and repaint requests. The later tests combine both halves, checking that closing
 * a form silences its timers as well as its mouse handling.
 */
#include "window/forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/recording_binding.h"
#include "tests/recording_form.h"

namespace pondrel {
namespace {

TEST(TimerTest, TicksOnItsPeriodAndDeliversOneTickHoweverLate) {
  TTimer timer;
  timer.SetInterval(10);
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };

  EXPECT_EQ(timer.NextTick(1000), 1010u) << "the first period starts at the first reading";
  // Rows run in order on one timer, so each depends on the state the previous one left. At 1023
  // the tick due at 1020 fires and the next stays on the grid at 1030, not 1033; at 1075 the grid
  // is abandoned and the next is 1075 + 10 = 1085.
  const struct {
    TMillis now;
    int ticks;
    TMillis next;
  } steps[] = {
      {1005, 0, 1010},  // not due yet
      {1010, 1, 1020},  // on time
      {1023, 2, 1030},  // a little late: the period keeps its phase
      {1075, 3, 1085},  // four periods missed: one tick, then a fresh period
      {1075, 3, 1085},  // nothing left pending
      {1085, 4, 1095},
  };
  for (const auto& step : steps) {
    timer.FireIfDue(step.now);
    EXPECT_EQ(ticks, step.ticks) << "at " << step.now;
    EXPECT_EQ(timer.NextTick(step.now), step.next) << "at " << step.now;
  }
}

TEST(TimerTest, StoppedTimersDoNotTickAndRestartWithAFreshPeriod) {
  TTimer timer;
  timer.SetInterval(10);
  int ticks = 0;
  timer.OnTimer = [&] { ++ticks; };
  ASSERT_EQ(timer.NextTick(0), 10u);

  timer.SetEnabled(false);
  EXPECT_EQ(timer.NextTick(50), std::nullopt);
  timer.FireIfDue(50);
  EXPECT_EQ(ticks, 0) << "disabling drops the pending tick";

  timer.SetEnabled(true);
  timer.FireIfDue(60);
  EXPECT_EQ(ticks, 0) << "enabling starts a whole period";
  // The call at 60 found no period running and started one, so the next tick is 60 + 10 = 70; the
  // reading at 61 does not restart it.
  EXPECT_EQ(timer.NextTick(61), 70u);

  timer.SetInterval(0);
  EXPECT_EQ(timer.NextTick(100), std::nullopt);
  timer.FireIfDue(1000);
  EXPECT_EQ(ticks, 0) << "an interval of 0 stops the ticks";

  timer.SetInterval(25);
  EXPECT_EQ(timer.NextTick(1000), 1025u);
}

TEST(TimerTest, TheHandlerHasTheLastWordOnTheSchedule) {
  TTimer timer;
  timer.SetInterval(10);
  timer.OnTimer = [&] { timer.SetEnabled(false); };
  timer.NextTick(0);
  timer.FireIfDue(10);
  EXPECT_EQ(timer.NextTick(10), std::nullopt);

  timer.OnTimer = [&] { timer.SetInterval(50); };
  timer.SetEnabled(true);
  timer.NextTick(100);
  timer.FireIfDue(110);
  // Changing the interval inside the handler drops the old schedule. The new period starts at the
  // next reading, 112 + 50 = 162, not at the firing time, which would give 160.
  EXPECT_EQ(timer.NextTick(112), 162u);
}

// The demo's layout, recording what reaches the control, and the captures
// the form asks of its binding.
class RoutingTest : public ::testing::Test {
 protected:
  // Empties the log as it returns it, so each expectation covers only the events since the
  // previous call.
  std::vector<std::string> Take() { return std::exchange(form.log, {}); }

  testing::TRecordingForm form;
  // Must stay declared after form: members are built in declaration order, and this one is
  // constructed from the form.
  testing::TRecordingBinding binding{form};
};

using Log = std::vector<std::string>;
using Captures = std::vector<bool>;

TEST_F(RoutingTest, WithNoButtonHeldOnlyEventsOverTheControlAreItsOwn) {
  const struct {
    int x, y;
    Log expected;
  } moves[] = {
      {7, 7, {"move 0 0 s0"}},
      {207, 257, {"move 200 250 s0"}},
      {442, 510, {"move 435 503 s0"}},  // the strip right of and below the picture
      {6, 100, {}},
      {443, 100, {}},
      {100, 6, {}},
      {100, 511, {}},
      {-1, -1, {}},
      {449, 517, {}},
  };
  for (const auto& move : moves) {
    form.MouseMove(0, move.x, move.y);
    EXPECT_EQ(Take(), move.expected) << "move to (" << move.x << ", " << move.y << ")";
  }
  form.MouseDown(mbLeft, ssLeft, 3, 3);
  EXPECT_EQ(Take(), Log{}) << "a press on the margin";
}

TEST_F(RoutingTest, APressOnTheControlCapturesTheMouseUntilEveryButtonIsUp) {
  form.MouseDown(mbLeft, ssLeft, 107, 107);
  EXPECT_TRUE(form.MouseCaptured());
  form.MouseMove(ssLeft, -20, 600);
  form.MouseMove(ssLeft, 600, 3);
  form.MouseDown(mbRight, ssLeft | ssRight, 500, 500);  // a second button, off the control
  // The argument is the set of buttons still held after the release, so the capture survives here
  // and ends only when it is 0.
  form.MouseUp(ssRight);
  form.MouseMove(ssRight, 1, 1);
  EXPECT_TRUE(form.MouseCaptured());
  form.MouseUp(0);
  EXPECT_FALSE(form.MouseCaptured());
  form.MouseMove(0, 1, 1);
  // Coordinates are relative to the control, whose corner is at (7, 7), and are not clamped: (-20,
  // 600) becomes (-27, 593). The number after s is the button state, 8 for left and 16 for right,
  // so both held give 24.
  EXPECT_EQ(Take(), (Log{"down0 100 100 s8", "move -27 593 s8", "move 593 -4 s8",
                         "down1 493 493 s24", "move -6 -6 s16"}));
  EXPECT_EQ(binding.captures, (Captures{true, false})) << "one capture, from the first press on";
}

TEST_F(RoutingTest, APressOnTheMarginKeepsTheControlOutUntilReleased) {
  form.MouseDown(mbLeft, ssLeft, 3, 3);
  EXPECT_TRUE(form.MouseCaptured());
  form.MouseMove(ssLeft, 100, 100);
  form.MouseDown(mbMiddle, ssLeft | ssMiddle, 100, 100);
  EXPECT_EQ(Take(), Log{});
  form.MouseUp(0);
  form.MouseMove(0, 100, 100);
  EXPECT_EQ(Take(), Log{"move 93 93 s0"});
  EXPECT_EQ(binding.captures, (Captures{true, false}));
}

TEST_F(RoutingTest, AMoveWithNoButtonHeldEndsACaptureWhoseReleaseWentMissing) {
  form.MouseDown(mbLeft, ssLeft, 107, 107);
  // (600, 600) is also off the control, so the move that ends the capture is itself not logged.
  form.MouseMove(0, 600, 600);
  EXPECT_FALSE(form.MouseCaptured());
  form.MouseMove(0, 8, 9);
  EXPECT_EQ(Take(), (Log{"down0 100 100 s8", "move 1 2 s0"}));
  EXPECT_EQ(binding.captures, (Captures{true, false})) << "the platform's capture ends too";
}

TEST_F(RoutingTest, AfterCloseNothingReachesTheFormsHandlers) {
  TTimer timer;
  timer.SetInterval(10);
  int ticks = 0, closes = 0;
  timer.OnTimer = [&] { ++ticks; };
  form.InsertComponent(timer);
  form.OnClose = [&] { ++closes; };

  form.MouseDown(mbLeft, ssLeft, 107, 107);
  // Starts the timer's period, making it overdue by 1000; without this, the zero tick count below
  // would prove nothing about the close.
  form.NextTick(0);
  form.Close();
  form.Close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(form.MouseCaptured());
  EXPECT_EQ(binding.captures, (Captures{true, false})) << "a close lets the mouse go";
  EXPECT_EQ(form.NextTick(1000), std::nullopt);
  form.FireDueTimers(1000);
  form.MouseMove(ssLeft, 200, 200);
  form.MouseDown(mbLeft, ssLeft, 200, 200);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(Take(), Log{"down0 100 100 s8"});
}

TEST_F(RoutingTest, RefreshRepaintsThroughTheBindingShowingTheForm) {
  form.Image.Refresh();
  EXPECT_EQ(binding.repaints, 1);
  TImage outside;  // in no form
  outside.Refresh();
  // Detaches the form, so the count must stay at 1 although the image still belongs to it.
  form.Attach(nullptr);
  form.Image.Refresh();
  EXPECT_EQ(binding.repaints, 1) << "no binding, no repaint";
  form.Attach(&binding);
}

TEST(FormTimersTest, TheEarliestTimerSetsTheWaitAndACloseStopsTheRest) {
  TForm form;
  TTimer slow, closing, other;
  slow.SetInterval(30);
  closing.SetInterval(7);
  other.SetInterval(7);
  std::vector<std::string> log;
  slow.OnTimer = [&] { log.push_back("slow"); };
  closing.OnTimer = [&] {
    log.push_back("closing");
    form.Close();
  };
  other.OnTimer = [&] { log.push_back("other"); };
  form.InsertComponent(slow);
  form.InsertComponent(closing);
  form.InsertComponent(other);
  EXPECT_EQ(form.NextTick(0), 7u);
  // Two timers are due at 7. The closing one was inserted first and runs first, so its close must
  // stop the other within the same pass; the call at 100 then covers the slow timer, due at 30.
  form.FireDueTimers(7);
  form.FireDueTimers(100);
  EXPECT_EQ(log, (std::vector<std::string>{"closing"}));
}

}  // namespace
}  // namespace pondrel
