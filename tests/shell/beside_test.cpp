// Where the chart and the Service History window open beside the main window, as a table:
// right, left, narrowed on the right, over it; always on the screen, also on a second screen
// or below a panel.
#include <gtest/gtest.h>

#include <string>

#include "shell/beside.h"

namespace {

// Flattens a rectangle to a string such as "708,100 700x600", so one EXPECT_EQ compares all four
// numbers and a failure prints them readably.
std::string Text(const TScreenRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) +
           "x" + std::to_string(r.height);
}

TEST(PlaceBeside, RightLeftNarrowedOrOverTheMainWindowAlwaysOnTheScreen) {
    const TScreenRect screen{0, 0, 1920, 1080};
    struct Case {
        const char* what;
        TScreenRect main;
        TScreenRect window;  // only its size counts
        TScreenRect screen;
        // Zero forbids narrowing. Otherwise it is the least width still accepted on the right:
        // with 320, the 512 pixels left beside a main window ending at 1400 are used, but the 212
        // beside one ending at 1700 are not.
        int narrowest;
        TScreenRect want;
    };
    // The expected values include a gap of 8 pixels between the windows. On the right, 100 + 600 +
    // 8 = 708; on the left, 1100 - 8 - 700 = 392. A width of 912 just fits from 1008 to 1920,
    // while 913 is pushed back to 1920 - 913 = 1007 and overlaps. The top follows the main window
    // until the bottom would pass the screen: 1080 - 600 = 480. On the second screen the limits
    // are 1920 and 3200, so a left position of 1492 is refused.
    const Case cases[] = {
        {"room on the right", {100, 100, 600, 500}, {0, 0, 700, 600}, screen, 0,
         {708, 100, 700, 600}},
        {"the right just wide enough", {0, 0, 1000, 500}, {5, 5, 912, 400}, screen, 0,
         {1008, 0, 912, 400}},
        {"a pixel too wide for the right, none on the left: over it, at the screen's edge",
         {0, 0, 1000, 500}, {0, 0, 913, 400}, screen, 0, {1007, 0, 913, 400}},
        {"no room on the right: the left", {1100, 50, 700, 500}, {0, 0, 700, 600}, screen, 0,
         {392, 50, 700, 600}},
        {"the left just wide enough", {708, 50, 700, 500}, {0, 0, 700, 600}, screen, 320,
         {0, 50, 700, 600}},
        {"neither side: narrowed on the right", {500, 0, 900, 500}, {0, 0, 700, 600}, screen,
         320, {1408, 0, 512, 600}},
        {"neither side, never narrowed: over it", {500, 0, 900, 500}, {0, 0, 700, 600}, screen, 0,
         {1220, 0, 700, 600}},
        {"too little room even narrowed: over it", {100, 0, 1600, 500}, {0, 0, 700, 600}, screen,
         320, {1220, 0, 700, 600}},
        {"wider than the screen: at its left edge", {100, 0, 600, 500}, {0, 0, 2500, 600}, screen,
         0, {0, 0, 2500, 600}},
        {"low on the screen: moved up to fit", {100, 800, 600, 200}, {0, 0, 700, 600}, screen, 0,
         {708, 480, 700, 600}},
        {"taller than the screen: at its top", {100, 800, 600, 200}, {0, 0, 700, 1200}, screen, 0,
         {708, 0, 700, 1200}},
        {"the main window above the screen's top", {100, -40, 600, 500}, {0, 0, 700, 600}, screen,
         0, {708, 0, 700, 600}},
        {"below a panel", {100, 10, 600, 500}, {0, 0, 700, 600}, {0, 30, 1920, 1050}, 0,
         {708, 30, 700, 600}},
        {"a second screen to the right", {2000, 100, 600, 400}, {0, 0, 500, 400},
         {1920, 0, 1280, 1024}, 0, {2608, 100, 500, 400}},
        {"a second screen, no room right: the left, not onto the first screen",
         {2500, 100, 600, 400}, {0, 0, 500, 400}, {1920, 0, 1280, 1024}, 0,
         {1992, 100, 500, 400}},
        {"a second screen, neither side: over it, on that screen", {2000, 100, 1000, 400},
         {0, 0, 500, 400}, {1920, 0, 1280, 1024}, 0, {2700, 100, 500, 400}},
    };
    for (const Case& c : cases) {
        const TScreenRect got = PlaceBeside(c.main, c.window, c.screen, c.narrowest);
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's
        // description tells which one failed.
        EXPECT_EQ(Text(got), Text(c.want)) << c.what;
    }
}

}  // namespace
