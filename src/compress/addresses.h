// How the compressor reads the addresses of a listing: those of a repeat
// line as "%7lx" reads them, and addresses that have grown past seven
// digits (the listing of a file past 256 MiB).
#pragma once

#include <cstdint>

constexpr uint64_t wide_address = 0x10000000;  // addresses from here on have 8 digits or more

// A grown address: 8 to 16 hexadecimal digits at p, within n characters,
// whose value is wide_address or more. Returns the digit count, 0 when the
// text holds none.
int wide_digits(const unsigned char* p, long n, uint64_t& value);

// A repeat line's address, as "%7lx" reads it from at most n characters at
// p: white space, then a sign and digits, seven characters at most. Returns
// false when no digit is found.
bool scan_address(const unsigned char* p, long n, int64_t& value);
