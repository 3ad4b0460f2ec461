// How compress reads a console session: a text of lines, among which the
// listing's lines are those whose head is a listing line's, wherever they
// stand; the others (prompts, commands, other output, blank lines) are
// session text, which is not read as data. A banner line of a listing run
// opens a listing and tells its count; a checksum line for the listed file
// tells its digest; the listing ends at the next banner line. Of several
// listings, compress reads the one of the output's name, else the first.
#pragma once

#include <cstdint>

#include "compress/digest.h"
#include "compress/digits.h"

// What a line of the text is, by its head.
enum class line_kind : uint8_t {
    blank,      // nothing but spaces and carriage returns
    addressed,  // a space, an address of seven digits (or grown) and two spaces, or
                // seven digits and two spaces (a line that lost its space)
    repeat,     // six spaces, "*" and two spaces
    bare,       // a bare data line's digits, or two spaces and a block address
    banner,     // the banner line of a listing run
    other,      // session text
};

// The line whose head is at line, of which n characters are in the text
// read: all of it, or enough to tell (a line end among them, or the text's
// end after them when ends).
line_kind kind_of_line(const unsigned char* line, long n, bool ends);

// The line at p, n characters of which are read, is a bare data line by
// its head, and no checksum line: as the steps tell it with those n
// characters and the rest of the text (false where they cannot tell).
bool read_as_bare_data_line(const unsigned char* p, long n);

// The two commonest heads of a bare data line, told at once: a group of
// eight digits and its space (24 bytes a line), and a full line of 32
// bytes without a column. A line that is neither may still be one, which
// read_as_bare_data_line tells; a checksum line is neither, as its digest
// has 32 digits or more and a space after it.
inline bool common_bare_data_line(const unsigned char* p, long n)
{
    if (n > 8 && p[8] == ' ')
        return digits_in_a_row(p, 8, 8) == 8;
    return n > 64 && (p[64] == '\n' || p[64] == '\r') && digits_in_a_row(p, 64, 64) == 64;
}

// The same for a line of the addressed layout that begins with its space.
bool read_as_addressed_line(const unsigned char* p, long n);

// The characters a line's head is told by, at most: a bare line of 32
// bytes has 64 digits before its pair.
constexpr long head_look = 70;

// Whether a listing of the layout (bare or not) takes a line of the kind.
inline bool in_layout(line_kind kind, bool bare)
{
    return kind == line_kind::repeat || kind == (bare ? line_kind::bare : line_kind::addressed);
}

inline bool is_listing_line(line_kind kind)
{
    return kind == line_kind::addressed || kind == line_kind::repeat || kind == line_kind::bare;
}

// What a banner line tells: the line, n characters from "MORVEL 1.0 " to
// its line end (carriage returns before it included).
struct banner_reading {
    bool listing_run;      // the whole line is a listing run's
    bool count_listed;     // and it tells the count (a size of 0x0 tells none)
    uint64_t count;        // that count
    int count_cut_digits;  // how many of its last digits may be a prompt glued to it
    bool empty_then_text;  // the line of a run that listed 0 bytes, then other text on it
    bool prompt_after;     // the line of a run that listed into a file, then the next prompt
    bool whole_file;       // it lists a whole file: a size that is not 0x0, from no offset
    long name_at;          // where the input's name stands on the line, and its length
    long name_length;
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

// Where the banner words begin on a banner line (after an indent).
const unsigned char* banner_words(const unsigned char* line, long n);

// A banner line that lists no bytes: its listing is complete at it.
inline bool lists_nothing(const banner_reading& b)
{
    return b.empty_then_text || (b.listing_run && b.count == 0);
}

// A line that a checksum command printed, n characters to its line end:
// "DIGEST  NAME", "DIGEST *NAME", or "ALGO (NAME) = DIGEST" (--tag).
struct checksum_line {
    listed_digest digest;
    const unsigned char* name;
    long name_length;
};
bool read_checksum_line(const unsigned char* line, long n, checksum_line& c);

// The line of n characters (to its line end) is a bare data line whose
// translation column, after the two spaces that follow its digits, shows
// the bytes they make, as far as it goes.
bool shows_its_bytes(const unsigned char* line, long n);

// --- the listings of the session -------------------------------------------

constexpr int name_room = 256;  // a file name's last path component, at most

// A listing's banner line, as far as compress needs it.
struct listing_banner {
    bool present;
    banner_reading reading;
    unsigned char name[name_room];  // the last path component of its input's name
    int name_length;                // -1: too long to be a file's
    bool names_output;              // the output has the same last path component
    listed_digest before;           // a checksum line for its file before it, if any
};

// The banner line passed over last, whose listing has not begun.
extern listing_banner pending_banner;
// The banner line of the listing being read.
extern listing_banner listed_banner;

// A new session, whose output file is called output.
void start_session(const char* output);

// A banner line of a listing run, read from its banner words.
void note_banner(const unsigned char* words, const banner_reading& b);

// A checksum line of the session text: kept for the banner line that comes
// next, and, after a listing began, for it if none came before.
void note_checksum_line(const checksum_line& c, bool after_listing);

// The listing begins: the pending banner line, if any, is its own.
void begin_listing_banner();

// A checksum line for the listed file after the listing began, read back
// from the output at the end; algorithms 0 when none came.
extern listed_digest checksum_after;

// The checksum line c names the listed file.
bool names_listed_file(const checksum_line& c);

// Some line of the n characters at text is a checksum line for the listed
// file.
bool holds_checksum_line_of_listed_file(const unsigned char* text, long n);
