/*
 * Creates the program's QApplication when GoogleTest sets up its environments and destroys it at
 * tear-down.
 */
#include "tests/support/qtenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // An application that already exists is left alone, and app_ stays empty.
        if (QApplication::instance()) return;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps referring to argc and argv, so they must outlive it, hence static.
        static int argc = 1;
        static char name[] = "vorlane-tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

}  // namespace

// GoogleTest takes ownership of the environment and deletes it.
void InstallQtEnvironment() { ::testing::AddGlobalTestEnvironment(new QtEnvironment); }
