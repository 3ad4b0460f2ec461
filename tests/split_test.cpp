#include "harness.h"

TEST_F(MorvelTest, SplitSmoke) { SUCCEED(); }
