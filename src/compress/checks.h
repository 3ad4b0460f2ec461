// What compress checks of a listing as it reads it, so that a damaged
// transfer is never reported as a success: every address it reads must be
// where the bytes rebuilt so far put it, a console capture's count of bytes
// listed must be the count rebuilt, and a checksum the session printed must
// be the digest of the bytes rebuilt. A finding is told once, with exit
// code 1, naming the line of the text it was made on (counted from 1 at the
// file's first character), and then no further check is made. The checks
// never change a byte of the output; what the count listed changes (a run
// that would pass it) the parser decides.
#pragma once

#include <cstdint>

// A new listing, of the bare layout or not. The bare layout's writers always
// begin at a multiple of 0x200, so that is where its rebuilt bytes are
// taken to begin.
void start_checks();
void set_checks_layout(bool bare);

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

// Where the first address puts the start, when it is read after rebuilt
// bytes.
uint64_t start_from(uint64_t address, uint64_t rebuilt);

// The first address, or one that disagrees. True when it is found wrong.
bool check_address_fully(uint64_t address, uint64_t rebuilt, uint64_t line);

// An address read on the text's line (of the next byte to rebuild), when
// rebuilt bytes have been rebuilt before it. True when it is found wrong:
// the finding has then been told.
inline bool check_address(uint64_t address, uint64_t rebuilt, uint64_t line)
{
    if (!checks.start_known || checks.found_something || address != checks.start + rebuilt)
        return check_address_fully(address, rebuilt, line);
    return false;
}

// The count listed that rebuilt bytes are held against: the count told,
// or the most of it, as far as its digits go, that is not above rebuilt.
uint64_t count_against(uint64_t rebuilt);

// The least of the counts that the digits allow above rebuilt, or
// UINT64_MAX when there is none.
uint64_t next_count(uint64_t rebuilt);

// The end of the text, when rebuilt bytes have been rebuilt in all.
void check_count(uint64_t rebuilt);

// A listing whose lines rebuilt nothing.
void tell_nothing_rebuilt();

// The byte of count rebuilt (from the start that the addresses fixed, or
// from 0) disagrees with the character shown for it on the line.
void tell_byte_shown_wrong(uint64_t rebuilt, unsigned char shown, uint64_t line);

// A repeat line that the writers cannot have written, whose run nothing in
// the listing confirms, when rebuilt bytes have been rebuilt before it.
void tell_repeat_line_not_as_listed(uint64_t rebuilt, uint64_t line);

// A capture whose listing lines, from the line on, list bytes from an
// address above 0, with no banner line and session text after them: the
// lines before were lost (a terminal's scrollback, say).
void tell_start_not_in_text(uint64_t line);

// The digest of the bytes rebuilt is not the checksum listed.
void tell_checksum_differs();
