// The parser's working state and the vocabulary of its rules, shared by the
// steps (parser.cpp), the reading of the text (text.h) and the loops that
// run ahead of the steps (fast_loops.h, lines.h).
#pragma once

#include <cstdint>

#include "compress/digits.h"
#include "driver/run_state.h"

// Where in its line the parser stands.
enum class field : uint8_t {
    hex,         // the hex field: pairs of digits are bytes
    line_start,  // just after a line end and a space, before an address field or a repeat head
    skipping,    // the rest of the line is passed over, up to the next line start
    session,     // a line of session text, passed over whole up to its line end
};

// Where in the session the parser stands.
enum class phase : uint8_t {
    before,   // no listing has begun: lines are passed over up to the first listing line
    listing,  // a listing's lines are read
    after,    // the listing is complete: the lines after it are read for a checksum line
    seeking,  // the listing ended at another's banner line: one of the output's name is sought
};

// Columns that a pair of spaces (or a space and "*") can bring a line to.
constexpr int64_t repeat_column = 9;  // after "\n      *  ": the repeat line's fields follow
constexpr int64_t hex_column = 10;    // after "\n 0000000  ": the addressed layout's hex field

// Bytes after a repeat line that a block address must confirm its run
// within, in the bare layout: a block's.
constexpr long held_tail_most = 512;

// One parse of a listing. It lives in one call and every helper takes it
// whole, so that the compiler keeps it in registers: as program-wide
// variables, every byte stored into out_block could change them, as far
// as the compiler knows, and each step would read them all again.
struct parse_state {
    // The text (text.h).
    unsigned char* cursor;  // text_cursor while the parser runs
    long chars_left;        // characters from the cursor to the end of the chunk
    long last_read;  // the latest read of the steps: characters delivered, 0 at the end, -1 failed
    long chars_ahead;  // characters read past the end of the chunk
    bool read_failed;  // a read has failed: the text ends there, and no further read is made
    bool text_ended;   // a read found the text's end: no further read is made, so that a
                       // terminal's end-of-file mark is typed once

    // The line.
    bool bare;                // the bare layout (no address field), not the addressed one
    field line_field;         // where in its line the parser stands
    int64_t column;           // position on the line: the space after a line end is column 1
    unsigned byte_value;      // the byte being assembled; the fill byte of a repeat line
    bool steps_to_chunk_end;  // skip_line can jump no further in this chunk
    uint64_t line_number;     // the text's line the cursor stands on, counted from 1
    int group_digits;         // digits of the hex field since its last single space
    uint64_t group_value;     // and their value (the last sixteen)

    // The rebuilt bytes.
    unsigned char* out;        // out_ptr while the parser runs: the next free byte of out_block
    unsigned char* out_limit;  // out reaches this when out_block is full, or a held run's
                               // bytes after it have passed held_tail_most
    uint64_t flushed;          // rebuilt bytes that have left out_block
    uint64_t held;             // a held run's bytes: rebuilt, but not yet in out_block

    // What the checks need to know of the lines.
    uint64_t line_began;          // the count rebuilt when the line began
    bool translation_seen;        // a line has shown a translation column
    bool block_address_due;       // a block address ended the text: it is checked at the end
    uint64_t block_address;       // that address
    uint64_t block_address_line;  // and its line

    // The session.
    phase stage;
    bool layout_known;    // a listing line has told the layout
    bool complete;        // the bytes rebuilt have reached the count listed at a line end
    bool listing_read;    // a listing line has been read
    bool session_after;   // session text follows the last listing line read
    uint64_t first_line;  // the line of the listing's first listing line
};

// Bytes rebuilt so far: written, waiting in out_block, or held.
inline uint64_t rebuilt(const parse_state& st)
{
    return st.flushed + (st.out - out_block) + st.held;
}

// The byte rebuilt last, before out (of those rebuilt, rebuilt): at the
// start of out_block, the last of the block written before it; 0 at the
// listing's start, which is what the writers fold a first line's run with.
inline unsigned char byte_before(const unsigned char* out, uint64_t rebuilt)
{
    if (rebuilt == 0)
        return 0;
    return out > out_block ? out[-1] : out_block[chunk_size - 1];
}

constexpr int no_char = -1;  // c1 when the chunk ends after c0

// The pair rule's condition: a space, then a space or "*".
inline bool is_pair(int c0, int c1) { return c0 == ' ' && (c1 == ' ' || c1 == '*'); }

// The digit test of the data step: the character's value, or -1.
inline int digit_test(const unsigned char* c) { return digit_value(*c); }
