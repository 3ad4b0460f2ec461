#include "harness.h"

TEST_F(MorvelTest, ListingSmoke) { SUCCEED(); }
