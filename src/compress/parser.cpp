// The two listing parsers, built as one state machine with a layout switch.
// The text is read a step at a time; each step applies the first rule whose
// condition holds to the character at the cursor and the one after it.
//
// The parsers accept more than the writers produce, and stored listings rely
// on the details, so the rules stay exactly as they are. Decided here:
//   - a character that a data step cannot use (a letter past F, a tab, a
//     blank line) is consumed and ends the hex field of its line, so a note
//     inside a listing loses nothing after it;
//   - column and field_state are wide: they never wrap around;
//   - a repeat line whose addresses hold no digit adds nothing;
//   - the first failed write ends the work: nothing more is read, written
//     or printed;
//   - once a read has failed, the text ends there: no further read is made.
// Two loops run ahead of the steps where the rules allow it: pairs of digits
// and single spaces in the hex field, and everything up to the next line end
// once a line is being skipped past the columns where a pair still matters.
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "compress/compress.h"
#include "driver/io.h"

namespace {

constexpr int repeat_fields = 19;  // fill byte, 2 separators, 7 + "-" + 7 address characters
constexpr int repeat_look = 40;    // enough for addresses of up to 16 digits
constexpr int address_look = 20;   // line start, 16 address digits and 2 spaces
constexpr uint64_t wide_address = 0x10000000;  // addresses from here on have 8 digits or more

// The digit test: a code of 96 or more is folded down by 32, in place, so
// that "a".."f" read as "A".."F"; then "0".."F" are digits. A character
// tested twice is folded twice.
inline int digit_test(unsigned char* c)
{
    unsigned code = *c;
    if (code >= 96) {
        code -= 32;
        *c = static_cast<unsigned char>(code);
    }
    return code >= '0' && code <= 'F' ? hex_value[code] : -1;
}

// What one digit test makes of each code, for the loop that runs ahead:
// it consumes every character it tests, so the fold need not be stored.
constexpr auto digit_of = [] {
    std::array<signed char, 256> value{};
    for (int code = 0; code < 256; code++) {
        int folded = code >= 96 ? code - 32 : code;
        value[code] = folded >= '0' && folded <= 'F' ? hex_value[folded] : -1;
    }
    return value;
}();

// The byte that two characters make as one data step, or -1 when either
// is no digit, indexed by the two characters as they lie in memory.
constexpr auto pair_of = [] {
    std::array<int16_t, 65536> value{};
    value.fill(-1);
    for (int high = 0; high < 256; high++) {
        if (digit_of[high] < 0)
            continue;
        for (int low = 0; low < 256; low++)
            if (digit_of[low] >= 0)
                value[high | low << 8] = static_cast<int16_t>(digit_of[high] * 16 + digit_of[low]);
    }
    return value;
}();

static_assert(std::endian::native == std::endian::little, "pairs are read little-endian");

inline unsigned load_pair(const unsigned char* c)
{
    uint16_t pair;
    memcpy(&pair, c, 2);
    return pair;
}

inline bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An address that has grown past seven digits: 8 to 16 hexadecimal digits
// at p, within n characters, whose value is 10000000 or more. Returns the
// digit count, 0 when the text holds none.
int wide_digits(const unsigned char* p, long n, uint64_t& value)
{
    uint64_t v = 0;
    int digits = 0;
    for (int d; digits < n && (d = scan_digit(p[digits])) >= 0; digits++) {
        if (digits == 16)
            return 0;
        v = v * 16 + d;
    }
    if (digits < 8 || v < wide_address)
        return 0;
    value = v;
    return digits;
}

// A repeat line's address, as "%7lx" reads it from at most n characters at
// p: white space, then a sign and digits, seven characters at most. Returns
// false when no digit is found.
bool scan_address(const unsigned char* p, long n, int64_t& value)
{
    long i = 0;
    while (i < n && is_white(p[i]))
        i++;
    int width = 7;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        i++;
        width--;
    }
    int64_t v = 0;
    int digits = 0;
    for (int d; digits < width && i < n && (d = scan_digit(p[i])) >= 0; i++, digits++)
        v = v * 16 + d;
    value = negative ? -v : v;
    return digits > 0;
}

template <bool bare>
void parse_listing(long count)
{
    unsigned char* cursor = text_cursor;  // text_cursor, kept local while the loop runs
    long chars_left = count;              // characters from cursor to the end of the chunk
    long last_read = count;               // result of the latest read of the listing
    long ahead = 0;                       // characters read past the end of the chunk
    bool read_failed = false;             // a read has failed: the text ends there
    int64_t field_state = bare ? 0 : 2;   // 0 hex field, 1 line start, 2 and above skipping
    int64_t column = 0;                   // position on the current line
    unsigned byte_value = 0;              // byte being assembled; fill byte of a repeat line
    out_ptr = out_block;

    auto consume = [&](long n) {
        cursor += n;
        chars_left -= n;
    };
    // Where the chunks end decides how many spaces the end of the text
    // prints and what a failed block write drops, so the chunks are exactly
    // those of the steps. To see an address of more than seven digits whole,
    // characters may be read past the end of the chunk ("ahead"); they lie
    // in in_buf right after it, and the next read of the steps takes them
    // first, as if it had read them then.
    auto read_file = [&](unsigned char* at, long n) -> long {
        if (read_failed)
            return -1;
        long got = read_full(in_handle, at, n);
        if (got < 0) {
            read_failed = true;
            tell_read_failure(errno);
        }
        return got;
    };
    // Keeps the characters left, moves them to the front of in_buf and reads
    // more after them, up to a full chunk.
    auto read_more = [&]() -> long {
        memmove(in_buf, cursor, chars_left + ahead);
        cursor = in_buf;
        long delivered = ahead;
        chars_left += ahead;
        ahead = 0;
        long got = read_file(in_buf + chars_left, chunk_size - chars_left);
        if (got > 0) {
            chars_left += got;
            delivered += got;
        }
        last_read = delivered > 0 ? delivered : got;
        return last_read;
    };
    // A fresh chunk: the rest of this one is dropped.
    auto read_fresh = [&]() -> long {
        memmove(in_buf, cursor + chars_left, ahead);
        cursor = in_buf;
        chars_left = 0;
        return read_more();
    };
    auto read_ahead = [&]() {
        if (last_read <= 0 || read_failed)
            return;
        memmove(in_buf, cursor, chars_left + ahead);
        cursor = in_buf;
        long got = read_file(in_buf + chars_left + ahead, chunk_size - chars_left - ahead);
        if (got > 0)
            ahead += got;
    };
    // Consumes the n characters of a wide address, which may run past the
    // end of the chunk: the chunk then ends after them.
    auto consume_wide = [&](long n) {
        consume(n);
        if (chars_left < 0) {
            ahead += chars_left;
            chars_left = 0;
        }
    };
    auto write_block = [&]() -> bool {
        bool written = write_all(out_handle, out_block, chunk_size);
        out_ptr = out_block;
        return written;
    };

    enum { go_on, end_chunk, end_text };
    // The fields of a repeat line, once its pair of spaces has reached
    // column 9; the run is expanded into out_block.
    auto read_repeat = [&]() -> int {
        if (chars_left < repeat_fields) {
            long got = read_more();
            if (got <= 0) {
                if (bare && got == 0)
                    say(" ");
                return end_chunk;
            }
            // read_more has added what it read to chars_left.
            // cppcheck-suppress knownConditionTrueFalse
            if (chars_left < repeat_fields)
                return end_text;  // the listing ends inside the fields
        } else if (chars_left + ahead < repeat_look) {
            read_ahead();  // so that wide addresses are seen whole
        }
        int d = digit_test(cursor);
        if (d >= 0) {
            consume(1);
            byte_value = d;
        }
        d = digit_test(cursor);
        if (d >= 0) {
            consume(1);
            byte_value = (byte_value * 16 + d) & 0xff;
        }
        consume(2);

        // Wide addresses go up to 2 to the power 64, "%7lx" reads signed
        // ones: the run is their difference, wide enough for both.
        __int128 run_start = 0, run_end = 0;
        bool found;
        uint64_t wide;
        int64_t narrow;
        int digits = wide_digits(cursor, chars_left + ahead, wide);
        if (digits > 0) {
            found = true;
            run_start = wide;
            consume_wide(digits < chars_left + ahead ? digits + 1 : digits);
        } else {
            found = scan_address(cursor, chars_left, narrow);
            run_start = narrow;
            consume(chars_left < 8 ? chars_left : 8);
        }
        digits = wide_digits(cursor, chars_left + ahead, wide);
        if (digits > 0) {
            run_end = wide;
            consume_wide(digits);
        } else {
            found = scan_address(cursor, chars_left, narrow) && found;
            run_end = narrow;
            consume(chars_left < 7 ? chars_left : 7);
        }

        constexpr uint64_t most = UINT64_MAX - chunk_size;  // so that the sums below cannot wrap
        __int128 span = run_end - run_start;
        uint64_t fill = !found || span <= 0 ? 0 : span > most ? most : static_cast<uint64_t>(span);
        while ((out_ptr - out_block) + fill >= chunk_size) {
            long room = chunk_size - (out_ptr - out_block);
            memset(out_ptr, byte_value, room);
            fill -= room;
            out_ptr += room;
            if (!write_block())
                return end_text;  // the first failed write ends the work
        }
        if (fill > 0) {
            memset(out_ptr, byte_value, fill);
            out_ptr += fill;
        }
        field_state = 28;  // the rest of the line is skipped
        return go_on;
    };

    // Pairs of digits and single spaces of the hex field, as long as no
    // refill is due and the block has room. Each step moves the column by
    // the characters it consumes. Returns whether it moved.
    auto run_hex_field = [&]() -> bool {
        unsigned char* c = cursor;
        unsigned char* const text_end =
            cursor + chars_left;  // a step begins only with 3 or more left
        unsigned char* out = out_ptr;
        unsigned char* const block_end = out_block + chunk_size;
        // A group at a time while the text comes in groups: two pairs (the
        // group of layout 0), or four in the bare layouts, and the space
        // after them; the steps that the loop below would take.
        while (text_end - c > 4 && out + 1 < block_end) {
            int first = pair_of[load_pair(c)];
            int second = pair_of[load_pair(c + 2)];
            if ((first | second) < 0)
                break;
            out[0] = static_cast<unsigned char>(first);
            out[1] = static_cast<unsigned char>(second);
            int third, fourth;
            if (bare && text_end - c > 8 && out + 3 < block_end &&
                ((third = pair_of[load_pair(c + 4)]) | (fourth = pair_of[load_pair(c + 6)])) >= 0) {
                out[2] = static_cast<unsigned char>(third);
                out[3] = static_cast<unsigned char>(fourth);
                out += 4;
                c += 8;
            } else {
                out += 2;
                c += 4;
            }
            if (text_end - c > 2 && c[0] == ' ' && pair_of[load_pair(c + 1)] >= 0)
                c++;
        }
        while (text_end - c > 2 && out < block_end) {
            int high = digit_of[c[0]];
            int low = digit_of[c[1]];
            if ((high | low) >= 0) {
                *out++ = static_cast<unsigned char>(high * 16 + low);
                c += 2;
            } else if (c[0] == ' ' && c[1] != ' ' && c[1] != '*') {
                c++;
            } else {
                break;
            }
        }
        if (out != out_ptr)
            byte_value = out[-1];
        out_ptr = out;
        long moved = c - cursor;
        column += moved;
        consume(moved);
        return moved > 0;
    };

    // A line being skipped past column 8: no pair can reach column 9 or 10
    // any more, so nothing up to the next line end matters. Where that line
    // end is too close to the end of the chunk, the steps are taken one by
    // one, so that refills happen exactly where they are due.
    auto skip_line = [&]() -> bool {
        const void* found = memchr(cursor, '\n', chars_left);
        long n = found != nullptr ? static_cast<const unsigned char*>(found) - cursor : chars_left;
        if (chars_left - n >= 2) {
            consume(n);
            column += n;
            field_state += n;
            return n > 0;
        }
        unsigned char* start = cursor;
        while (chars_left > 2 && *cursor != '\n') {
            long step = cursor[0] == ' ' && (cursor[1] == ' ' || cursor[1] == '*') ? 2 : 1;
            consume(step);
            column += step;
            field_state += 1;
        }
        return cursor != start;
    };

    // After "\n " in layout 0: an address field of 7 characters and two
    // spaces, or one that has grown to 8 digits or more, opens the hex field.
    auto read_address_field = [&]() {
        if (chars_left + ahead < address_look)
            read_ahead();
        if (chars_left >= 10 && cursor[7] == ' ' && cursor[8] == ' ') {
            for (int i = 0; i < 7; i++)
                if (cursor[i] == ' ' || cursor[i] == '\n')
                    return;  // the steps decide
            consume(9);
            column = 10;
            field_state = 0;
            return;
        }
        uint64_t address;
        int digits = wide_digits(cursor, chars_left + ahead, address);
        if (digits > 0 && digits + 2 <= chars_left + ahead && cursor[digits] == ' ' &&
            cursor[digits + 1] == ' ') {
            consume_wide(digits + 2);
            column = 10;
            field_state = 0;
        }
    };

    for (;;) {
        if (chars_left <= 2) {
            long got = read_more();
            if (got == 0)
                say(" ");
        }

        bool fast = false;
        if (field_state == 0)
            fast = run_hex_field();
        else if (field_state >= 2 && column >= 9 && *cursor != '\n')
            fast = skip_line();

        if (!fast) {
            int c0 = cursor[0];
            int c1 = chars_left > 1 ? cursor[1] : -1;  // -1: no such character
            if (c0 == '\n' && c1 == ' ') {
                consume(2);
                field_state = 1;
                column = 1;
                if (!bare)
                    read_address_field();
            } else if (bare && c0 == '\n' && c1 >= '0' && c1 <= 'f') {
                consume(1);
                field_state = 0;
                column = 0;
            } else if (c0 == '\n' && chars_left == 1) {
                consume(1);
                field_state = 0;
                column = 0;
            } else if (c0 == ' ' && (c1 == ' ' || c1 == '*')) {
                consume(2);
                column += 2;
                int next = go_on;
                if (!bare) {
                    if (field_state == 0)
                        field_state = 2;
                    else if (column == 9)
                        next = read_repeat();
                    else if (column == 10)
                        field_state = 0;
                } else {
                    // Two spaces end the hex field at any column, so that a
                    // short last line's translation is not read as data.
                    if (column == 9)
                        next = read_repeat();
                    else if (column >= 16 || field_state == 0)
                        field_state = 2;
                }
                if (next == end_chunk)
                    goto end_of_chunk;
                if (next == end_text)
                    break;
            } else if (c0 == ' ' && field_state < 2) {
                consume(1);
                column += 1;
            } else if (field_state != 0) {
                consume(1);
                column += 1;
                field_state += 1;
            } else {  // the data step
                column += 2;
                bool used = false;
                int d = digit_test(cursor);
                if (d >= 0) {
                    consume(1);
                    byte_value = d;
                    used = true;
                }
                if (chars_left > 0) {
                    d = digit_test(cursor);
                    if (d >= 0) {
                        consume(1);
                        byte_value = (byte_value * 16 + d) & 0xff;
                        *out_ptr++ = static_cast<unsigned char>(byte_value);
                        used = true;
                    } else if (*cursor == '\r') {
                        consume(1);
                        if (!bare)
                            field_state = 2;
                        used = true;
                    }
                }
                if (!used) {
                    consume(1);
                    field_state = 2;
                }
            }
        }

        if (out_ptr == out_block + chunk_size && !write_block())
            break;  // the first failed write ends the work
        if (chars_left > 0)
            continue;
    end_of_chunk:
        if (last_read <= 0 || read_fresh() <= 0)
            break;
    }

    text_cursor = cursor;
    if (out_ptr > out_block)
        write_all(out_handle, out_block, out_ptr - out_block);
    close_output(out_handle);
}

}  // namespace

void parse_addressed_listing(long count) { parse_listing<false>(count); }

void parse_bare_listing(long count) { parse_listing<true>(count); }
