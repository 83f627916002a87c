#pragma once
// Where a top-level window goes and how large it is, from the sizes the program asks for (in
// units of a 96-dpi screen), the scale of the monitor and the monitor's work area (the screen
// without task bars). Portable, so that any scale and work area can be tried.

namespace browserview {

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

// The sizes scaled by dpi / 96 (0 counts as 96), each at most the work area's; centred in the
// work area, or at the top left of the work area when not centred (the caller then lets the
// system place it and moves it inside with keepInside).
ScreenRect placeWindow(unsigned width, unsigned height, unsigned dpi, const ScreenRect& workArea,
                       bool centered);

// The window moved (and, if larger, cut) so that it lies inside the work area; the top left
// corner wins, so the title bar stays reachable. An empty work area changes nothing.
ScreenRect keepInside(const ScreenRect& window, const ScreenRect& workArea);

}  // namespace browserview
