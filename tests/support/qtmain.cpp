// main() for test programs that need a QApplication.
#include <gtest/gtest.h>

#include "tests/support/qtenv.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    InstallQtEnvironment();
    return RUN_ALL_TESTS();
}
