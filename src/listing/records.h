// The pieces of listing records, shared by both writers. Each appends to
// line_buf and advances line_pos, or writes a whole record.
#pragma once

#include <array>
#include <cstdint>

#include "driver/run_state.h"

// Two digit characters for every byte value, high half first.
inline constexpr auto hex_pair = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (int b = 0; b < 256; b++)
        pairs[b] = {hex_digits[b >> 4], hex_digits[b & 15]};
    return pairs;
}();

// The translation column's character for every byte value: the printable
// ones stand for themselves, every other byte is "~".
inline constexpr auto xlat_char = [] {
    std::array<char, 256> chars{};
    for (int b = 0; b < 256; b++)
        chars[b] = b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '~';
    return chars;
}();

// Writes value as lowercase hexadecimal at p with at least min_digits
// digits, leading zeros included, and returns the end. Addresses of 2 to the
// power 28 and more simply take more digits.
inline char* put_hex(char* p, uint64_t value, int min_digits)
{
    int digits = min_digits;
    while (digits < 16 && (value >> (4 * digits)) != 0)
        digits++;
    for (int i = digits - 1; i >= 0; i--, value >>= 4)
        p[i] = hex_digits[value & 15];
    return p + digits;
}

// "\n      *  %02x  %07lx": opens a repeat line for a run of fill from address.
void put_repeat_head(unsigned char fill, int64_t address);

// "-%07lx": closes the open repeat line where the run stopped.
void put_run_end(int64_t address);
