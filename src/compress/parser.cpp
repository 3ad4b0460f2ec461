// The listing parser: one state machine over the text, with a layout switch.
// The text is read a step at a time (take_step): each step applies the first
// rule whose condition holds to the character at the cursor (c0) and the
// one after it (c1). The loops of fast_loops.h and lines.h take many steps
// at once where the rules allow it.
//
// At every line end the line after it is told by its head (session.h): a
// listing line is read by the rules below, session text is passed over
// whole, a banner line ends the listing. So the parser walks a console
// session from its start: past the lines before the listing, through the
// listing, and past what follows it.
//
// The parsers accept more than the writers produce, and stored listings rely
// on the details, so the rules stay exactly as they are. Decided here:
//   - a character that a data step cannot use (a letter past F, a tab) is
//     consumed and ends the hex field of its line, so a note inside a
//     listing loses nothing after it;
//   - in the bare layout a pair that ends none of the fields ends the hex
//     field at any column, so that a short last line's translation is not
//     read as data;
//   - the column never wraps around, and the skipping state keeps no count;
//   - a repeat line whose addresses hold no digit adds nothing;
//   - a run is written once the listing confirms where it ends: until the
//     next address is read, it is held;
//   - the first failed write ends the work: nothing more is read, written
//     or printed;
//   - once a read has failed, the text ends there: no further read is made;
//   - the spaces printed at the end of the text are those of the listing's
//     reads and of the reads after it: the reads before a listing line is
//     read and after the listing ended at a banner line print none.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "compress/addresses.h"
#include "compress/checks.h"
#include "compress/column.h"
#include "compress/compress.h"
#include "compress/digest.h"
#include "compress/fast_loops.h"
#include "compress/lines.h"
#include "compress/parser.h"
#include "compress/session.h"
#include "compress/text.h"
#include "driver/io.h"

namespace {

constexpr int repeat_fields = 19;  // fill byte, 2 separators, 7 + "-" + 7 address characters
constexpr int repeat_look = 64;    // the fields with addresses of up to 16 digits, and what follows
constexpr int address_look = 20;   // a line start, an address of 16 digits and 2 spaces
constexpr int trailer_look = 60;   // a block-end line's characters, 4 spaces and its block address
constexpr long column_look = 2 * max_per_line;  // translation characters compared at most

enum class next_step { go_on, end_chunk, end_text };

// The first bytes of the current line, when a full block took them away
// before its translation column was read: the column is compared with
// them. Outside parse_state, which the compiler then keeps in registers.
unsigned char line_head[2 * max_per_line];

// A run that waits for the listing to confirm where it ends, and the bytes
// rebuilt after it, moved aside while it is written.
struct held_run {
    unsigned char* at;  // where its bytes go in out_block: before those rebuilt after it
    unsigned char byte;
    uint64_t from;  // the bytes rebuilt before it
    uint64_t line;  // its repeat line
    bool in_shape;  // its fields are as the writers print them
};
held_run holding;
unsigned char held_tail[chunk_size];

// A repeat line that made no run (a line end or the text's end cut its
// fields, or they tell none): the listing must confirm that no run was
// lost there, as it confirms a held run.
struct unrun_repeat_line {
    bool waiting;
    uint64_t from;  // the bytes rebuilt before it
    uint64_t line;
};
unrun_repeat_line unrun;

// What a restart of the output needs: the output as it was found, and the
// messages and exit code from before the listing began.
struct output_origin {
    bool regular;  // a regular file, which can be written anew from its start
    dev_t device;
    ino_t inode;
    long said;  // said_so_far() when the listing began
    int exit_code;
};
output_origin origin;

// --- the rebuilt bytes ------------------------------------------------------

unsigned char* block_end() { return out_block + chunk_size; }

// Writes the full block at the start of out_block; bytes past it (rebuilt
// after a held run) move to the front. False when the write failed.
bool write_block(parse_state& st)
{
    // The line's first bytes, for its translation column, when the line
    // began in this block.
    if (st.line_began >= st.flushed && st.line_began < st.flushed + chunk_size) {
        long at = static_cast<long>(st.line_began - st.flushed);
        memcpy(line_head, out_block + at, std::min<long>(chunk_size - at, sizeof line_head));
    }
    long excess = st.out - block_end();
    st.flushed += chunk_size;
    if (digesting)
        digest_bytes(out_block, chunk_size);
    bool written = write_all(out_handle, out_block, chunk_size);
    memmove(out_block, block_end(), static_cast<size_t>(excess));
    st.out = out_block + excess;
    return written;
}

// Appends fill copies of byte, writing each block that fills. The blocks
// after the first one the run fills hold nothing but the byte: one of them
// is written as often as they come.
next_step expand_run(parse_state& st, uint64_t fill, unsigned char byte)
{
    long room = block_end() - st.out;
    if (fill < static_cast<uint64_t>(room)) {
        memset(st.out, byte, fill);
        st.out += fill;
        return next_step::go_on;
    }
    memset(st.out, byte, room);
    st.out += room;
    fill -= room;
    if (!write_block(st))
        return next_step::end_text;  // the first failed write ends the work
    uint64_t whole = fill / chunk_size;
    memset(out_block, byte, whole > 0 ? chunk_size : fill);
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

// Appends the n bytes at p, writing each block that fills.
next_step append_bytes(parse_state& st, const unsigned char* p, long n)
{
    while (n > 0) {
        long k = std::min(n, static_cast<long>(block_end() - st.out));
        memcpy(st.out, p, static_cast<size_t>(k));
        st.out += k;
        p += k;
        n -= k;
        if (st.out == block_end() && !write_block(st))
            return next_step::end_text;
    }
    return next_step::go_on;
}

// The block is full, or a held run's bytes after it have passed the most a
// confirmation can stand after.
bool at_out_limit(const parse_state& st) { return st.out >= st.out_limit; }

// --- held runs --------------------------------------------------------------

// The held run's bytes go in where its repeat line stood.
next_step confirm_held(parse_state& st)
{
    long tail = st.out - holding.at;
    memcpy(held_tail, holding.at, static_cast<size_t>(tail));
    st.out = holding.at;
    uint64_t length = st.held;
    st.held = 0;
    st.out_limit = block_end();
    if (expand_run(st, length, holding.byte) == next_step::end_text)
        return next_step::end_text;
    return append_bytes(st, held_tail, tail);
}

// The held run expands nothing; the bytes after it stay as they were.
next_step drop_held(parse_state& st)
{
    if (st.line_began > holding.from)
        st.line_began -= std::min(st.held, st.line_began - holding.from);
    st.held = 0;
    st.out_limit = block_end();
    if (st.out >= block_end() && !write_block(st))
        return next_step::end_text;
    return next_step::go_on;
}

// A held run whose confirmation the listing leaves out: by the count
// listed, where there is one, else by its repeat line's shape. At the
// listing's end the count confirms it only where the bytes rebuilt with it
// do not pass the count; otherwise it expands nothing, and the count check
// tells. A repeat line that made no run is told where no count is listed.
next_step resolve_unconfirmed(parse_state& st, bool at_end = false)
{
    next_step next = next_step::go_on;
    bool checking = !st.read_failed && !write_failed;
    if (st.held > 0) {
        bool by_count = checks.count_expected && (!at_end || rebuilt(st) <= checks.count_listed);
        if (by_count || (!checks.count_expected && holding.in_shape)) {
            next = confirm_held(st);
        } else {
            uint64_t from = holding.from;
            next = drop_held(st);
            if (!checks.count_expected && checking)
                tell_repeat_line_not_as_listed(from, holding.line);
        }
    }
    if (unrun.waiting) {
        unrun.waiting = false;
        if (!checks.count_expected && checking && !write_failed)
            tell_repeat_line_not_as_listed(unrun.from, unrun.line);
    }
    return next;
}

// An address read while a run is held, or after a repeat line that made
// none, tells where the run ends, where the listing's start was known
// before it: its own check tells of bytes lost. An address that tells the
// start would be the one due whatever the run's length: it confirms
// nothing, and the run is settled as one that nothing confirms.
next_step resolve_by_address(parse_state& st, uint64_t address, bool start_was_known)
{
    if (!start_was_known)
        return resolve_unconfirmed(st);
    unrun.waiting = false;
    if (st.held == 0)
        return next_step::go_on;
    return address == checks.start + rebuilt(st) ? confirm_held(st) : drop_held(st);
}

// The repeat line the parser stands on made no run.
void note_unrun_repeat_line(const parse_state& st) { unrun = {true, rebuilt(st), st.line_number}; }

// A run of length bytes of byte, from the repeat line the parser stands on.
next_step hold_run(parse_state& st, uint64_t length, unsigned char byte, bool in_shape)
{
    if (resolve_unconfirmed(st) == next_step::end_text)
        return next_step::end_text;
    holding = {st.out, byte, rebuilt(st), st.line_number, in_shape};
    st.held = length;
    st.out_limit = st.out + held_tail_most + 1;
    return next_step::go_on;
}

// --- the checks -------------------------------------------------------------

// An address read: that of the next byte to rebuild. After a failed read or
// write nothing more is checked: that failure has been told. The address
// also tells where a held run ends. After a finding the addresses of the
// listing are followed from where they stand, so that the runs after the
// damage are confirmed by them. True when it is found wrong.
bool note_address(parse_state& st, uint64_t address)
{
    bool start_was_known = checks.start_known;
    bool wrong =
        !st.read_failed && !write_failed && check_address(address, rebuilt(st), st.line_number);
    if (st.held > 0 || unrun.waiting)
        resolve_by_address(st, address, start_was_known);
    if (checks.found_something && checks.start_known)
        checks.start = address - rebuilt(st);
    return wrong;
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
        st.block_address_line = st.line_number;
    }
    return true;
}

// The byte rebuilt numbered i on the current line.
unsigned char line_byte(const parse_state& st, long i)
{
    uint64_t at = st.line_began + static_cast<uint64_t>(i);
    return at >= st.flushed ? out_block[at - st.flushed - st.held] : line_head[i];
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
    if (st.bare && !st.translation_seen && len > 1 && c[0] == ' ' && is_digit(c[1]))
        return;
    long compared = limit < len ? limit : len;
    // The line's bytes, where they lie in out_block unless a block was
    // written since the line began.
    unsigned char head[column_look];
    const unsigned char* bytes;
    if (st.line_began >= st.flushed + st.held) {
        bytes = out_block + (st.line_began - st.flushed - st.held);
    } else {
        for (long i = 0; i < compared; i++)
            head[i] = line_byte(st, i);
        bytes = head;
    }
    long wrong = column_contradiction(bytes, compared, c);
    if (wrong >= 0)
        tell_byte_shown_wrong(st.line_began + static_cast<uint64_t>(wrong), c[wrong],
                              st.line_number);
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
    note_unrun_repeat_line(st);
    consume_wide(st, at);
    st.line_field = field::skipping;
    return next_step::go_on;
}

// The fields at c, seen characters of them in the text read, are those the
// writers print: two digits, two spaces, a start address of seven digits
// or grown, "-" and an end address of seven digits or grown, then the line
// end, a carriage return or a space, the text's end, or the next prompt
// glued to it, which a digit may begin ("bash-5.2#") but not digits alone
// (an end address with a digit doubled).
bool in_writers_shape(const unsigned char* c, long seen)
{
    if (seen < repeat_fields || !is_digit(c[0]) || !is_digit(c[1]) || c[2] != ' ' || c[3] != ' ')
        return false;
    long p = 4;
    uint64_t grown;
    int start_digits = wide_digits(c + p, seen - p, grown);
    long start_length = start_digits > 0 ? start_digits : 7;
    for (long i = 0; i < start_length; i++)
        if (!is_digit(c[p + i]))
            return false;
    p += start_length;
    if (p + 8 > seen || c[p] != '-')
        return false;
    for (long i = 1; i <= 7; i++)
        if (!is_digit(c[p + i]))
            return false;
    int end_digits = wide_digits(c + p + 1, seen - p - 1, grown);
    p += 1 + (end_digits > 0 ? end_digits : 7);
    long more = 0;
    while (more <= 16 && p + more < seen && is_digit(c[p + more]))
        more++;
    return more == 0 ||
           (more <= 16 && p + more < seen && c[p + more] != ' ' && !ends_line(c[p + more]));
}

// The start address of a repeat line whose fields the text's end or a line
// end at cut leaves short: checked where it stands whole before the cut, as
// read_repeat_line reads it, after a fill byte of two digits, one or none.
void check_whole_start(parse_state& st, long cut)
{
    const unsigned char* c = st.cursor;
    long fill_len = 0;
    while (fill_len < 2 && fill_len < cut && is_digit(c[fill_len]))
        fill_len++;
    long start_at = fill_len + 2;
    uint64_t address;
    long n = st.chars_left;
    int digits = start_at < n ? wide_digits(c + start_at, n - start_at, address) : 0;
    if (digits > 0 && start_at + digits < n && cut >= start_at + digits) {
        note_address(st, address);
    } else if (digits == 0 && cut >= start_at + 7 && n - start_at >= 7 &&
               (fill_len == 2 ? padded_seven_digits(c + start_at, address)
                              : seven_digits(c + start_at, address))) {
        note_address(st, address);
    }
}

// The fields of a repeat line, once its pair of spaces has reached
// repeat_column: the fill byte, two separators, the start address, "-" and
// the end address. The run is the difference of the addresses. The fields
// are read from the repeat line's own line: a line end in them ends it, a
// grown start address is one that its separator follows, and a grown end
// address one that ends the line or the text, so that a prompt glued to the
// last repeat line does not grow its end address. A run that the listing
// shows wrong, or that would take the bytes rebuilt past the count listed,
// expands nothing; any other is held until the listing confirms it.
next_step read_repeat_line(parse_state& st)
{
    if (st.chars_left < repeat_fields) {
        long got = refill(st);
        if (got < 0)
            return next_step::end_chunk;
        if (got == 0 && st.bare)
            say(" ");
        if (st.chars_left < repeat_fields) {
            // The text ends inside the fields, unless a line end comes
            // first; a start address that stands whole before either is
            // checked all the same.
            long at = line_end_within(st.cursor, st.chars_left);
            check_whole_start(st, at);
            if (write_failed)
                return next_step::end_text;
            if (at < st.chars_left)
                return end_repeat_line_at(st, at);
            note_unrun_repeat_line(st);
            return got == 0 ? next_step::end_chunk : next_step::end_text;
        }
    } else {
        look_ahead(st, repeat_look);  // so that grown addresses are seen whole
    }

    unsigned char* c = st.cursor;
    long seen = st.chars_left + st.chars_ahead;
    bool in_shape = in_writers_shape(c, seen);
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
    long cut = line_end_within(c, fields_end < seen ? fields_end : seen);

    // Its start address is the address of the run's first byte: checked
    // when it stands whole on the repeat line's own line (after a fill byte
    // of two digits, also padded with spaces).
    uint64_t first;
    bool start_read = false;
    bool shown_wrong = false;
    if (start_digits > 0 && cut >= start_at + start_digits) {
        start_read = true;
        shown_wrong = note_address(st, grown_start);
    } else if (start_digits == 0 && cut >= start_at + 7 && st.chars_left - start_at >= 7 &&
               (fill_len == 2 ? padded_seven_digits(c + start_at, first)
                              : seven_digits(c + start_at, first))) {
        start_read = true;
        shown_wrong = note_address(st, first);
    }
    if (write_failed)
        return next_step::end_text;
    if (cut < fields_end && cut < seen)
        return end_repeat_line_at(st, cut);
    // A run held before it, whose end no address has told: the writers
    // put no repeat line before the next address.
    if (!start_read && resolve_unconfirmed(st) == next_step::end_text)
        return next_step::end_text;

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
    st.line_field = field::skipping;  // the rest of the line is passed over
    if (fill == 0) {
        if (!shown_wrong)
            note_unrun_repeat_line(st);
        return next_step::go_on;
    }
    if (checks.count_expected &&
        (rebuilt(st) > checks.count_listed || fill > checks.count_listed - rebuilt(st)))
        return next_step::go_on;  // past the count: the count check tells
    // A fill byte that lost a digit is the byte before the line, which the
    // writers fold runs of (0 at the listing's start), where the digit left
    // is one of its own; else the run's byte is not known.
    unsigned char byte = static_cast<unsigned char>(st.byte_value);
    if (fill_len == 1) {
        byte = byte_before(st.out, rebuilt(st));
        if (static_cast<unsigned>(byte >> 4) != st.byte_value && (byte & 15u) != st.byte_value) {
            if (!st.read_failed)
                tell_repeat_line_not_as_listed(rebuilt(st), st.line_number);
            return next_step::go_on;
        }
    }
    return hold_run(st, fill, byte, in_shape);
}

// --- the rules, in the order they are tried ---------------------------------

// A line of the listing that begins with a space after its line end (or at
// the text's start, where before is 0): a line of the addressed layout, a
// repeat line, or a block address line. An addressed line may have lost
// that space (space is 0).
next_step read_line_start(parse_state& st, long before, long space = 1)
{
    consume(st, before + space);
    st.line_number += before;
    st.line_field = field::line_start;
    st.column = 1;
    st.group_digits = 0;
    st.group_value = 0;
    st.line_began = rebuilt(st);
    look_ahead(st, address_look);
    const unsigned char* c = st.cursor;
    long seen = st.chars_left + st.chars_ahead;
    if (st.bare) {
        // A block address line: two spaces and the address of the next byte.
        if (seen > 1 && c[0] == ' ')
            read_block_address(st, c + 1, false);
        st.line_began = rebuilt(st);
        return next_step::go_on;
    }
    // The address field, of exactly seven digits or grown past them, holds
    // the address of the line's first byte. Seven digits and two spaces
    // open the hex field, as the steps over them would.
    uint64_t address;
    bool seven = seen >= 9 && c[7] == ' ' && c[8] == ' ' && seven_digits(c, address);
    if (seven) {
        note_address(st, address);
        st.line_began = rebuilt(st);
    }
    if (seven && st.chars_left >= 10) {
        consume(st, 9);
        st.column = hex_column;
        st.line_field = field::hex;
        return next_step::go_on;
    }
    // An address field that has grown past seven digits opens the hex
    // field as the field of seven characters does.
    int digits = wide_digits(c, seen, address);
    if (digits > 0 && digits + 2 <= seen && c[digits] == ' ' && c[digits + 1] == ' ') {
        note_address(st, address);
        st.line_began = rebuilt(st);
        consume_wide(st, digits + 2);
        st.column = hex_column;
        st.line_field = field::hex;
    }
    return next_step::go_on;
}

// Bare layout: a line end and a digit open the hex field of a data line.
next_step read_bare_line_start(parse_state& st, long before)
{
    consume(st, before);
    st.line_number += before;
    st.line_field = field::hex;
    st.column = 0;
    st.group_digits = 0;
    st.group_value = 0;
    st.line_began = rebuilt(st);
    return next_step::go_on;
}

// A line of session text (or a blank line, or a line not of the listing's
// layout): passed over whole.
next_step pass_line(parse_state& st, long before)
{
    consume(st, before);
    st.line_number += before;
    st.line_field = field::session;
    return next_step::go_on;
}

// In the addressed layout, in a listing that has shown no translation
// column, the pair after the digits of an address (seven, or grown) ends
// no hex field: the line end before the address was lost, and the joined
// line's address is checked where the digits read as bytes put it. True
// when it is one; its hex field is then open.
bool read_joined_address(parse_state& st)
{
    if (st.bare || st.translation_seen)
        return false;
    int digits = st.group_digits;
    if (digits != 7 && !(digits >= 8 && digits <= 16 && st.group_value >= wide_address))
        return false;
    note_address(st, st.group_value);
    st.line_began = rebuilt(st);
    st.line_field = field::hex;
    st.column = hex_column;
    st.group_digits = 0;
    st.group_value = 0;
    return true;
}

// In a listing that has shown no translation column, the text from a pair
// that ends a hex field on may be the next line's, its line end lost: a
// repeat line (the pair its first two spaces), or in the bare layout a
// block address line (the pair its two spaces; the address a multiple of
// 0x200, so that no column of digits is taken for one). It is not compared
// as a column; a block address is checked. True when it is one.
bool read_joined_line(parse_state& st)
{
    if (st.translation_seen)
        return false;
    look_ahead(st, head_look);
    const unsigned char* c = st.cursor;
    long seen = st.chars_left + st.chars_ahead;
    if (seen >= 7 && memcmp(c, "    *  ", 7) == 0)
        return true;
    uint64_t address;
    if (!st.bare || !joined_block_address(c, seen, address))
        return false;
    read_block_address(st, c, false);
    return true;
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
    if (st.line_field != field::hex) {
        if (!st.bare && st.column == hex_column)
            st.line_field = field::hex;
        return next_step::go_on;
    }
    st.line_field = field::skipping;
    if (read_joined_address(st))
        return next_step::go_on;
    if (!st.bare) {
        if (!read_joined_line(st))
            check_column(st);
        if (st.chars_left + st.chars_ahead > 0 && !ends_line(st.cursor[0]))
            st.translation_seen = true;
    } else if (!read_untranslated_trailer(st) && !read_joined_line(st)) {
        check_column(st);
        read_translated_trailer(st);
    }
    return next_step::go_on;
}

// A single space in the hex field or at a line start.
next_step read_single_space(parse_state& st)
{
    consume(st, 1);
    st.column += 1;
    st.group_digits = 0;
    st.group_value = 0;
    return next_step::go_on;
}

// Any other character outside the hex field.
next_step skip_character(parse_state& st)
{
    consume(st, 1);
    st.column += 1;
    return next_step::go_on;
}

// A character of a session line.
next_step pass_character(parse_state& st)
{
    consume(st, 1);
    return next_step::go_on;
}

// The hex field's group of digits has one more.
void count_digit(parse_state& st, int d)
{
    st.group_digits++;
    st.group_value = st.group_value << 4 | static_cast<unsigned>(d);
}

// The byte just rebuilt reached the count listed at the end of a full line,
// and digits follow it with no space between that run into a character of
// no listing: a listing whose last line ends without its line end has the
// next prompt glued to it ("...4641cafe:~# ").
bool glued_prompt_follows(parse_state& st)
{
    uint64_t on_line = rebuilt(st) - st.line_began;
    if (!checks.count_expected || rebuilt(st) != count_against(rebuilt(st)) || st.chars_left == 0 ||
        !is_digit(st.cursor[0]) || (on_line != 16 && on_line != 24 && on_line != 32))
        return false;
    look_ahead(st, head_look);
    const unsigned char* c = st.cursor;
    long seen = st.chars_left + st.chars_ahead;
    long d = 0;
    while (d < seen && d <= 64 && is_digit(c[d]))
        d++;
    return d < seen && d <= 64 && c[d] != ' ' && c[d] != '\r' && c[d] != '\n';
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
        count_digit(st, d);
        used = true;
    }
    if (st.chars_left > 0) {
        d = digit_test(st.cursor);
        if (d >= 0) {
            consume(st, 1);
            st.byte_value = (st.byte_value * 16 + d) & 0xff;
            count_digit(st, d);
            *st.out++ = static_cast<unsigned char>(st.byte_value);
            used = true;
            if (glued_prompt_follows(st))
                st.line_field = field::skipping;
        } else if (*st.cursor == '\r') {
            consume(st, 1);
            if (!st.bare)
                st.line_field = field::skipping;
            used = true;
        }
    }
    if (!used) {
        consume(st, 1);
        st.line_field = field::skipping;
    }
    return next_step::go_on;
}

next_step read_line_head(parse_state& st, long before);

next_step take_step(parse_state& st)
{
    int c0 = st.cursor[0];
    if (c0 == '\n')
        return read_line_head(st, 1);
    if (st.line_field == field::session)
        return pass_character(st);
    int c1 = st.chars_left > 1 ? st.cursor[1] : no_char;
    if (is_pair(c0, c1))
        return read_pair(st);
    if (c0 == ' ' && st.line_field != field::skipping)
        return read_single_space(st);
    if (st.line_field != field::hex)
        return skip_character(st);
    return read_data(st);
}

// --- the session's lines ----------------------------------------------------

// The line whose head is at the cursor plus before: its kind, with the
// text read far enough to tell, and where it lies and how long it is (-1
// when it runs past what in_buf can hold).
struct seen_line {
    line_kind kind;
    const unsigned char* at;
    long length;
};

seen_line see_line(parse_state& st, long before)
{
    look_ahead(st, before + head_look);
    const unsigned char* line = st.cursor + before;
    long seen = st.chars_left + st.chars_ahead - before;
    const void* end = memchr(line, '\n', static_cast<size_t>(seen));
    if (end == nullptr && !nothing_more(st)) {
        // A line longer than what is read: as much of it as in_buf holds.
        look_ahead(st, in_buf_size);
        line = st.cursor + before;
        seen = st.chars_left + st.chars_ahead - before;
        end = memchr(line, '\n', static_cast<size_t>(seen));
    }
    long length = end != nullptr     ? static_cast<const unsigned char*>(end) - line
                  : nothing_more(st) ? seen
                                     : -1;
    return {kind_of_line(line, seen, nothing_more(st)), line, length};
}

// The line, if it is a checksum command's.
bool checksum_of(const seen_line& line, checksum_line& c)
{
    return line.length > 0 && read_checksum_line(line.at, line.length, c);
}

// The listing's layout, when its first line is a repeat line: the next
// listing line after it tells, past other lines; a single run is read as
// addressed.
bool bare_after_repeat(parse_state& st, long before)
{
    look_ahead(st, in_buf_size);
    const unsigned char* p = st.cursor + before;
    const unsigned char* const end = st.cursor + st.chars_left + st.chars_ahead;
    for (;;) {
        const void* line_end = memchr(p, '\n', static_cast<size_t>(end - p));
        if (line_end == nullptr)
            return false;
        p = static_cast<const unsigned char*>(line_end) + 1;
        line_kind kind = kind_of_line(p, end - p, nothing_more(st));
        if (kind == line_kind::addressed || kind == line_kind::banner)
            return false;
        if (kind == line_kind::bare)
            return true;
    }
}

// The listing's first listing line tells its layout.
void learn_layout(parse_state& st, line_kind kind, long before)
{
    st.bare =
        kind == line_kind::bare || (kind == line_kind::repeat && bare_after_repeat(st, before));
    st.layout_known = true;
    set_checks_layout(st.bare);
}

// A checksum line after the listing: the output is read back for its
// digest, where it can be, once the line is known: a regular file that
// compress may read (not a device, whose reads give other bytes, nor a
// pipe, whose reads would wait). Elsewhere every algorithm's digest is made
// as the bytes go out, where the line can be seen at the text's end.
int open_to_read_back()
{
    if (!origin.regular)
        return -1;
    int fd = open(out_name, O_RDONLY | O_NONBLOCK);
    struct stat read_back;
    if (fd >= 0 && (fstat(fd, &read_back) != 0 || !S_ISREG(read_back.st_mode) ||
                    read_back.st_dev != origin.device || read_back.st_ino != origin.inode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool output_can_be_read_back()
{
    int fd = open_to_read_back();
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The digest of every algorithm takes several times as long as the rest of
// the run, so it is made only where a checksum line for the listed file
// stands in the text's last tail_look characters, where a session's line
// after the listing is. A pipe's text cannot be looked at before it is read.
constexpr long tail_look = 64 * 1024;
unsigned char text_tail[tail_look];

bool checksum_line_near_the_text_end()
{
    struct stat text;
    if (fstat(in_handle, &text) != 0 || !S_ISREG(text.st_mode) || text.st_size <= 0)
        return false;
    off_t from = text.st_size > tail_look ? text.st_size - tail_look : 0;
    ssize_t got = pread(in_handle, text_tail, static_cast<size_t>(text.st_size - from), from);
    return holds_checksum_line_of_listed_file(text_tail, std::max<ssize_t>(got, 0));
}

// The state of a listing's start: nothing rebuilt, nothing checked.
void start_listing_state(parse_state& st)
{
    st.out = out_block;
    st.out_limit = block_end();
    st.flushed = 0;
    st.held = 0;
    unrun.waiting = false;
    st.line_began = 0;
    st.translation_seen = false;
    st.block_address_due = false;
    st.complete = false;
    st.listing_read = false;
    st.session_after = false;
    st.layout_known = false;
    st.stage = phase::listing;
    begin_listing_banner();
    start_checks();
    const banner_reading& b = listed_banner.reading;
    if (listed_banner.present && b.count_listed)
        expect_count(b.count, b.count_cut_digits);
    stop_digest();
    if (listed_banner.before.algorithms != 0)
        start_digest(listed_banner.before);
    else if (listed_banner.present && b.whole_file && !output_can_be_read_back() &&
             checksum_line_near_the_text_end())
        start_every_digest();  // for a checksum line after the listing
    // A listing of no bytes is complete at its banner line.
    st.complete = listed_banner.present && lists_nothing(b);
}

// The first listing of the text begins: the output is created only now, so
// that a text that holds none leaves it as it was.
void begin_listing(parse_state& st)
{
    open_output();
    struct stat made;
    origin = {};
    if (fstat(out_handle, &made) == 0) {
        origin.regular = S_ISREG(made.st_mode);
        origin.device = made.st_dev;
        origin.inode = made.st_ino;
    }
    origin.said = said_so_far();
    origin.exit_code = exit_code;
    start_listing_state(st);
}

// A later listing of the text is read in place of the one read so far: its
// bytes and messages are taken back. False where they cannot be (the
// output is no regular file, a read or write has failed, the messages have
// gone out).
bool restart_listing(parse_state& st)
{
    if (!origin.regular || st.read_failed || write_failed || pending_read_errno != 0 ||
        !unsay_since(origin.said) || ftruncate(out_handle, 0) != 0 ||
        lseek(out_handle, 0, SEEK_SET) != 0)
        return false;
    exit_code = origin.exit_code;
    start_listing_state(st);
    return true;
}

// Reads a listing line of the kind, from the cursor plus before on.
next_step read_listing_line(parse_state& st, line_kind kind, long before)
{
    if (!st.layout_known)
        learn_layout(st, kind, before);
    if (!st.listing_read)
        st.first_line = st.line_number + (before > 0 ? 1 : 0);
    st.listing_read = true;
    st.session_after = false;
    if (kind == line_kind::bare && is_digit(st.cursor[before]))
        return read_bare_line_start(st, before);
    return read_line_start(st, before, st.cursor[before] == ' ' ? 1 : 0);
}

// A later listing may be read in place of this one: this one is not of the
// output's name, and nothing has failed.
bool wants_other_listing(const parse_state& st)
{
    return !(listed_banner.present && listed_banner.names_output) && !st.read_failed &&
           !write_failed;
}

// The listing's lines are over: a held run is settled.
next_step end_listing(parse_state& st) { return resolve_unconfirmed(st, true); }

// At a banner line after the listing: a later listing may be the output's.
// A run held at the listing's end stays held until the text's end, as if
// the listing ended there: read in place of a later listing, it is dropped
// unwritten, however long it would be.
next_step end_at_banner(parse_state& st, long before)
{
    if (!wants_other_listing(st))
        return next_step::end_text;
    st.stage = phase::seeking;
    return read_line_head(st, before);
}

// A checksum line before a listing began. Its digits may head a bare line
// ("DIGEST  NAME"): it is such a line only where its column shows them.
void note_checksum_before(seen_line& line)
{
    checksum_line c;
    if (line.kind == line_kind::banner || !checksum_of(line, c))
        return;
    note_checksum_line(c, false);
    if (line.kind == line_kind::bare && !shows_its_bytes(line.at, line.length))
        line.kind = line_kind::other;
}

next_step head_before(parse_state& st, seen_line line, long before)
{
    note_checksum_before(line);
    if (line.kind == line_kind::banner) {
        const unsigned char* words = banner_words(line.at, line.length);
        note_banner(words, read_banner_line(words, line.at + line.length - words));
        st.session_after = false;
        if (lists_nothing(pending_banner.reading))
            begin_listing(st);
        return pass_line(st, before);
    }
    if (is_listing_line(line.kind)) {
        begin_listing(st);
        return read_listing_line(st, line.kind, before);
    }
    if (line.kind == line_kind::other)
        st.session_after = true;
    return pass_line(st, before);
}

next_step head_in_listing(parse_state& st, seen_line line, long before)
{
    // The bytes rebuilt reached the count listed at this line end.
    if (!st.complete && checks.count_expected && st.listing_read &&
        rebuilt(st) == count_against(rebuilt(st)))
        st.complete = true;
    // A checksum line is session text; so is one for the listed file that
    // looks like a listing line, and, once the listing is complete, one for
    // any file whose column does not show its digits (a doubled line would).
    checksum_line c;
    if (line.kind != line_kind::banner && (!is_listing_line(line.kind) || listed_banner.present) &&
        checksum_of(line, c) &&
        (!is_listing_line(line.kind) || names_listed_file(c) ||
         (st.complete && line.kind == line_kind::bare && !shows_its_bytes(line.at, line.length)))) {
        note_checksum_line(c, true);
        line.kind = line_kind::other;
    }
    if (line.kind == line_kind::banner)
        return end_at_banner(st, before);
    if (is_listing_line(line.kind) && (!st.layout_known || in_layout(line.kind, st.bare))) {
        st.complete = false;  // the listing went on
        return read_listing_line(st, line.kind, before);
    }
    if (line.kind == line_kind::blank)
        return pass_line(st, before);
    if (st.complete) {
        // Session text after the listing: it is complete.
        if (end_listing(st) == next_step::end_text)
            return next_step::end_text;
        st.stage = phase::after;
        return pass_line(st, before);
    }
    if (st.listing_read)
        st.session_after = true;
    return pass_line(st, before);
}

next_step head_after(parse_state& st, const seen_line& line, long before)
{
    if (line.kind == line_kind::banner)
        return end_at_banner(st, before);
    checksum_line c;
    if (checksum_of(line, c))
        note_checksum_line(c, true);
    return pass_line(st, before);
}

next_step head_seeking(parse_state& st, seen_line line, long before)
{
    note_checksum_before(line);
    if (line.kind == line_kind::banner) {
        const unsigned char* words = banner_words(line.at, line.length);
        note_banner(words, read_banner_line(words, line.at + line.length - words));
        // A listing of no bytes begins at its banner line.
        if (!lists_nothing(pending_banner.reading) ||
            !(pending_banner.names_output || !listed_banner.present))
            return pass_line(st, before);
        if (!restart_listing(st))
            return next_step::end_text;
        return pass_line(st, before);
    }
    if (!is_listing_line(line.kind) || !pending_banner.present)
        return pass_line(st, before);
    // A listing of the output's name, or the first with a banner line after
    // one that had none, is read in place of the listing read so far.
    if (!pending_banner.names_output && listed_banner.present) {
        pending_banner.present = false;
        return pass_line(st, before);
    }
    if (!restart_listing(st))
        return next_step::end_text;
    return read_listing_line(st, line.kind, before);
}

// The line after the line end at the cursor is one of the listing's, of the
// layout, by its head alone: at the lines that the loops leave to the steps
// (at a chunk's end, say) the long way of read_line_head is not needed.
bool plain_listing_line(parse_state& st)
{
    if (st.stage != phase::listing || !st.layout_known || st.complete ||
        (checks.count_expected && rebuilt(st) == count_against(rebuilt(st))))
        return false;
    look_ahead(st, 1 + head_look);
    const unsigned char* line = st.cursor + 1;
    long seen = st.chars_left + st.chars_ahead - 1;
    if (seen < head_look)
        return false;
    if (st.bare)
        return common_bare_data_line(line, seen) || read_as_bare_data_line(line, seen);
    return read_as_addressed_line(line, seen);
}

// At a line end (before 1) or at the text's start (before 0): what the line
// after it is decides what the parser does with it.
next_step read_line_head(parse_state& st, long before)
{
    if (before == 1 && plain_listing_line(st))
        return read_listing_line(st, st.bare ? line_kind::bare : line_kind::addressed, 1);
    seen_line line = see_line(st, before);
    switch (st.stage) {
    case phase::before:
        return head_before(st, line, before);
    case phase::listing:
        return head_in_listing(st, line, before);
    case phase::after:
        return head_after(st, line, before);
    case phase::seeking:
        return head_seeking(st, line, before);
    }
    return next_step::go_on;
}

// --- the work ---------------------------------------------------------------

// Whole lines from the start of a hex field on (lines.h), and the run of
// a repeat line that they leave to expand. none when they took nothing.
enum class ran { none, went_on, end_text };

// Where the loops that run ahead stop rebuilding: at the end of out_block or
// a held run's room, and one byte before each count listed, whose byte the
// steps rebuild (a prompt may be glued after it).
unsigned char* loop_out_end(const parse_state& st)
{
    uint64_t stop = next_count(rebuilt(st));
    uint64_t room = static_cast<uint64_t>(st.out_limit - st.out);
    return stop - rebuilt(st) - 1 < room ? st.out + (stop - rebuilt(st) - 1) : st.out_limit;
}

ran run_lines(parse_state& st)
{
    if (st.column != (st.bare ? 0 : hex_column))
        return ran::none;
    lines::line_start from{st.cursor + st.chars_left,
                           st.flushed + st.held,
                           !st.read_failed && !write_failed,
                           st.translation_seen,
                           st.line_began,
                           st.byte_value,
                           loop_out_end(st),
                           st.held > 0 || unrun.waiting,
                           st.line_number};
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
    st.line_number = run.line_number;
    st.group_digits = 0;
    st.group_value = 0;
    consume(st, run.text - st.cursor);
    if (run.run_length > 0 &&
        expand_run(st, run.run_length, static_cast<unsigned char>(run.byte_value)) ==
            next_step::end_text)
        return ran::end_text;
    return ran::went_on;
}

// In the hex field: pairs and single spaces, and in the addressed layout
// the digits of the group they end in.
bool run_hex(parse_state& st)
{
    unsigned char* from = st.cursor;
    if (!run_hex_field(st, loop_out_end(st)))
        return false;
    if (st.bare)
        return true;
    const unsigned char* p = st.cursor;
    while (p > from && p[-1] != ' ')
        p--;
    if (p > from) {
        st.group_digits = 0;
        st.group_value = 0;
    }
    for (; p < st.cursor; p++)
        count_digit(st, digit_value(*p));
    return true;
}

// The loops that run ahead of the steps, where the line allows one.
ran run_ahead(parse_state& st)
{
    if (st.line_field == field::hex) {
        ran lines_taken = run_lines(st);
        if (lines_taken != ran::none)
            return lines_taken;
        return run_hex(st) ? ran::went_on : ran::none;
    }
    if (st.line_field == field::session)
        return skip_session_line(st) ? ran::went_on : ran::none;
    if (st.line_field == field::skipping && st.column >= repeat_column && *st.cursor != '\n')
        return skip_line(st) ? ran::went_on : ran::none;
    return ran::none;
}

// A checksum line after the listing: its digest, made as the bytes went
// out, or read back from the output.
bool output_agrees_with_checksum_after()
{
    if (digesting)
        return digest_agrees_with(checksum_after);
    int fd = open_to_read_back();
    if (fd < 0 || !start_digest(checksum_after)) {
        if (fd >= 0)
            close(fd);
        return true;
    }
    ssize_t got;
    while ((got = read(fd, in_buf, in_buf_size)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            digest_bytes(in_buf, static_cast<size_t>(got));
    close(fd);
    bool agrees = digest_agrees();
    return got < 0 || agrees;
}

// The end of the text, or of the listing's reading.
void finish_listing(parse_state& st)
{
    bool checking = !st.read_failed && !write_failed;
    if ((st.held > 0 || unrun.waiting) && st.block_address_due && !write_failed) {
        bool start_was_known = checks.start_known;
        check_address(st.block_address, rebuilt(st), st.block_address_line);
        resolve_by_address(st, st.block_address, start_was_known);
        st.block_address_due = false;
    }
    if (!write_failed)
        end_listing(st);
    uint64_t total = rebuilt(st);
    if (total > st.flushed && !write_failed) {
        long rest = static_cast<long>(total - st.flushed);
        if (digesting)
            digest_bytes(out_block, static_cast<size_t>(rest));
        write_all(out_handle, out_block, rest);
    }
    close_output(out_handle);
    // The end of the text, after the spaces of its last refills.
    if (!checking || write_failed)
        return;
    if (st.block_address_due)
        check_address(st.block_address, total, st.block_address_line);
    if (!listed_banner.present && st.session_after && checks.start_known && checks.start > 0)
        tell_start_not_in_text(st.first_line);
    check_count(total);
    if (total == 0 && st.listing_read)
        tell_nothing_rebuilt();
    if (checks.found_something)
        return;
    if (listed_banner.before.algorithms != 0 && digesting && !digest_agrees())
        tell_checksum_differs();
    else if (checksum_after.algorithms != 0 && !output_agrees_with_checksum_after())
        tell_checksum_differs();
}

}  // namespace

bool parse_text(long count, long ahead, bool text_ended, uint64_t first_line)
{
    parse_state st{};
    st.cursor = text_cursor;
    st.chars_left = count;
    st.chars_ahead = ahead;
    st.last_read = count;
    st.text_ended = text_ended;
    st.line_field = field::session;
    st.out = out_block;
    st.out_limit = block_end();
    st.line_number = first_line;
    st.stage = phase::before;
    start_session(out_name);
    stop_digest();
    next_step next = read_line_head(st, 0);
    while (next != next_step::end_text && !write_failed) {
        if (at_out_limit(st)) {
            if (st.held > 0 ? resolve_unconfirmed(st) == next_step::end_text : !write_block(st))
                break;  // the first failed write ends the work
            continue;
        }
        if (next == next_step::end_chunk || st.chars_left == 0) {
            // The end of a chunk: a fresh one, unless the text has ended.
            if (st.last_read <= 0 || read_fresh_chunk(st) <= 0)
                break;
        }
        // Two characters or fewer left: the refill keeps them and reads on.
        if (st.chars_left <= 2 && refill(st) == 0 && st.listing_read &&
            (st.stage == phase::listing || st.stage == phase::after))
            say(" ");
        ran taken = run_ahead(st);
        next = taken == ran::went_on    ? next_step::go_on
               : taken == ran::end_text ? next_step::end_text
                                        : take_step(st);
    }
    text_cursor = st.cursor;
    out_ptr = st.out;
    if (st.stage == phase::before) {
        // No listing line: a listing run's banner line, and session text
        // after it, is a listing that lost its lines, which its count tells.
        const banner_reading& b = pending_banner.reading;
        if (!pending_banner.present || !b.count_listed || b.count == 0 || !st.session_after ||
            st.read_failed)
            return false;
        begin_listing(st);
    }
    finish_listing(st);
    return true;
}
