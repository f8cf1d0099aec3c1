/*
 * Drives a ListView through its moves and checks the result from outside. The selected entry, its
 * row and the top entry stay tied by top = index - row + 1, whichever of them a call changes. The
 * flags for the two ends are separate from that and follow the caller's notes alone.
 */
#include "screens/list_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using screens::ListView;

// Each case starts from entry 5 on row 3 of the window (entries 3 to ...).
TEST(ListView, MovesKeepTheWindowOrMoveItAsNamed) {
  struct Case {
    std::string what;
    std::function<void(ListView&)> move;
    int index, row, top;
  };
  // Entry 5 on row 3 puts entry 5 - 3 + 1 = 3 on top. MoveBy(-3) leaves that top alone, so entry 2
  // lands on row 2 - 3 + 1 = 0, just above the window.
  const std::vector<Case> cases = {
      {"MoveBy down: the window stays", [](ListView& v) { v.MoveBy(+2); }, 7, 5, 3},
      {"MoveBy up past the top row", [](ListView& v) { v.MoveBy(-3); }, 2, 0, 3},
      {"Select: entry and row", [](ListView& v) { v.Select(12, 10); }, 12, 10, 3},
      {"SelectEntry keeps the row", [](ListView& v) { v.SelectEntry(9); }, 9, 3, 7},
      {"ShowOnRow moves the window", [](ListView& v) { v.ShowOnRow(1); }, 5, 1, 5},
      {"Home: the first entry on top", [](ListView& v) { v.Home(0); }, 0, 1, 0},
      {"a window above the list", [](ListView& v) { v.Select(-1, 0); }, -1, 0, 0},
  };
  for (const Case& c : cases) {
    ListView view;
    view.Select(5, 3);
    c.move(view);
    EXPECT_EQ(view.Index(), c.index) << c.what;
    EXPECT_EQ(view.Row(), c.row) << c.what;
    EXPECT_EQ(view.TopIndex(), c.top) << c.what;
    EXPECT_EQ(view.EntryOnRow(4), c.top + 3) << c.what;
  }
}

TEST(ListView, EndsAreKnownOnlyAsNotedAndSurviveMoves) {
  ListView view;
  EXPECT_FALSE(view.AtFirst());
  EXPECT_FALSE(view.AtLast());
  view.Home(1);
  EXPECT_FALSE(view.AtFirst()) << "reaching an entry does not say it is an end";
  view.NoteAtFirst(true);
  view.NoteAtLast(true);
  view.MoveBy(+1);
  EXPECT_TRUE(view.AtFirst() && view.AtLast()) << "the caller decides when an end is left";
  view.ForgetEnds();
  EXPECT_FALSE(view.AtFirst() || view.AtLast());
}

}  // namespace
