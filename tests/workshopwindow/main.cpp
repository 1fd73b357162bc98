// The window's workshop tests: a QApplication, and one PostgreSQL server for them all,
// started before the first test and stopped, its folder removed, after the last.
#include <gtest/gtest.h>

#include "tests/support/pgserver.h"
#include "tests/support/qtenv.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    InstallQtEnvironment();
    AddPgServerEnvironment();
    return RUN_ALL_TESTS();
}
