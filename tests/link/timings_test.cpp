// The link's real waits. Other tests shorten them where the wait itself is not what they
// check; these are the values the program runs with.
#include <gtest/gtest.h>

#include "link/devicelink.h"

TEST(LinkTimings, DefaultsAreTheRealWaits) {
    const TLinkTimings t;
    EXPECT_EQ(t.replyLimit, std::chrono::milliseconds(2000));
    EXPECT_EQ(t.replyPoll, std::chrono::milliseconds(100));
    EXPECT_EQ(t.readerStopPauseMs, 500);
    EXPECT_EQ(t.openSettle, std::chrono::milliseconds(100));
}
