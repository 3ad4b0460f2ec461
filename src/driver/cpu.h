// Which loops a run takes where there are two: the AVX2 ones where the
// processor has them, else the portable ones, which give the same bytes.
// MORVEL_PORTABLE=1 in the environment forces the portable loops, so that
// both can be compared on one machine.
#pragma once

// The processor can run the AVX2 loops (and this build has them).
bool avx2_available();

// Sets use_avx2 for the run.
void choose_loops();
