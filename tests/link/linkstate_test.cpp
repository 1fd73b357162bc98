// The link's states and transitions, without a port.
#include "link/linkstate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using M = TLinkStateMachine;

struct Step {
    const char* name;
    std::function<bool(M&)> apply;  // the transition's own result (true when it has none)
};

const Step kOpened{"Opened", [](M& m) { return m.Opened(); }};
const Step kClosed{"Closed", [](M& m) {
                       m.Closed();
                       return true;
                   }};
const Step kLineLost{"LineLost", [](M& m) {
                         m.LineLost();
                         return true;
                     }};
const Step kShutDown{"ShutDown", [](M& m) {
                         m.ShutDown();
                         return true;
                     }};
const Step kBegin{"BeginCommand", [](M& m) { return m.BeginCommand(); }};
const Step kEnd{"EndCommand", [](M& m) {
                    m.EndCommand();
                    return true;
                }};

struct Case {
    std::vector<Step> steps;
    TLinkState state;  // after the steps
    bool lastResult;   // of the last step
    bool portOpen;
};

TEST(LinkState, Transitions) {
    using S = TLinkState;
    const Case cases[] = {
        {{}, S::Closed, true, false},
        {{kOpened}, S::Open, true, true},
        {{kOpened, kLineLost}, S::LineDown, true, true},
        {{kLineLost}, S::Closed, true, false},  // nothing to lose while closed
        {{kOpened, kLineLost, kClosed}, S::Closed, true, false},
        {{kOpened, kLineLost, kOpened}, S::Open, true, true},
        {{kOpened, kBegin}, S::Waiting, true, true},
        {{kBegin}, S::Waiting, true, false},                    // a command opens the port itself
        {{kOpened, kBegin, kBegin}, S::Waiting, false, true},   // the second is refused
        {{kOpened, kBegin, kClosed}, S::Waiting, true, false},  // closed from the menu meanwhile
        {{kOpened, kBegin, kClosed, kEnd}, S::Closed, true, false},
        {{kOpened, kBegin, kEnd}, S::Open, true, true},
        {{kOpened, kShutDown}, S::ShutDown, true, false},
        {{kOpened, kBegin, kShutDown}, S::ShutDown, true, false},
        {{kShutDown, kOpened}, S::ShutDown, false, false},  // nothing opens again
        {{kShutDown, kClosed}, S::ShutDown, true, false},
        {{kShutDown, kBegin}, S::ShutDown, false, false},
    };
    for (const Case& c : cases) {
        std::string trace;
        M m;
        bool result = true;
        for (const Step& s : c.steps) {
            trace += std::string(s.name) + " ";
            result = s.apply(m);
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(m.State(), c.state) << LinkStateName(m.State());
        EXPECT_EQ(result, c.lastResult);
        EXPECT_EQ(m.PortOpen(), c.portOpen);
        EXPECT_NE(m.PortState(), S::Waiting);
    }
}

// Each open starts a new reader, known by its number.
TEST(LinkState, EveryOpenIsANewEpoch) {
    M m;
    const auto e0 = m.Epoch();
    ASSERT_TRUE(m.Opened());
    const auto e1 = m.Epoch();
    EXPECT_NE(e1, e0);
    m.Closed();
    EXPECT_EQ(m.Epoch(), e1);
    ASSERT_TRUE(m.Opened());
    EXPECT_NE(m.Epoch(), e1);
    m.ShutDown();
    const auto e2 = m.Epoch();
    EXPECT_FALSE(m.Opened());
    EXPECT_EQ(m.Epoch(), e2);
}

TEST(LinkState, Names) {
    EXPECT_STREQ(LinkStateName(TLinkState::Closed), "closed");
    EXPECT_STREQ(LinkStateName(TLinkState::Open), "open");
    EXPECT_STREQ(LinkStateName(TLinkState::LineDown), "line down");
    EXPECT_STREQ(LinkStateName(TLinkState::Waiting), "waiting");
    EXPECT_STREQ(LinkStateName(TLinkState::ShutDown), "shut down");
}

}  // namespace

// One look at a command's reply: a whole reply wins over the line going down in the same poll.
TEST(ReplyWait, AWholeReplyIsJudgedBeforeTheLine) {
    struct Case {
        bool complete, lineDown, late;
        TReplyWait expected;
    };
    const Case cases[] = {
        {false, false, false, TReplyWait::Waiting},   {true, false, false, TReplyWait::Complete},
        {true, true, false, TReplyWait::Complete},  // its last chunk and the hang-up together
        {false, true, false, TReplyWait::LineGone},   {false, false, true, TReplyWait::TimedOut},
        {false, true, true, TReplyWait::LineGone},    {true, false, true, TReplyWait::CompleteLate},
        {true, true, true, TReplyWait::CompleteLate},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeReplyWait(c.complete, c.lineDown, c.late), c.expected)
            << "complete " << c.complete << ", line down " << c.lineDown << ", late " << c.late;
}
