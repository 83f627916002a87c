#include "browserview/window_placement.h"

#include <gtest/gtest.h>

namespace {

using browserview::keepInside;
using browserview::placeWindow;
using browserview::ScreenRect;

TEST(WindowPlacement, SizesScaleWithTheMonitorAndStayInsideItsWorkArea) {
  const ScreenRect fullHd = {0, 0, 1920, 1040};  // 1920x1080 with a 40-pixel task bar
  struct {
    unsigned width, height, dpi;
    ScreenRect workArea;
    bool centered;
    ScreenRect expected;
  } cases[] = {
      // 100 %: as asked, centred in the work area (not the screen).
      {1280, 860, 96, fullHd, true, {320, 90, 1600, 950}},
      {1280, 860, 0, fullHd, true, {320, 90, 1600, 950}},
      // 150 % on a 4K screen: 1400x900 becomes 2100x1350.
      {1400, 900, 144, {0, 0, 3840, 2100}, true, {870, 375, 2970, 1725}},
      // 125 % rounds to the nearest pixel.
      {1001, 999, 120, {0, 0, 3000, 3000}, true, {874, 875, 2125, 2124}},
      // A 1400x900 session window on a 1366x768 screen (task bar 40): as large as the work area,
      // its title bar on the screen.
      {1400, 900, 96, {0, 0, 1366, 728}, true, {0, 0, 1366, 728}},
      // 150 % on a 1920x1080 screen: the height is cut, the width fits.
      {1280, 860, 144, fullHd, true, {0, 0, 1920, 1040}},
      // A secondary monitor left of the primary one, its task bar at the top.
      {800, 600, 96, {-1600, 30, 0, 900}, true, {-1200, 165, -400, 765}},
      // Not centred: the work area's corner, sizes as above.
      {800, 600, 192, {0, 0, 1920, 1040}, false, {0, 0, 1600, 1040}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(placeWindow(c.width, c.height, c.dpi, c.workArea, c.centered), c.expected)
        << c.width << "x" << c.height << " at " << c.dpi;
  }
}

TEST(WindowPlacement, KeepInsideMovesAWindowBackOntoTheWorkArea) {
  const ScreenRect work = {0, 0, 1366, 728};
  struct {
    ScreenRect window;
    ScreenRect expected;
  } cases[] = {
      {{100, 100, 500, 400}, {100, 100, 500, 400}},
      // Title bar above the screen, as the system's default placement can do.
      {{-17, -86, 1383, 814}, {0, 0, 1366, 728}},
      {{1200, 600, 1600, 900}, {966, 428, 1366, 728}},
      {{-500, 10, -100, 210}, {0, 10, 400, 210}},
  };
  for (const auto& c : cases) EXPECT_EQ(keepInside(c.window, work), c.expected);
  EXPECT_EQ(keepInside({-5, -5, 10, 10}, {}), (ScreenRect{-5, -5, 10, 10}));
}

}  // namespace
