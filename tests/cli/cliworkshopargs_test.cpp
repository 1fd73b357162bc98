// vorlane-cli's workshop commands on the command line: which words and options make a run.
#include <gtest/gtest.h>

#include "cli/cliargs.h"

namespace {

// An accepted row is judged by its command, a refused one by a fragment of its message, so the
// rest of the wording can change without breaking the test.
TEST(CliWorkshopArgs, TheWorkshopCommandsAndTheirOptions) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        // The defaults let an accepted row leave out the error. A refused row gives {} for the
        // command, which the loop does not compare.
        TCliCommand command = TCliCommand::Help;
        const char* error = "";
    };
    const Case cases[] = {
        {{"sync"}, true, TCliCommand::Sync},
        {{"sync", "--server", "host=w dbname=vorlane"}, true, TCliCommand::Sync},
        {{"--server=host=w", "sync"}, true, TCliCommand::Sync},
        {{"sync", "values"}, false, {}, "runs of their own"},
        {{"sync", "now"}, false, {}, "takes no arguments"},
        {{"workshop"}, false, {}, "init or add-bench"},
        {{"workshop", "drop"}, false, {}, "neither init nor add-bench"},
        {{"workshop", "init"}, true, TCliCommand::WorkshopInit},
        {{"workshop", "add-bench"}, false, {}, "needs the bench's name"},
        {{"workshop", "add-bench", "bench1", "--password-stdin"},
         true,
         TCliCommand::WorkshopAddBench},
        {{"sync", "--password-stdin"}, false, {}, "is for workshop add-bench"},
        {{"history", "--workshop", "--server", "x=y"}, true, TCliCommand::History},
        {{"history", "--server", "x=y"}, false, {}, "--server is for history --workshop"},
        {{"history", "--workshop", "--visit", "3"}, false, {}, "--visit"},
        {{"due", "--server", "x=y"}, true, TCliCommand::Due},
        {{"values", "--server", "x=y"}, false, {}, "--server is for"},
        {{"sync", "--server", ""}, false, {}, "--server needs a connection string"},
    };
    for (const Case& c : cases) {
        const TCliParse p = ParseCliArgs(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(p.ok, c.ok) << line << ": " << p.error;
        // Needs both flags: when a row that should pass is refused, the check above has already
        // reported it, and comparing the command would only add a second failure.
        if (c.ok && p.ok) {
            EXPECT_EQ(p.options.command, c.command) << line;
        }
        if (!c.ok) {
            EXPECT_NE(p.error.find(c.error), std::string::npos) << line << ": " << p.error;
        }
    }
    // The table compares no option but the command, so the bench name and the password flag get a
    // parse of their own. ASSERT_TRUE ends the test on a refusal, before the options are looked
    // at.
    const TCliParse p = ParseCliArgs({"workshop", "add-bench", "bench_7", "--password-stdin"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.options.benchName, "bench_7");
    EXPECT_TRUE(p.options.passwordStdin);
    EXPECT_EQ(CommandName(p.options), "workshop add-bench");
}

}  // namespace
