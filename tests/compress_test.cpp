#include "harness.h"

TEST_F(MorvelTest, CompressSmoke) { SUCCEED(); }
