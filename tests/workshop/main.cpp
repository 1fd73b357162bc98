// The workshop tests share one PostgreSQL server, started before the first test and stopped,
// its folder removed, after the last.
#include <gtest/gtest.h>

#include "tests/support/pgserver.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    AddPgServerEnvironment();
    return RUN_ALL_TESTS();
}
