// The keyboard shortcuts reach their commands through Qt's shortcut map, as an operator's
// keystrokes would, while the log view has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include "tests/ui/uitest.h"

using namespace uitest;

namespace {

struct KeyCase {
    Qt::Key key;
    Bytes frame;
};

TEST(Shortcuts, CtrlKeysSendTheirCommands) {
    Rig r;
    r.w->show();
    r.w->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return r.w->isActiveWindow() && !r.w->FirstActivate; }));
    r.w->m->setFocus();
    const KeyCase cases[] = {
        {Qt::Key_V, {0x19}},
        {Qt::Key_I, {0x01}},
        {Qt::Key_S, {0x0A}},
        {Qt::Key_D, {0x0B}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame[0]);
        r.sim.ClearFrames();
        QTest::keyClick(r.w->m, c.key, Qt::ControlModifier);
        EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame(c.frame)}));
    }
    EXPECT_EQ(r.Label("pwr"), "3.71V");
    EXPECT_TRUE(r.op.boxes.empty());
}

}  // namespace
