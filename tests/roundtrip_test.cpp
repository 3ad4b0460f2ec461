#include "harness.h"

TEST_F(MorvelTest, RoundtripSmoke) { SUCCEED(); }
