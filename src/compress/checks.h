// What compress checks of a listing as it reads it, so that a damaged
// transfer is never reported as a success: every address it reads must be
// where the bytes rebuilt so far put it, and a console capture's count of
// bytes listed must be the count rebuilt. The checks never change a byte of
// the output; a finding is told once, with exit code 1, and then no further
// check is made.
#pragma once

#include <cstdint>

// A new text, of the bare layout or not. The bare layout's writers always
// begin at a multiple of 0x200, so that is where its rebuilt bytes are
// taken to begin.
void start_checks(bool bare);

// The capture's banner line told how many bytes were listed.
void expect_count(uint64_t listed);

// Where the checks stand: in this header so that the check of an address
// that agrees, made once a line, is a comparison.
struct address_checks {
    bool start_known;      // the first address has been read
    uint64_t start;        // where the rebuilt bytes begin, as the first address tells
    bool found_something;  // a check has failed: no further check is made
};
extern address_checks checks;

// The first address, or one that disagrees.
void check_address_fully(uint64_t address, uint64_t rebuilt);

// An address read in the listing (of the next byte to rebuild), when
// rebuilt bytes have been rebuilt before it.
inline void check_address(uint64_t address, uint64_t rebuilt)
{
    if (!checks.start_known || checks.found_something || address != checks.start + rebuilt)
        check_address_fully(address, rebuilt);
}

// The end of the text, when rebuilt bytes have been rebuilt in all.
void check_count(uint64_t rebuilt);

// The count that a banner line of a successful listing run tells: the line,
// n characters from "MORVEL 1.0 " to its line end (a carriage return before
// it included), is "MORVEL 1.0 ", the input's name, " 0x" and its size,
// optionally followed by " offset 0x%lx" or " offset < 200 is ignored" and
// " processing 0x%lx ". The count is the number after "processing", or else
// the size. False for a line of any other form.
bool listed_count(const unsigned char* line, long n, uint64_t& count);
