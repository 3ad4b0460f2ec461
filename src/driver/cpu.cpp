/*
 * Decides once, before an operation starts, between vector and portable loops; a MORVEL_PORTABLE
 * value other than exactly "1" changes nothing.
 */
#include "driver/cpu.h"

#include <cstdlib>
#include <cstring>

#include "driver/run_state.h"

bool avx2_available()
{
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void choose_loops()
{
    const char* portable = getenv("MORVEL_PORTABLE");
    use_avx2 = avx2_available() && (portable == nullptr || strcmp(portable, "1") != 0);
}
