/*
 * Turns a requested size into a screen rectangle and pulls an existing rectangle back into a work
 * area, by plain arithmetic without shared state.
 */
#include "browserview/window_placement.h"

#include <algorithm>
#include <cstdint>

namespace browserview {
namespace {

// The product is taken in 64 bits so that large sizes don't wrap, and the cap at 2^30 keeps the
// result within int. 801 at 120 dpi gives 96168 / 96 = 1001.
int scaled(unsigned size, unsigned dpi) {
  // Rounded to the nearest pixel, as the system scales.
  const std::uint64_t value = (static_cast<std::uint64_t>(size) * dpi + 48) / 96;
  return static_cast<int>(std::min<std::uint64_t>(value, 1u << 30));
}

}  // namespace

ScreenRect placeWindow(unsigned width, unsigned height, unsigned dpi, const ScreenRect& workArea,
                       bool centered) {
  if (dpi == 0) dpi = 96;
  int w = scaled(width, dpi);
  int h = scaled(height, dpi);
  // With an empty work area the cap would shrink the size to zero or below.
  if (workArea.width() > 0 && workArea.height() > 0) {
    w = std::min(w, workArea.width());
    h = std::min(h, workArea.height());
  }
  int x = workArea.left;
  int y = workArea.top;
  if (centered) {
    x += (workArea.width() - w) / 2;
    y += (workArea.height() - h) / 2;
  }
  return {x, y, x + w, y + h};
}

ScreenRect keepInside(const ScreenRect& window, const ScreenRect& workArea) {
  if (workArea.width() <= 0 || workArea.height() <= 0) return window;
  const int w = std::min(window.width(), workArea.width());
  const int h = std::min(window.height(), workArea.height());
  // w is at most the area's width, so the upper bound never falls below the lower one, as
  // std::clamp requires.
  const int x = std::clamp(window.left, workArea.left, workArea.right - w);
  const int y = std::clamp(window.top, workArea.top, workArea.bottom - h);
  return {x, y, x + w, y + h};
}

}  // namespace browserview
