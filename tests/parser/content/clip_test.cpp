/*
 * Feeds lexed content operators one by one to a clip tracker and checks the rectangle it ends up
 * with. Path operators stretch path_bounds, W and W* only raise clip_pending, and the operator
 * that ends the path intersects the clip with the box and drops both. The tracker starts from the
 * crop box, and the matrix comes with each call, so it has to be the one in force for that
 * operator.
 */
#include "tavlo/parser/content/clip.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/content_ops.h"

namespace {

using tavlo::parser::clip::Bounds;
using tavlo::parser::clip::ClipTracker;
using tavlo::parser::clip::Matrix;
using tavlo_test::lex_ops;

constexpr Bounds kCrop{0, 0, 612, 792};
constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};

// The same matrix goes with all operators of the snippet, so a cm inside it moves no points here;
// the tracker leaves applying cm to its caller.
ClipTracker run(std::string_view snippet, const Matrix& ctm = kIdentity) {
  ClipTracker tracker(kCrop);
  for (const auto& op : lex_ops(snippet)) tracker.observe(op, ctm);
  return tracker;
}

TEST(ClipTracker, Cases) {
  struct Case {
    const char* snippet;
    Bounds clip;
  };
  // The second case intersects: its second re spans 120..220 by 80..120, and the overlap with
  // 100..150 by 100..150 is {120, 100, 150, 120}.
  const Case cases[] = {
      {"100 100 50 50 re W n", {100, 100, 150, 150}},
      {"100 100 50 50 re W n 120 80 100 40 re W n", {120, 100, 150, 120}},
      {"q 100 100 50 50 re W n Q", kCrop},
      {"W n", {0, 0, -1, -1}},  // a clip without a path empties the page
      {"0 0 m 700 900 l W n", kCrop},
      {"100 100 m 150 300 200 300 250 100 c W n", {100, 100, 250, 300}},  // control points count
      {"100 100 m 150 300 250 100 v W n", {100, 100, 250, 300}},
      {"100 100 50 50 re W 1 0 0 1 5 5 cm h n", {100, 100, 150, 150}},  // applied at n
      {"100 100 50 50 re W f", {100, 100, 150, 150}},
      {"100 100 50 50 re W* S", {100, 100, 150, 150}},
      {"100 100 50 50 re n", kCrop},               // a path without W is dropped
      {"100 100 50 50 re n W n", {0, 0, -1, -1}},  // the box does not survive its own n
      {"100 100 /X 50 re W n", {0, 0, -1, -1}},    // re with a name adds no point
      {"100 100 50 re W n", {0, 0, -1, -1}},
      {"/X 5 m 100 100 l 200 /Y 300 300 c W n", {100, 100, 300, 300}},  // bad pairs skipped
      {"100 100 200 m W n", {100, 100, 100, 100}},  // an odd last operand is ignored
      {"Q Q 100 100 50 50 re W n", {100, 100, 150, 150}},
      {"q q 100 100 50 50 re W n Q", kCrop},
      {"100 100 50 50 RE W n", {0, 0, -1, -1}},  // operators are case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.snippet).clip, c.clip) << c.snippet;
}

TEST(ClipTracker, PathPointsAreInPageSpace) {
  const auto tracker = run("0 0 10 10 re W n", Matrix{2, 0, 0, 2, 100, 50});
  EXPECT_EQ(tracker.clip, (Bounds{100, 50, 120, 70}));
}

TEST(ClipTracker, NanCoordinateKeepsTheOldValue) {
  ClipTracker tracker(kCrop);
  tracker.observe(lex_ops("10 20 m")[0], kIdentity);
  // x = NaN * 30 + 0 * 40 + 0 is NaN while y = 40, so only the y range grows, from 20..20 to
  // 20..40.
  tracker.observe(lex_ops("30 40 l")[0], Matrix{NAN, 0, 0, 1, 0, 0});  // x becomes NaN
  ASSERT_TRUE(tracker.path_bounds);
  EXPECT_EQ(*tracker.path_bounds, (Bounds{10, 20, 10, 40}));
  for (const auto& op : lex_ops("W n")) tracker.observe(op, kIdentity);
  EXPECT_EQ(tracker.clip, (Bounds{10, 20, 10, 40}));
}

TEST(ClipTracker, PendingClipAndPathStateAreResetByEveryPathEnd) {
  auto tracker = run("100 100 50 50 re W");
  EXPECT_TRUE(tracker.clip_pending);
  EXPECT_TRUE(tracker.path_bounds);
  EXPECT_EQ(tracker.clip, kCrop);  // not yet applied
  // h and a cm without operands leave the pending clip alone; B* ends the path and applies it.
  for (const auto& op : lex_ops("h cm B*")) tracker.observe(op, kIdentity);
  EXPECT_FALSE(tracker.clip_pending);
  EXPECT_FALSE(tracker.path_bounds);
  EXPECT_EQ(tracker.clip, (Bounds{100, 100, 150, 150}));
}

TEST(Bounds, EmptinessIsInversion) {
  // A single point has no area but is not inverted, so it is not empty. NaN makes ordinary
  // comparisons false, yet has to come out as empty.
  EXPECT_FALSE((Bounds{0, 0, 0, 0}).is_empty());
  EXPECT_TRUE((Bounds{0, 0, -1, -1}).is_empty());
  EXPECT_TRUE((Bounds{0, 5, 10, 4}).is_empty());
  EXPECT_TRUE((Bounds{NAN, 0, 1, 1}).is_empty());
}

}  // namespace
