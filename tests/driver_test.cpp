#include "harness.h"

TEST_F(MorvelTest, UsageWithoutArguments)
{
    RunResult r = run({});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.substr(0, 8), "\a\nUsage:");
    EXPECT_EQ(r.err, "");
}
