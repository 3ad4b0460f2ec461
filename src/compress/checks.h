// What compress checks of a listing as it reads it, so that a damaged
// transfer is never reported as a success: every address it reads must be
// where the bytes rebuilt so far put it, and a console capture's count of
// bytes listed must be the count rebuilt. A finding is told once, with exit
// code 1, and then no further check is made. The checks never change a
// byte of the output; what the count listed changes (a run that would pass
// it, a prompt after the listing) the parser decides.
#pragma once

#include <cstdint>

// A new text, of the bare layout or not. The bare layout's writers always
// begin at a multiple of 0x200, so that is where its rebuilt bytes are
// taken to begin.
void start_checks(bool bare);

// The capture's banner line told how many bytes were listed: listed, or,
// where the next prompt was glued to it, listed without up to cut_digits
// of its last digits, which may have been the prompt's.
void expect_count(uint64_t listed, int cut_digits);

// Where the checks stand: in this header so that the check of an address
// that agrees, made once a line, is a comparison.
struct address_checks {
    bool start_known;       // the first address has been read
    uint64_t start;         // where the rebuilt bytes begin, as the first address tells
    bool found_something;   // a check has failed: no further check is made
    bool count_expected;    // the banner line told the count listed
    uint64_t count_listed;  // that count, the most it may be
    int count_cut_digits;   // its last digits that may be a prompt's
};
extern address_checks checks;

// The first address, or one that disagrees. True when it is found wrong.
bool check_address_fully(uint64_t address, uint64_t rebuilt);

// An address read in the listing (of the next byte to rebuild), when
// rebuilt bytes have been rebuilt before it. True when it is found wrong:
// the finding has then been told.
inline bool check_address(uint64_t address, uint64_t rebuilt)
{
    if (!checks.start_known || checks.found_something || address != checks.start + rebuilt)
        return check_address_fully(address, rebuilt);
    return false;
}

// The count listed that rebuilt bytes are held against: the count told,
// or the most of it, as far as its digits go, that is not above rebuilt.
uint64_t count_against(uint64_t rebuilt);

// The end of the text, when rebuilt bytes have been rebuilt in all.
void check_count(uint64_t rebuilt);

// A text whose reading rebuilt nothing although it holds more than blanks.
void tell_nothing_rebuilt();

// The byte of count rebuilt (from the start that the addresses fixed, or
// from 0) disagrees with the character shown for it in its translation
// column.
void tell_byte_shown_wrong(uint64_t rebuilt, unsigned char shown);

// What a banner line tells: the line, n characters from "MORVEL 1.0 " to
// its line end (a carriage return before it included).
struct banner_reading {
    bool listing_run;      // the line of a listing run, as the count check reads it
    bool count_listed;     // and it tells the count (a size of 0x0 tells none)
    uint64_t count;        // that count
    int count_cut_digits;  // how many of its last digits may be a prompt glued to it
    bool empty_then_text;  // the line of a run that listed 0 bytes, then other text on it
    bool prompt_after;     // the line of a run that listed into a file, then the next prompt
};

// The line of a listing run is "MORVEL 1.0 ", the input's name, " 0x" and
// its size, optionally followed by " offset 0x%lx" or " offset < 200 is
// ignored" and " processing 0x%lx ". Its count is the number after
// "processing", or else the size; a pipe or a device shows the size 0x0
// whatever it holds, so that size tells no count. Its numbers and words
// are read in either case, as a tool that changed the digits' case changed
// them. A run that listed into a file ends its line there, and a console
// shows the next prompt on it: the count is then read from the longest
// start of the line that is a listing run's, and a size may have taken
// digits that begin the prompt ("0x29cafe:~# ").
banner_reading read_banner_line(const unsigned char* line, long n);
