#include "shell/beside.h"

#include <algorithm>

namespace {

// The start of a span of `size` pixels at `at`, moved into [low, high) as far as it fits;
// a span larger than the whole starts at low.
int Within(int at, int size, int low, int high) { return std::max(low, std::min(at, high - size)); }

}  // namespace

TScreenRect PlaceBeside(const TScreenRect& mainFrame, const TScreenRect& window,
                        const TScreenRect& screen, int narrowest) {
    TScreenRect out = window;
    const int rightX = mainFrame.right() + kBesideGap;
    const int leftX = mainFrame.left - kBesideGap - window.width;
    const int rightRoom = screen.right() - rightX;
    if (rightRoom >= window.width) {
        out.left = rightX;
    } else if (leftX >= screen.left) {
        out.left = leftX;
    } else if (narrowest > 0 && rightRoom >= narrowest) {
        out.left = rightX;
        out.width = rightRoom;
    } else {
        out.left = std::max(screen.left, screen.right() - window.width);  // over the main window
    }
    out.top = Within(mainFrame.top, window.height, screen.top, screen.bottom());
    return out;
}
