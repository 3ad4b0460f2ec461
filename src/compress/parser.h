// The parser's working state and the vocabulary of its rules, shared by the
// steps (parser.cpp), the reading of the text (text.h) and the loops that
// run ahead of the steps (fast_loops.h).
#pragma once

#include <cstdint>

#include "driver/run_state.h"

// Where in its line the parser stands.
enum class field : uint8_t {
    hex,         // the hex field: pairs of digits are bytes
    line_start,  // just after a line end and a space, before an address field or a repeat head
    skipping,    // the rest of the line is passed over, up to the next line start
};

// Columns that a pair of spaces (or a space and "*") can bring a line to.
constexpr int64_t repeat_column = 9;  // after "\n      *  ": the repeat line's fields follow
constexpr int64_t hex_column = 10;    // after "\n 0000000  ": the addressed layout's hex field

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

    // The rebuilt bytes.
    unsigned char* out;  // out_ptr while the parser runs: the next free byte of out_block
    uint64_t flushed;    // rebuilt bytes that have left out_block

    // What the checks need to know of the lines.
    uint64_t line_began;     // the count rebuilt when the line began
    bool translation_seen;   // bare layout: a line has shown a translation column
    bool block_address_due;  // a block address ended the text: it is checked at the end
    uint64_t block_address;  // that address
    bool text_seen;          // the text holds more than spaces, carriage returns and line ends

    // The last line that rebuilt bytes and whose hex field a character of
    // no listing ended (a shell prompt after the last line, say): the count
    // rebuilt there, and the bytes rebuilt on that line.
    uint64_t foreign_end_rebuilt;
    uint64_t foreign_end_line_bytes;
};

// Bytes rebuilt so far, written or waiting in out_block.
inline uint64_t rebuilt(const parse_state& st) { return st.flushed + (st.out - out_block); }

constexpr int no_char = -1;  // c1 when the chunk ends after c0

// The pair rule's condition: a space, then a space or "*".
inline bool is_pair(int c0, int c1) { return c0 == ' ' && (c1 == ' ' || c1 == '*'); }

// The digit test of the data step: a code of 96 or more is folded down by 32
// in place, so that "a".."f" read as "A".."F"; then "0".."F" are digits, the
// codes ":".."@" between them counting as 0. A character tested twice is
// folded twice. Returns the digit's value, or -1.
inline int digit_test(unsigned char* c)
{
    unsigned code = *c;
    if (code >= 96) {
        code -= 32;
        *c = static_cast<unsigned char>(code);
    }
    return code >= '0' && code <= 'F' ? hex_value[code] : -1;
}
