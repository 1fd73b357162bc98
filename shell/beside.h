#pragma once
// Where a window of ours goes when it first opens beside the main window (the readings chart,
// the Service History): to the right of the main window when it fits on the screen, else to
// its left, else (when allowed) made narrower to fit on the right, else over the main window
// but on the screen. A pure function of rectangles, so that it is tested as a table; the
// windows give it their Qt geometries.

// A rectangle in screen pixels: left and top inclusive, right() and bottom() one past the
// last pixel.
struct TScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    bool operator==(const TScreenRect&) const = default;
};

// The gap left between the main window and the one beside it.
inline constexpr int kBesideGap = 8;

// mainFrame: the main window with its frame; window: the window to place (only its size is
// used); screen: the screen's available area. narrowest: how narrow the window may be made
// to fit on the right (0: its width is kept). Returns where the window goes, its size as
// given unless narrowed.
TScreenRect PlaceBeside(const TScreenRect& mainFrame, const TScreenRect& window,
                        const TScreenRect& screen, int narrowest = 0);
