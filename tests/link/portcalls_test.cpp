// The Win32 port's rules for what the driver answers, as pure functions on both systems.
#include "link/portcalls.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// A driver that answers each write call with the next count of a script (-1: the call fails).
struct ScriptedWrites {
    std::vector<long> answers;
    std::vector<std::size_t> offsets;  // where each call began
    std::size_t calls = 0;
    bool operator()(std::size_t offset, std::size_t left, std::size_t& took) {
        offsets.push_back(offset);
        const long a = calls < answers.size() ? answers[calls] : static_cast<long>(left);
        ++calls;
        if (a < 0) return false;
        took = static_cast<std::size_t>(a);
        return true;
    }
};

TEST(WriteWhole, PartialCountsGoOnAndAStallIsNoError) {
    struct WriteCase {
        const char* what;
        std::vector<long> answers;
        bool result;
        std::vector<std::size_t> offsets;
    } cases[] = {
        {"all at once", {10}, true, {0}},
        {"in three parts", {4, 3, 3}, true, {0, 4, 7}},
        // The time-out passed with nothing taken: ends, no failure (the reply's wait reports it).
        {"stalls at once", {0}, true, {0}},
        {"stalls after a part", {6, 0}, true, {0, 6}},
        {"a call fails", {-1}, false, {0}},
        {"fails after a part", {5, -1}, false, {0, 5}},
    };
    for (auto& c : cases) {
        ScriptedWrites driver{c.answers, {}, 0};
        EXPECT_EQ(WriteWhole(10, [&](std::size_t o, std::size_t l,
                                     std::size_t& t) { return driver(o, l, t); }),
                  c.result)
            << c.what;
        EXPECT_EQ(driver.offsets, c.offsets) << c.what;
    }
}

TEST(RetryAfterAbort, OnlyAnAbortedCallIsRunAgainAndOnlyOnce) {
    struct RetryCase {
        const char* what;
        std::vector<bool> calls;  // each call's result, in order
        bool aborted;             // a failure is the driver's abort
        bool result;
        int callsMade;
        int clears;
    } cases[] = {
        {"succeeds", {true}, false, true, 1, 0},
        {"aborted once, then succeeds", {false, true}, true, true, 2, 1},
        {"aborted twice: the line is gone", {false, false}, true, false, 2, 1},
        {"another failure is not retried", {false, true}, false, false, 1, 0},
    };
    for (const auto& c : cases) {
        int made = 0;
        int clears = 0;
        const bool result =
            RetryAfterAbort([&] { return c.calls[static_cast<std::size_t>(made++)]; },
                            [&] { return c.aborted; }, [&] { ++clears; });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(made, c.callsMade) << c.what;
        EXPECT_EQ(clears, c.clears) << c.what;
    }
}

}  // namespace
