// How the compressor reads the addresses of a listing: those of a repeat
// line as "%7lx" reads them, and addresses that have grown past seven
// digits (the listing of a file past 256 MiB).
#pragma once

#include <array>
#include <cstdint>

#include "compress/digits.h"
#include "driver/run_state.h"

constexpr uint64_t wide_address = 0x10000000;  // addresses from here on have 8 digits or more

// A grown address: 8 to 16 hexadecimal digits at p, within n characters,
// whose value is wide_address or more. Returns the digit count, 0 when the
// text holds none.
int wide_digits(const unsigned char* p, long n, uint64_t& value);

// An address field or a repeat line's start address of exactly seven
// hexadecimal digits at p, of either case. Read once a line.
inline bool seven_digits(const unsigned char* p, uint64_t& value)
{
    int any_bad = 0;
    uint64_t v = 0;
    for (int i = 0; i < 7; i++) {
        int d = hex_value[p[i]];
        any_bad |= d;
        v = v << 4 | static_cast<unsigned>(d & 15);
    }
    value = v;
    return any_bad >= 0;
}

// The same field as "%7lx" may print it: padded with spaces before its
// digits instead of zeros ("     10").
inline bool padded_seven_digits(const unsigned char* p, uint64_t& value)
{
    int spaces = 0;
    while (spaces < 6 && p[spaces] == ' ')
        spaces++;
    uint64_t v = 0;
    for (int i = spaces; i < 7; i++) {
        int d = hex_value[p[i]];
        if (d < 0)
            return false;
        v = v << 4 | static_cast<unsigned>(d);
    }
    value = v;
    return true;
}

// A block address at p, within n characters: 9 to 16 hexadecimal digits of
// either case. Returns the digit count, 0 when the text holds none.
int block_digits(const unsigned char* p, long n, uint64_t& value);

// A block address line whose line end was lost, at p after the pair of
// spaces that ended a hex field: 9 to 16 digits, a multiple of 0x200, that
// end the line (after a carriage return) or the text.
bool joined_block_address(const unsigned char* p, long n, uint64_t& value);

// A repeat line's address, as "%7lx" reads it from at most n characters at
// p: white space, then a sign and digits, seven characters at most; a line
// end or a carriage return ends it. Returns false when no digit is found.
bool scan_address(const unsigned char* p, long n, int64_t& value);
