// The hexadecimal digits of a listing text, as compress reads them: "0" to
// "9", "a" to "f" and "A" to "F", and nothing else. A serial line that flips
// a bit of a digit makes a character that is no digit, and the line is then
// read as damaged, never as another byte.
#pragma once

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The value of each character code as a digit, or -1.
inline constexpr auto hex_value = [] {
    std::array<signed char, 256> value{};
    for (int code = 0; code < 256; code++) {
        value[code] = -1;
        if (code >= '0' && code <= '9')
            value[code] = static_cast<signed char>(code - '0');
        if (code >= 'a' && code <= 'f')
            value[code] = static_cast<signed char>(code - 'a' + 10);
        if (code >= 'A' && code <= 'F')
            value[code] = static_cast<signed char>(code - 'A' + 10);
    }
    return value;
}();

inline int digit_value(unsigned char c) { return hex_value[c]; }

inline bool is_digit(unsigned char c) { return hex_value[c] >= 0; }

// How many of the n characters at p, up to most, are digits in a row: the
// head of a line is told by them at every line that the loops leave to
// the steps, sixteen at a time where the processor compares sixteen.
inline long digits_in_a_row(const unsigned char* p, long n, long most)
{
    long limit = n < most ? n : most;
    long d = 0;
#if defined(__SSE2__)
    while (d + 16 <= limit) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + d));
        // "0".."9", and "a".."f" once "A".."F" are folded into them; the
        // compares are signed, so codes from 128 on are no digits.
        __m128i decimal = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
        __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));
        __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(decimal, letter)));
        if (mask != 0xffff)
            return d + __builtin_ctz(~mask);
        d += 16;
    }
#endif
    while (d < limit && is_digit(p[d]))
        d++;
    return d;
}
