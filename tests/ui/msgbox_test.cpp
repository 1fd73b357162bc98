// The real message boxes, answered by finding the modal box from a timer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <string>
#include <thread>

#include "app/msgboxoperator.h"

namespace {

struct Seen {
    std::string caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool onTop = false;
};

// Presses `button` on the next modal box and records what the box looked like.
class TBoxAnswerer {
public:
    TBoxAnswerer(Seen& seen, QMessageBox::StandardButton button) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, &seen, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            timer_.stop();
            seen.caption = box->windowTitle().toStdString();
            seen.text = box->text().toStdString();
            seen.icon = box->icon();
            seen.buttons = box->standardButtons();
            seen.onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            box->button(button)->click();
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

TEST(MessageBoxOperator, InfoBox) {
    TMessageBoxOperator op;
    Seen s;
    TBoxAnswerer answer(s, QMessageBox::Ok);
    EXPECT_EQ(op.InfoBox("Vorlane service\r\rline"), TAnswer::Ok);
    EXPECT_EQ(s.caption, "Information");
    EXPECT_EQ(s.text, "Vorlane service\n\nline");
    EXPECT_EQ(s.icon, QMessageBox::Information);
    EXPECT_EQ(s.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(s.onTop);
}

TEST(MessageBoxOperator, ErrorBox) {
    TMessageBoxOperator op;
    Seen s;
    TBoxAnswerer answer(s, QMessageBox::Ok);
    EXPECT_EQ(op.ErrorBox("CreateFile INVALID_HANDLE_VALUE\rNo such file or directory"),
              TAnswer::Ok);
    EXPECT_EQ(s.caption, "Error");
    EXPECT_EQ(s.text, "CreateFile INVALID_HANDLE_VALUE\nNo such file or directory");
    EXPECT_EQ(s.icon, QMessageBox::Critical);
    EXPECT_TRUE(s.onTop);
}

TEST(MessageBoxOperator, QuestionBoxAnswersYesOrNo) {
    TMessageBoxOperator op;
    for (auto [button, code] :
         {std::pair{QMessageBox::Yes, TAnswer::Yes}, std::pair{QMessageBox::No, TAnswer::No}}) {
        Seen s;
        TBoxAnswerer answer(s, button);
        EXPECT_EQ(op.QuestionBox("Are you sure?"), code);
        EXPECT_EQ(s.caption, "Question");
        EXPECT_EQ(s.text, "Are you sure?");
        EXPECT_EQ(s.icon, QMessageBox::Question);
        EXPECT_EQ(s.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_TRUE(s.onTop);
    }
}

}  // namespace

namespace {

// A box asked for by another thread does not block that thread; it shows on the main thread.
TEST(MessageBoxOperator, BoxFromAnotherThreadShowsOnTheMainThread) {
    TMessageBoxOperator op;
    TAnswer result = TAnswer::Cancel;
    std::thread t([&] {
        result = op.ErrorBox("Thread failure");
        op.Beep();
    });
    t.join();
    EXPECT_EQ(result, TAnswer::Ok);
    Seen s;
    TBoxAnswerer answer(s, QMessageBox::Ok);
    QElapsedTimer clock;
    clock.start();
    while (s.caption.empty() && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(s.caption, "Error");
    EXPECT_EQ(s.text, "Thread failure");
}

// A question from another thread can be answered by nobody: it is answered No at once and
// never shown, so nothing is restarted or calibrated that the operator did not ask for.
TEST(MessageBoxOperator, AQuestionFromAnotherThreadIsAnsweredNoAndNotShown) {
    TMessageBoxOperator op;
    TAnswer result = TAnswer::Cancel;
    std::thread t([&] { result = op.QuestionBox("Are you sure?"); });
    t.join();
    EXPECT_EQ(result, TAnswer::No);
    // Anything the question had queued for the main thread runs before this marker.
    bool reached = false;
    QWidget* modal = nullptr;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            reached = true;
            modal = QApplication::activeModalWidget();
            if (modal) static_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
        },
        Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    while (!reached && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(reached);
    EXPECT_EQ(modal, nullptr) << "a question box was shown for a thread that got its answer";
}

}  // namespace
