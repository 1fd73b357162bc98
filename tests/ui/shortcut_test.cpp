// The keyboard shortcuts reach their commands through Qt's shortcut map, as an operator's
// keystrokes would, while the log view has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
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
    ASSERT_TRUE(WaitUntil(
        [&] { return r.w->isActiveWindow() && !r.w->Session().FirstActivationPending(); }));
    r.w->findChild<QPlainTextEdit*>("m")->setFocus();
    const KeyCase cases[] = {
        {Qt::Key_V, {0x19}},
        {Qt::Key_I, {0x01}},
        {Qt::Key_S, {0x0A}},
        {Qt::Key_D, {0x0B}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame[0]);
        r.sim.ClearFrames();
        QTest::keyClick(r.w->findChild<QPlainTextEdit*>("m"), c.key, Qt::ControlModifier);
        EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame(c.frame)}));
    }
    EXPECT_EQ(r.Label("pwr"), "3.71V");
    EXPECT_TRUE(r.op.boxes.empty());
}

// Alt and a menu's letter open it on the bar; an item's letter in the open menu chooses it
// (and the Show submenu's letters inside it). The Ctrl keys above keep working beside them.
struct MnemonicCase {
    Qt::Key menu;                // with Alt
    std::vector<Qt::Key> items;  // typed into the menu that is open then
    Bytes frame;
};

TEST(Shortcuts, AltAndAMenusLetterOpenItAndAnItemsLetterChoosesIt) {
    Rig r;
    r.w->show();
    r.w->activateWindow();
    ASSERT_TRUE(WaitUntil(
        [&] { return r.w->isActiveWindow() && !r.w->Session().FirstActivationPending(); }));
    const MnemonicCase cases[] = {
        {Qt::Key_A, {Qt::Key_V}, {0x19}},
        {Qt::Key_A, {Qt::Key_A}, {0x0B}},
        {Qt::Key_D, {Qt::Key_I}, {0x01}},
        {Qt::Key_D, {Qt::Key_P}, {0x0A}},
        {Qt::Key_D, {Qt::Key_S, Qt::Key_L}, {0x0C, 0x10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "Alt+" << QKeySequence(c.menu).toString().toStdString());
        r.sim.ClearFrames();
        // Offscreen, nothing gives the window back its activation when a menu closes.
        r.w->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return r.w->isActiveWindow(); }));
        r.w->findChild<QPlainTextEdit*>("m")->setFocus();
        QTest::keyClick(r.w->findChild<QPlainTextEdit*>("m"), c.menu, Qt::AltModifier);
        for (Qt::Key k : c.items) {
            ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }))
                << "no menu opened";
            QTest::keyClick(QApplication::activePopupWidget(), k);
        }
        EXPECT_TRUE(WaitUntil([&] { return !r.sim.Frames().empty(); }));
        EXPECT_EQ(r.sim.Frames(), (std::vector<Bytes>{Frame(c.frame)}));
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu closed";
    }
    EXPECT_EQ(r.Label("pwr"), "3.71V");
    EXPECT_TRUE(r.op.boxes.empty());

    // Alt+P opens the Program menu, and Escape leaves it without choosing anything.
    r.w->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return r.w->isActiveWindow(); }));
    r.w->findChild<QPlainTextEdit*>("m")->setFocus();
    QTest::keyClick(r.w->findChild<QPlainTextEdit*>("m"), Qt::Key_P, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    EXPECT_EQ(QApplication::activePopupWidget(), r.w->findChild<QMenu*>("Program1"));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    EXPECT_TRUE(r.op.boxes.empty());
}

}  // namespace
