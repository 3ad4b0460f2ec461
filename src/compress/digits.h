// The hexadecimal digits of a listing text, as compress reads them: "0" to
// "9", "a" to "f" and "A" to "F", and nothing else. A serial line that flips
// a bit of a digit makes a character that is no digit, and the line is then
// read as damaged, never as another byte.
#pragma once

#include <array>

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
