// The translation column of a line: each byte shown again as a character.
#pragma once

#include <array>

#include "driver/run_state.h"

// The character shown for each byte value.
inline constexpr auto shown_as = [] {
    std::array<unsigned char, 256> shown{};
    for (int b = 0; b < 256; b++)
        shown[b] = static_cast<unsigned char>(xlat_char_of(static_cast<unsigned char>(b)));
    return shown;
}();

inline unsigned char lower_case(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// The first of the compared characters of column that does not show the
// byte in its place, letters of either case, or -1. A tab ends the
// comparison: a tool that turned spaces into tabs changed the column from
// there on.
inline long column_contradiction(const unsigned char* bytes, long compared,
                                 const unsigned char* column)
{
    for (long i = 0; i < compared; i++) {
        unsigned char expected = shown_as[bytes[i]];
        if (column[i] == expected)
            continue;
        if (column[i] == '\t')
            return -1;
        if (lower_case(column[i]) != lower_case(expected))
            return i;
    }
    return -1;
}
