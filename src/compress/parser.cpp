// The two listing parsers, one state machine with a layout switch. The
// text is read a step at a time (take_step): each step applies the first
// rule whose condition holds to the character at the cursor (c0) and the
// one after it (c1). The loops of fast_loops.h take many steps at once
// where the rules allow it.
//
// The parsers accept more than the writers produce, and stored listings rely
// on the details, so the rules stay exactly as they are. Decided here:
//   - a character that a data step cannot use (a letter past F, a tab, a
//     blank line) is consumed and ends the hex field of its line, so a note
//     inside a listing loses nothing after it;
//   - in the bare layout a pair that ends none of the fields ends the hex
//     field at any column, so that a short last line's translation is not
//     read as data;
//   - the column never wraps around, and the skipping state keeps no count;
//   - a repeat line whose addresses hold no digit adds nothing;
//   - the first failed write ends the work: nothing more is read, written
//     or printed;
//   - once a read has failed, the text ends there: no further read is made.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "compress/addresses.h"
#include "compress/checks.h"
#include "compress/column.h"
#include "compress/compress.h"
#include "compress/digest.h"
#include "compress/fast_loops.h"
#include "compress/lines.h"
#include "compress/parser.h"
#include "compress/text.h"
#include "driver/io.h"

namespace {

constexpr int repeat_fields = 19;  // fill byte, 2 separators, 7 + "-" + 7 address characters
constexpr int repeat_look = 40;    // a repeat line's fields with addresses of up to 16 digits
constexpr int address_look = 20;   // a line start, an address of 16 digits and 2 spaces
constexpr int trailer_look = 60;   // a block-end line's characters, 4 spaces and its block address
constexpr long column_look = 2 * max_per_line;  // translation characters compared at most

enum class next_step { go_on, end_chunk, end_text };

// The first bytes of the current line, when a full block took them away
// before its translation column was read: the column is compared with
// them. Outside parse_state, which the compiler then keeps in registers.
unsigned char line_head[2 * max_per_line];

// --- the rebuilt bytes ------------------------------------------------------

bool block_full(const parse_state& st) { return st.out == out_block + chunk_size; }

// Writes out_block, full; false when the write failed.
bool write_block(parse_state& st)
{
    // The line's first bytes, for its translation column.
    if (st.line_began >= st.flushed) {
        long at = static_cast<long>(st.line_began - st.flushed);
        memcpy(line_head, out_block + at, std::min<long>(chunk_size - at, sizeof line_head));
    }
    st.out = out_block;
    st.flushed += chunk_size;
    if (digesting)
        digest_bytes(out_block, chunk_size);
    return write_all(out_handle, out_block, chunk_size);
}

// --- the checks -------------------------------------------------------------

// An address read: that of the next byte to rebuild. After a failed read or
// write nothing more is checked: that failure has been told. True when it
// is found wrong.
bool note_address(const parse_state& st, uint64_t address)
{
    return !st.read_failed && !write_failed && check_address(address, rebuilt(st));
}

// A block address at p that ends its line: 9 or more digits, then a line
// end, or the end of the text, after an optional carriage return. It is
// checked at the line end, so one that ends the text waits for the end.
// A trailer's line end is never the text's last character: a block-end
// line that ends a listing has none after it, and a last line, which has,
// is no block-end line.
bool read_block_address(parse_state& st, const unsigned char* p, bool trailer)
{
    const unsigned char* end = st.cursor + st.chars_left + st.chars_ahead;
    uint64_t address;
    int digits = block_digits(p, end - p, address);
    if (digits == 0)
        return false;
    p += digits;
    if (p < end && *p == '\r')
        p++;
    if ((p < end && *p != '\n') || (trailer && p + 1 == end))
        return false;
    if (p < end) {
        note_address(st, address);
    } else {
        st.block_address_due = true;
        st.block_address = address;
    }
    return true;
}

// The byte rebuilt numbered i on the current line.
unsigned char line_byte(const parse_state& st, long i)
{
    uint64_t at = st.line_began + static_cast<uint64_t>(i);
    return at >= st.flushed ? out_block[at - st.flushed] : line_head[i];
}

// After the pair that ended a hex field of n bytes: the translation column,
// up to the line end (before a carriage return there), shows each byte in
// its place, letters in either case. A shorter column (trailing spaces
// dropped, a line wrapped) is compared as far as it goes, and up to its
// first tab (spaces turned into tabs); what follows the n characters is not
// compared. A column of the bare layout that begins with a space and a
// digit, before any line has shown a translation, may be an untranslated
// trailer whose block address has the next prompt glued to it: not
// compared.
void check_column(parse_state& st)
{
    uint64_t n = rebuilt(st) - st.line_began;
    if (n == 0 || st.read_failed || write_failed || checks.found_something)
        return;
    long limit = n < column_look ? static_cast<long>(n) : column_look;
    look_ahead(st, limit + 2);
    const unsigned char* c = st.cursor;
    long seen = st.chars_left + st.chars_ahead;
    long len = seen < limit + 2 ? seen : limit + 2;
    if (const void* line_end = memchr(c, '\n', len))
        len = static_cast<const unsigned char*>(line_end) - c;
    if (len > 0 && c[len - 1] == '\r' && (len == seen || c[len] == '\n'))
        len--;
    if (st.bare && !st.translation_seen && len > 1 && c[0] == ' ' && scan_digit(c[1]) >= 0)
        return;
    long compared = limit < len ? limit : len;
    // The line's bytes, still in out_block unless a block was written
    // since the line began.
    unsigned char head[column_look];
    const unsigned char* bytes = out_block + (st.line_began - st.flushed);
    if (st.line_began < st.flushed) {
        for (long i = 0; i < compared; i++)
            head[i] = line_byte(st, i);
        bytes = head;
    }
    long wrong = column_contradiction(bytes, compared, c);
    if (wrong >= 0)
        tell_byte_shown_wrong(st.line_began + static_cast<uint64_t>(wrong), c[wrong]);
}

// Bare layout, after the pair that closes a hex field: a block-end line's
// trailer, one space and the block address untranslated; true when it is
// one. A listing that has shown a translation column has no untranslated
// trailer, so a last line whose characters happen to look like one is not
// read as one.
bool read_untranslated_trailer(parse_state& st)
{
    if (st.translation_seen || rebuilt(st) - st.line_began > max_per_line)
        return false;
    look_ahead(st, trailer_look);
    long seen = st.chars_left + st.chars_ahead;
    return seen > 1 && st.cursor[0] == ' ' && read_block_address(st, st.cursor + 1, true);
}

// The same, translated: the line's characters, four spaces and the block
// address. Notes whether the line showed a translation.
void read_translated_trailer(parse_state& st)
{
    uint64_t line_bytes = rebuilt(st) - st.line_began;
    if (line_bytes > max_per_line)
        return;
    long chars = static_cast<long>(line_bytes);
    look_ahead(st, chars + trailer_look - max_per_line);
    const unsigned char* c = st.cursor;
    long seen = st.chars_left + st.chars_ahead;
    if (seen > chars + 4 && memcmp(c + chars, "    ", 4) == 0 &&
        memchr(c, '\n', chars) == nullptr && read_block_address(st, c + chars + 4, true))
        return;
    if (seen > 0 && c[0] != ' ' && c[0] != '\r' && c[0] != '\n')
        st.translation_seen = true;
}

// --- the repeat line ------------------------------------------------------

// Appends fill copies of the fill byte, writing each block that fills. The
// blocks after the first one the run fills hold nothing but the byte: one
// of them is written as often as they come.
next_step expand_run(parse_state& st, uint64_t fill)
{
    long room = chunk_size - (st.out - out_block);
    if (fill < static_cast<uint64_t>(room)) {
        memset(st.out, st.byte_value, fill);
        st.out += fill;
        return next_step::go_on;
    }
    memset(st.out, st.byte_value, room);
    st.out += room;
    fill -= room;
    if (!write_block(st))
        return next_step::end_text;  // the first failed write ends the work
    uint64_t whole = fill / chunk_size;
    memset(out_block, st.byte_value, whole > 0 ? chunk_size : fill);
    if (whole > 0) {
        st.flushed += whole * chunk_size;
        if (digesting)
            digest_copies(out_block, chunk_size, whole);
        if (!write_repeated(out_handle, out_block, chunk_size, whole))
            return next_step::end_text;
    }
    st.out = out_block + fill % chunk_size;
    return next_step::go_on;
}

// A run's address: a sign and a magnitude, since grown addresses go up to 2
// to the power 64 and "%7lx" reads signed ones.
struct run_address {
    uint64_t magnitude;
    bool negative;
    bool found;  // a digit was read
};

run_address scan_run_address(const unsigned char* p, long in_chunk)
{
    int64_t narrow;
    bool found = scan_address(p, in_chunk, narrow);
    return {narrow < 0 ? 0 - static_cast<uint64_t>(narrow) : static_cast<uint64_t>(narrow),
            narrow < 0, found};
}

// The bytes from start up to end: their difference when it is above 0, at
// most most.
uint64_t run_length(const run_address& start, const run_address& end, uint64_t most)
{
    uint64_t span;
    if (start.negative != end.negative) {
        if (end.negative)
            return 0;
        span = end.magnitude + start.magnitude;
        if (span < end.magnitude)  // past 2 to the power 64
            return most;
    } else if (start.negative) {
        span = start.magnitude > end.magnitude ? start.magnitude - end.magnitude : 0;
    } else {
        span = end.magnitude > start.magnitude ? end.magnitude - start.magnitude : 0;
    }
    return span < most ? span : most;
}

bool ends_line(unsigned char c) { return c == '\n' || c == '\r'; }

// The first line end or carriage return of the n characters at p, or n.
long line_end_within(const unsigned char* p, long n)
{
    long i = 0;
    while (i < n && !ends_line(p[i]))
        i++;
    return i;
}

// The repeat line ends at the line end or carriage return at the cursor
// plus at, inside its fields: no run, and the next line is read as a line.
next_step end_repeat_line_at(parse_state& st, long at)
{
    consume_wide(st, at);
    st.line_field = field::skipping;
    return next_step::go_on;
}

// The fields of a repeat line, once its pair of spaces has reached
// repeat_column: the fill byte, two separators, the start address, "-" and
// the end address. The run is the difference of the addresses. The fields
// are read from the repeat line's own line: a line end in them ends it, a
// grown start address is one that its separator follows, and a grown end
// address one that ends the line or the text, so that a prompt glued to the
// last repeat line does not grow its end address. A run that the listing
// shows wrong, or that would take the bytes rebuilt past the count listed,
// expands nothing.
next_step read_repeat_line(parse_state& st)
{
    if (st.chars_left < repeat_fields) {
        long got = refill(st);
        if (got < 0)
            return next_step::end_chunk;
        if (got == 0 && st.bare)
            say(" ");
        if (st.chars_left < repeat_fields) {
            // The text ends inside the fields, unless a line end comes first.
            long at = line_end_within(st.cursor, st.chars_left);
            if (at < st.chars_left)
                return end_repeat_line_at(st, at);
            return got == 0 ? next_step::end_chunk : next_step::end_text;
        }
    } else {
        look_ahead(st, repeat_look);  // so that grown addresses are seen whole
    }

    unsigned char* c = st.cursor;
    long fill_len = 0;
    int d = digit_test(c);
    if (d >= 0) {
        fill_len = 1;
        st.byte_value = d;
    }
    d = digit_test(c + fill_len);
    if (d >= 0) {
        fill_len++;
        st.byte_value = (st.byte_value * 16 + d) & 0xff;
    }

    // Where the fields lie: a grown address is read whole, also past the
    // end of the chunk, else a field of "%7lx" of seven characters and "-".
    long seen = st.chars_left + st.chars_ahead;
    long start_at = fill_len + 2;
    uint64_t grown_start = 0, grown_end = 0;
    int start_digits = wide_digits(c + start_at, seen - start_at, grown_start);
    if (start_digits > 0 && start_at + start_digits >= seen)
        start_digits = 0;  // no separator after it
    long end_at = start_digits > 0 ? start_at + start_digits + 1 : start_at + 8;
    int end_digits = end_at < seen ? wide_digits(c + end_at, seen - end_at, grown_end) : 0;
    if (end_digits > 0 && end_at + end_digits < seen && c[end_at + end_digits] != ' ' &&
        !ends_line(c[end_at + end_digits]))
        end_digits = 0;  // something else runs on from it
    long fields_end = end_digits > 0 ? end_at + end_digits : end_at + 7;
    long at = line_end_within(c, fields_end < seen ? fields_end : seen);
    if (at < fields_end && at < seen)
        return end_repeat_line_at(st, at);

    // Its start address is the address of the run's first byte.
    uint64_t first;
    bool shown_wrong = false;
    if (start_digits > 0)
        shown_wrong = note_address(st, grown_start);
    else if (st.chars_left - start_at >= 7 && seven_digits(c + start_at, first))
        shown_wrong = note_address(st, first);

    consume(st, start_at);
    run_address start;
    if (start_digits > 0) {
        start = {grown_start, false, true};
        consume_wide(st, start_digits + 1);
    } else {
        start = scan_run_address(st.cursor, st.chars_left);
        consume(st, st.chars_left < 8 ? st.chars_left : 8);
    }
    run_address end;
    if (end_digits > 0) {
        end = {grown_end, false, true};
        consume_wide(st, end_digits);
    } else {
        end = scan_run_address(st.cursor, st.chars_left);
        consume(st, st.chars_left < 7 ? st.chars_left : 7);
    }

    constexpr uint64_t most = UINT64_MAX - chunk_size;  // so that the sums cannot wrap
    uint64_t fill = start.found && end.found && !shown_wrong ? run_length(start, end, most) : 0;
    if (checks.count_expected &&
        (rebuilt(st) > checks.count_listed || fill > checks.count_listed - rebuilt(st)))
        fill = 0;
    st.line_field = field::skipping;  // the rest of the line is passed over
    return expand_run(st, fill);
}

// --- the rules, in the order they are tried ---------------------------------

// A line end and a space: a line of the addressed layout, or a repeat line.
next_step read_line_start(parse_state& st)
{
    consume(st, 2);
    st.line_field = field::line_start;
    st.column = 1;
    st.line_began = rebuilt(st);
    look_ahead(st, address_look);
    const unsigned char* c = st.cursor;
    long seen = st.chars_left + st.chars_ahead;
    if (st.bare) {
        // A block address line: two spaces and the address of the next byte.
        if (seen > 1 && c[0] == ' ')
            read_block_address(st, c + 1, false);
        return next_step::go_on;
    }
    // The address field, of exactly seven digits or grown past them, holds
    // the address of the line's first byte. Seven digits and two spaces
    // open the hex field, as the steps over them would.
    uint64_t address;
    bool seven = seen >= 9 && c[7] == ' ' && c[8] == ' ' && seven_digits(c, address);
    if (seven)
        note_address(st, address);
    if (seven && st.chars_left >= 10) {
        consume(st, 9);
        st.column = hex_column;
        st.line_field = field::hex;
        return next_step::go_on;
    }
    if (take_address_field(st))
        return next_step::go_on;
    // An address field that has grown past seven digits opens the hex
    // field as the field of seven characters does.
    int digits = wide_digits(c, seen, address);
    if (digits > 0 && digits + 2 <= seen && c[digits] == ' ' && c[digits + 1] == ' ') {
        note_address(st, address);
        consume_wide(st, digits + 2);
        st.column = hex_column;
        st.line_field = field::hex;
    }
    return next_step::go_on;
}

// Bare layout: a line end and a digit open the hex field of a data line.
next_step read_bare_line_start(parse_state& st)
{
    consume(st, 1);
    st.line_field = field::hex;
    st.column = 0;
    st.line_began = rebuilt(st);
    return next_step::go_on;
}

// The line end that is the text's last character.
next_step read_last_line_end(parse_state& st)
{
    consume(st, 1);
    st.line_field = field::hex;
    st.column = 0;
    st.line_began = rebuilt(st);
    return next_step::go_on;
}

// A space and a space or "*". In the addressed layout it ends the hex
// field, reads a repeat line at repeat_column and opens the hex field at
// hex_column; in the bare layout it reads a repeat line at repeat_column
// and otherwise ends the hex field. (A line start reaches no column past
// repeat_column before it is skipped, so the bare layout's rule for
// columns from 16 on could only end a field already ended.)
next_step read_pair(parse_state& st)
{
    consume(st, 2);
    st.column += 2;
    if (st.column == repeat_column && (st.bare || st.line_field != field::hex))
        return read_repeat_line(st);
    if (!st.bare) {
        if (st.line_field == field::hex) {
            st.line_field = field::skipping;
            check_column(st);
        } else if (st.column == hex_column) {
            st.line_field = field::hex;
        }
    } else if (st.line_field == field::hex) {
        st.line_field = field::skipping;
        if (!read_untranslated_trailer(st)) {
            check_column(st);
            read_translated_trailer(st);
        }
    }
    return next_step::go_on;
}

// A single space in the hex field or at a line start.
next_step read_single_space(parse_state& st)
{
    consume(st, 1);
    st.column += 1;
    return next_step::go_on;
}

// Any other character outside the hex field.
next_step skip_character(parse_state& st)
{
    consume(st, 1);
    st.column += 1;
    return next_step::go_on;
}

// In the hex field: two digits make a byte. A carriage return ends the
// line's data in the addressed layout (the bare layout passes over it); a
// character that no data step can use ends it in both.
next_step read_data(parse_state& st)
{
    st.column += 2;
    bool used = false;
    int d = digit_test(st.cursor);
    if (d >= 0) {
        consume(st, 1);
        st.byte_value = d;
        used = true;
    }
    if (st.chars_left > 0) {
        d = digit_test(st.cursor);
        if (d >= 0) {
            consume(st, 1);
            st.byte_value = (st.byte_value * 16 + d) & 0xff;
            *st.out++ = static_cast<unsigned char>(st.byte_value);
            used = true;
        } else if (*st.cursor == '\r') {
            consume(st, 1);
            if (!st.bare)
                st.line_field = field::skipping;
            used = true;
        }
    }
    if (!used) {
        // A character of no listing: on a line that rebuilt bytes, perhaps
        // the prompt that a console showed after the listing.
        if (*st.cursor != '\n' && rebuilt(st) > st.line_began) {
            st.foreign_end_rebuilt = rebuilt(st);
            st.foreign_end_line_bytes = rebuilt(st) - st.line_began;
        }
        consume(st, 1);
        st.line_field = field::skipping;
    }
    return next_step::go_on;
}

next_step take_step(parse_state& st)
{
    int c0 = st.cursor[0];
    int c1 = st.chars_left > 1 ? st.cursor[1] : no_char;
    if (c0 == '\n' && c1 == ' ')
        return read_line_start(st);
    if (st.bare && c0 == '\n' && c1 >= '0' && c1 <= 'f')
        return read_bare_line_start(st);
    if (c0 == '\n' && st.chars_left == 1)
        return read_last_line_end(st);
    if (is_pair(c0, c1))
        return read_pair(st);
    if (c0 == ' ' && st.line_field != field::skipping)
        return read_single_space(st);
    if (st.line_field != field::hex)
        return skip_character(st);
    return read_data(st);
}

// --- the work ---------------------------------------------------------------

// The bytes rebuilt past the count listed, when they are a shell prompt's:
// at most eight, all on the last line that rebuilt any, whose hex field a
// character of no listing ended ("bash-5.2# ", "12:01$ "). A doubled last
// line, or more, is damage, and the count check tells it.
bool rebuilt_a_prompt(const parse_state& st)
{
    uint64_t total = rebuilt(st);
    uint64_t listed = count_against(total);
    if (!checks.count_expected || total <= listed)
        return false;
    uint64_t extra = total - listed;
    return extra <= 8 && st.foreign_end_line_bytes >= extra && st.foreign_end_rebuilt == total;
}

// How many of the bytes rebuilt the output keeps: all of them, or those up
// to the count listed when the rest are a prompt's. Those may have left in
// a full block already: the file is then cut back, and where it cannot be
// (a pipe), it keeps them and the count check tells.
uint64_t bytes_to_keep(const parse_state& st)
{
    if (!rebuilt_a_prompt(st))
        return rebuilt(st);
    uint64_t listed = count_against(rebuilt(st));
    if (listed < st.flushed && ftruncate(out_handle, static_cast<off_t>(listed)) != 0)
        return rebuilt(st);
    return listed;
}

// Whole lines from the start of a hex field on (lines.h), and the run of
// a repeat line that they leave to expand. none when they took nothing.
enum class ran { none, went_on, end_text };

ran run_lines(parse_state& st)
{
    if (st.column != (st.bare ? 0 : hex_column))
        return ran::none;
    lines::line_start from{
        st.cursor + st.chars_left, st.flushed,    !st.read_failed && !write_failed,
        st.translation_seen,       st.line_began, st.byte_value};
#if defined(__x86_64__)
    lines::line_run run = use_avx2 ? take_lines_avx2(st.cursor, st.out, st.bare, from)
                                   : take_lines_portable(st.cursor, st.out, st.bare, from);
#else
    lines::line_run run = take_lines_portable(st.cursor, st.out, st.bare, from);
#endif
    if (run.text == st.cursor)
        return ran::none;
    st.out = run.out;
    st.column = run.column;
    st.line_field = run.line_field;
    st.translation_seen = run.translation_seen;
    st.line_began = run.line_began;
    st.byte_value = run.byte_value;
    consume(st, run.text - st.cursor);
    if (run.run_length > 0 && expand_run(st, run.run_length) == next_step::end_text)
        return ran::end_text;
    return ran::went_on;
}

// The loops that run ahead of the steps, where the line allows one.
ran run_ahead(parse_state& st)
{
    if (st.line_field == field::hex) {
        ran lines_taken = run_lines(st);
        if (lines_taken != ran::none)
            return lines_taken;
        return run_hex_field(st) ? ran::went_on : ran::none;
    }
    if (st.line_field == field::skipping && st.column >= repeat_column && *st.cursor != '\n')
        return skip_line(st) ? ran::went_on : ran::none;
    return ran::none;
}

void parse_listing(bool bare, long count, long ahead, bool text_ended)
{
    parse_state st{};
    st.cursor = text_cursor;
    st.chars_left = count;
    st.chars_ahead = ahead;
    st.last_read = count;
    st.bare = bare;
    st.text_ended = text_ended;
    st.line_field = bare ? field::hex : field::skipping;
    st.out = out_block;
    look_for_text(st, st.cursor, st.chars_left + st.chars_ahead);
    for (;;) {
        // Two characters or fewer left: the refill keeps them and reads on.
        if (st.chars_left <= 2 && refill(st) == 0)
            say(" ");
        ran taken = run_ahead(st);
        next_step next = taken == ran::went_on    ? next_step::go_on
                         : taken == ran::end_text ? next_step::end_text
                                                  : take_step(st);
        if (next == next_step::end_text)
            break;
        if (block_full(st) && !write_block(st))
            break;  // the first failed write ends the work
        if (next == next_step::end_chunk || st.chars_left == 0) {
            // The end of a chunk: a fresh one, unless the text has ended.
            if (st.last_read <= 0 || read_fresh_chunk(st) <= 0)
                break;
        }
    }
    text_cursor = st.cursor;
    out_ptr = st.out;
    bool checking = !st.read_failed && !write_failed;
    uint64_t kept = checking ? bytes_to_keep(st) : rebuilt(st);
    if (kept > st.flushed && !write_failed) {
        if (digesting)
            digest_bytes(out_block, kept - st.flushed);
        write_all(out_handle, out_block, static_cast<long>(kept - st.flushed));
    }
    close_output(out_handle);
    // The end of the text, after the spaces of its last refills.
    if (checking && !write_failed) {
        if (st.block_address_due)
            check_address(st.block_address, kept);
        check_count(kept);
        if (kept == 0 && st.text_seen)
            tell_nothing_rebuilt();
    }
}

}  // namespace

void parse_addressed_listing(long count, long ahead, bool text_ended)
{
    parse_listing(false, count, ahead, text_ended);
}

void parse_bare_listing(long count, long ahead, bool text_ended)
{
    parse_listing(true, count, ahead, text_ended);
}
