// The pieces of listing records, shared by both writers. A record is built
// in line_buf, from begin_record to put_record, and every piece is built the
// same way: it appends at line_buf + line_pos and leaves line_pos just past
// what it wrote, so that put_record hands over exactly line_pos characters.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include <cstring>

#include "driver/io.h"
#include "driver/run_state.h"

// Text is assembled a word at a time in registers, character i of a word in
// its byte i counted from the least significant one, and stored with
// store_chars, which puts character 0 first in memory on either byte order.
// On a little-endian processor the store is a plain copy.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "characters are stored in little- or big-endian words");

// Stores the eight characters of word at p, character 0 first.
inline void store_chars(char* p, uint64_t word)
{
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    memcpy(p, &word, 8);
}

// Stores the two characters of pair at p, character 0 first.
inline void store_pair(char* p, uint16_t pair)
{
    if constexpr (std::endian::native == std::endian::big)
        pair = __builtin_bswap16(pair);
    memcpy(p, &pair, 2);
}

// Two digit characters for every byte value, high half first (character 0).
inline constexpr auto hex_pair = [] {
    std::array<uint16_t, 256> pairs{};
    for (int b = 0; b < 256; b++)
        pairs[b] = static_cast<uint16_t>(hex_digits[b >> 4] | hex_digits[b & 15] << 8);
    return pairs;
}();

// The eight digits of value, most significant first (character 0),
// computed in one word: hex_pair's digits for a whole address at once.
inline uint64_t hex_word(uint32_t value)
{
    uint64_t x = value;
    // One nibble a byte, the lowest nibble in the lowest byte.
    x = ((x & 0xffff0000ull) << 16) | (x & 0xffffull);
    x = ((x & 0x0000ff000000ff00ull) << 8) | (x & 0x000000ff000000ffull);
    x = ((x & 0x00f000f000f000f0ull) << 4) | (x & 0x000f000f000f000full);
    uint64_t letters =
        ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;  // nibbles of 10 and more
    x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
    return __builtin_bswap64(x);  // the most significant digit to character 0
}

// The translation characters of the eight bytes in word, as xlat_char gives
// them one at a time: bytes 0x20 to 0x7e stand for themselves, every other
// byte is "~". Each byte is worked on by itself, so the word may be loaded
// and stored in either byte order.
inline uint64_t xlat_word(uint64_t bytes)
{
    constexpr uint64_t high = 0x8080808080808080ull;
    uint64_t low7 = bytes & ~high;
    uint64_t from_space = (low7 + 0x6060606060606060ull) & high;  // low 7 bits 0x20 or more
    uint64_t from_del = (low7 + 0x0101010101010101ull) & high;    // low 7 bits 0x7f
    uint64_t shown = from_space & ~from_del & ~bytes & high;
    uint64_t mask = (shown >> 7) * 0xff;
    return (bytes & mask) | (0x7e7e7e7e7e7e7e7eull & ~mask);
}

// The translation column's character for every byte value: the printable
// ones stand for themselves, every other byte is "~".
inline constexpr auto xlat_char = [] {
    std::array<char, 256> chars{};
    for (int b = 0; b < 256; b++)
        chars[b] = xlat_char_of(static_cast<unsigned char>(b));
    return chars;
}();

// Appends the two digits of byte.
inline void append_pair(unsigned char byte)
{
    store_pair(line_buf + line_pos, hex_pair[byte]);
    line_pos += 2;
}

// Appends the n characters of text.
inline void append(const char* text, int n)
{
    memcpy(line_buf + line_pos, text, n);
    line_pos += n;
}

// Writes value at p as lowercase hexadecimal with at least min_digits
// digits, leading zeros included, and returns the end: how append_hex and
// the line starts make their digits. Addresses of 2 to the power 28 and
// more simply take more digits. The character after the end may be
// overwritten.
inline char* hex_at(char* p, uint64_t value, int min_digits)
{
    if (min_digits == 7 && value < 0x10000000) {  // every address of a listing below 256 MiB
        store_chars(p, hex_word(static_cast<uint32_t>(value)) >> 8);
        return p + 7;
    }
    int digits = min_digits;
    while (digits < 16 && (value >> (4 * digits)) != 0)
        digits++;
    for (int i = digits - 1; i >= 0; i--, value >>= 4)
        p[i] = hex_digits[value & 15];
    return p + digits;
}

// Appends value as hex_at writes it.
inline void append_hex(uint64_t value, int min_digits)
{
    line_pos = static_cast<int>(hex_at(line_buf + line_pos, value, min_digits) - line_buf);
}

// "\n      *  %02x  %07lx": opens a repeat line for a run of fill from address.
void put_repeat_head(unsigned char fill, int64_t address);

// "-%07lx": closes the open repeat line where the run stopped.
void put_run_end(int64_t address);

// A line end, two spaces and the block address of address.
void put_block_address_line(int64_t address);
