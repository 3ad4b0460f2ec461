#include "harness.h"

TEST_F(MorvelTest, LargeSmoke) { SUCCEED(); }
