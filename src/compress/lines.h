// Whole lines in the writers' shape, taken at once where the steps would
// take them one character at a time: data lines of every form, block-end
// lines, block address lines and repeat lines, with the checks the steps
// make of them (the addresses that are due, the translation column). The
// loop runs from the start of a hex field and stops at a hex field's start
// or a line end, before any refill or a full block, in the state the steps
// would leave there; anything it does not take whole, the steps take.
//
// The loop is the same for both sets of primitives: the AVX2 ones
// (lines_avx2.cpp) and the portable ones (lines_portable.cpp). A set of
// primitives is a type with
//   bytes_t                                      a line's bytes, as decode leaves them
//   template <const shape& s, int n> static bool decode(const unsigned char* field,
//       unsigned char* out, bytes_t& bytes);
//       the hex field of a line's first n bytes is exactly their digits (of
//       either case) and the shape's grouping spaces: its bytes, stored at
//       out (up to 32 bytes may be written there);
//   template <int n> static bool column_agrees(const bytes_t& bytes,
//       const unsigned char* column, const unsigned char* line_end);
//       the translation column shows the bytes as the steps check it;
//   template <int n> static bool column_whole(const bytes_t& bytes,
//       const unsigned char* column);
//       each of the n characters of the column is the one its byte shows,
//       a letter perhaps in the other case;
//   static unsigned char* find_line_end(unsigned char* p);
//       the first line end among the 64 characters at p, or nullptr;
//   static uint64_t digits_word(uint32_t value);
//       the eight lowercase digits of value, in memory order, as one word.
#pragma once

#include <bit>
#include <cstring>

#include "compress/addresses.h"
#include "compress/checks.h"
#include "compress/parser.h"
#include "compress/session.h"

namespace lines {

// The hex field of a data line: its bytes, the digits of a group between
// grouping spaces (all of them where there are none), and whether the line
// has an address field before it.
struct shape {
    bool bare;
    int bytes;
    int group;
};
inline constexpr shape addressed16{false, 16, 4};
inline constexpr shape addressed24{false, 24, 4};
inline constexpr shape addressed32{false, 32, 4};
inline constexpr shape bare24{true, 24, 8};
inline constexpr shape bare32{true, 32, 64};

// Characters of the hex field of a line's first n bytes: their digits and
// the grouping spaces between them.
constexpr int field_length(const shape& s, int n) { return 2 * n + (2 * n - 1) / s.group; }

// Where in the field digit d stands.
constexpr int digit_at(const shape& s, int d) { return d + d / s.group; }

static_assert(field_length(addressed16, 16) == 39 && field_length(bare24, 24) == 53 &&
              field_length(bare24, 8) == 17 && field_length(bare32, 32) == 64 &&
              field_length(addressed32, 32) == 79);

// The shape of the hex field at f, as its first line tells: in the bare
// layout 24 bytes a line when a space follows its first eight digits, else
// 32; with addresses, 16, 24 or 32 (as -1, -21 and -31 write them) by where
// the field ends, at a line end or the pair before a column. Its loads
// reach past f into the text read or in_buf's slack.
inline const shape& shape_at(const unsigned char* f, bool bare)
{
    if (bare)
        return f[8] == ' ' ? bare24 : bare32;
    auto ends_at = [f](int n) {
        return f[n] == '\n' || f[n] == '\r' || (f[n] == ' ' && f[n + 1] == ' ');
    };
    if (ends_at(field_length(addressed16, 16)))
        return addressed16;
    if (ends_at(field_length(addressed24, 24)))
        return addressed24;
    return ends_at(field_length(addressed32, 32)) ? addressed32 : addressed16;
}

// Where the loop stops, and how the steps would leave the line there.
struct line_run {
    unsigned char* text;
    unsigned char* out;
    int64_t column;
    field line_field;
    bool translation_seen;
    uint64_t line_began;
    unsigned byte_value;
    uint64_t run_length;   // a repeat line's run of byte_value, for the parser to expand
    uint64_t line_number;  // the text's line the loop stopped on
};

// The steps would refill at a step that begins with two characters or
// fewer left in the chunk: the loop takes the steps up to p when p leaves
// three or more.
inline bool before_refill(const unsigned char* p, const unsigned char* text_end)
{
    return text_end - p >= 3;
}

// The eight lowercase digits of value, as the characters lie in memory,
// in one word, to compare with eight characters of the text: the portable
// way.
inline uint64_t portable_digits_word(uint32_t value)
{
    uint64_t x = value;
    // One nibble a byte, the highest first in memory order on a
    // little-endian machine once swapped.
    x = ((x & 0xffff0000ull) << 16) | (x & 0xffffull);
    x = ((x & 0x0000ff000000ff00ull) << 8) | (x & 0x000000ff000000ffull);
    x = ((x & 0x00f000f000f000f0ull) << 4) | (x & 0x000f000f000f000full);
    uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64(x);
    else
        return x;
}

inline uint64_t word_at(const unsigned char* p)
{
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

// The bytes of a word from memory byte j on.
constexpr uint64_t bytes_from(int j)
{
    if constexpr (std::endian::native == std::endian::little)
        return ~uint64_t{0} << (8 * j);
    else
        return ~uint64_t{0} >> (8 * j);
}

// The two digits of each byte value in memory bytes 6 and 7 of a word,
// where the last two digits of a seven-digit address field stand.
struct last_two_digits {
    uint64_t word[256];
    constexpr last_two_digits() : word()
    {
        for (int b = 0; b < 256; b++) {
            unsigned char chars[8] = {};
            chars[6] = static_cast<unsigned char>(hex_digits[b >> 4]);
            chars[7] = static_cast<unsigned char>(hex_digits[b & 15]);
            word[b] = std::bit_cast<uint64_t>(chars);
        }
    }
};
inline constexpr last_two_digits last_two;

// Digits of an address as the writers print it: at least min_digits, more
// once it needs them.
inline int address_digits(uint64_t address, int min_digits = 7)
{
    int digits = min_digits;
    while (digits < 16 && (address >> (4 * digits)) != 0)
        digits++;
    return digits;
}

// The eight characters shown are the digits expected (as digits_word gives
// them, in lower case), letters of either case: a character may differ from
// its expected one in the case bit only where that one is a letter, so that
// no control character passes for a digit ("\x10" for "0").
inline bool same_digits(uint64_t shown, uint64_t expected)
{
    uint64_t letters = (expected & 0x4040404040404040ull) >> 1;
    return ((shown ^ expected) & ~letters) == 0;
}

// The digits characters at p show address, with leading zeros, letters of
// either case. Below eight digits one comparison: the characters before p
// are loaded, and masked off.
template <typename P>
inline bool shows_address(const unsigned char* p, uint64_t address, int digits)
{
    if (digits <= 8 && address >> (4 * digits) == 0) {
        uint64_t keep = bytes_from(8 - digits);
        return same_digits(word_at(p - (8 - digits)) & keep,
                           P::digits_word(static_cast<uint32_t>(address)) & keep);
    }
    for (int i = digits - 1; i >= 0; i--, address >>= 4)
        if (hex_value[p[i]] != static_cast<int>(address & 15))
            return false;
    return address == 0;
}

// What the loop knows of the parse when it starts.
struct line_start {
    const unsigned char* text_end;  // the chunk's end
    uint64_t flushed;               // bytes rebuilt before out_block, a held run's included
    bool checking;                  // no read or write has failed: addresses are checked
    bool translation_seen;
    uint64_t line_began;
    unsigned byte_value;
    unsigned char* out_limit;  // the rebuilt bytes end before it
    bool holding;              // a run waits for the next address, which the steps read
    uint64_t line_number;
};

// Where a line taken ended: its line end, and how the steps would stand
// there.
struct line_stop {
    unsigned char* at;
    field line_field;
    int64_t column;
};

template <typename P, const shape& s>
class line_loop {
public:
    line_loop(unsigned char* field_start, unsigned char* out, const line_start& from)
        : first{field_start,
                out,
                s.bare ? 0 : hex_column,
                field::hex,
                from.translation_seen,
                from.line_began,
                from.byte_value,
                0,
                from.line_number},
          end(from.text_end),
          flushed(from.flushed),
          block_end(from.out_limit),
          holding(from.holding),
          // After a finding no address is compared, so none can disagree.
          addresses_free(!from.checking || checks.found_something),
          comparing(!addresses_free && checks.start_known),
          origin(checks.start + from.flushed)
    {
    }

    // The run is a local of its own, which the compiler keeps in
    // registers: as a member, every byte stored into out_block could
    // change it, as far as the compiler knows. The line field and column
    // are set where the loop stops: at a hex field's start they are those
    // it started with.
    //
    // The loop ends at a line end or at a hex field it began with. A line
    // that it began past a line end but does not take is left from that
    // line end on, where the steps tell by its head what it is.
    line_run take() const
    {
        line_run run = first;
        line_stop stop;
        bool entered = false;  // run.text is a field the loop went on to past stop.at
        for (;;) {
            if (take_common_lines(run, stop))
                entered = true;
            line_stop next;
            if (!take_line(run, next)) {
                // A line of the addressed layout that the loop went on to is
                // a listing line by the address it checked; a bare one, by
                // its head, as the steps tell it.
                if (entered && s.bare && !common_bare_data_line(run.text, end - run.text) &&
                    !read_as_bare_data_line(run.text, end - run.text)) {
                    run.line_number--;  // the steps pass that line end again
                    back_to_line_end(run, stop);
                }
                break;
            }
            stop = next;
            // The next line of the same shape, at once; any other line goes
            // the longer way, out of the loop's own code.
            if (!next_data_line(run, stop) && !next_line(run, stop)) {
                back_to_line_end(run, stop);
                break;
            }
            entered = true;
        }
        if (run.run_length == 0 && run.out != first.out)
            run.byte_value = run.out[-1];
        line_run result;  // not run itself, which would then live in the caller's memory
        result = run;
        return result;
    }

private:
    const line_run first;
    const unsigned char* const end;
    const uint64_t flushed;
    unsigned char* const block_end;
    const bool holding;
    const bool addresses_free;
    const bool comparing;   // addresses are compared with the ones due
    const uint64_t origin;  // the address of out_block's first byte

    static void back_to_line_end(line_run& run, const line_stop& stop)
    {
        run.text = stop.at;
        run.line_field = stop.line_field;
        run.column = stop.column;
    }

    uint64_t rebuilt(const line_run& run) const { return flushed + (run.out - out_block); }

    // Where the bytes rebuilt so far put the next address, when the loop
    // can tell: the first address has been read.
    bool due_known() const { return checks.start_known; }
    uint64_t due(const line_run& run) const { return origin + (run.out - out_block); }

    // The line from the hex field at run.text: a data line, or in the
    // layout of 24 bytes without addresses the block-end line that a block
    // boundary cuts.
    bool take_line(line_run& run, line_stop& stop) const
    {
        if constexpr (s.bare && s.bytes == 24) {
            uint64_t to_boundary = block_size - (checks.start + rebuilt(run)) % block_size;
            if (holding && checks.start_known && to_boundary <= 16)
                return false;  // its block address tells where the held run ends
            if (checks.start_known && to_boundary == 8)
                return take_block_end_line<8>(run, stop);
            if (checks.start_known && to_boundary == 16)
                return take_block_end_line<16>(run, stop);
        }
        return take_data_line(run, stop);
    }

    // The bytes of a hex field of n bytes, decoded into out_block.
    template <int n>
    bool decode(const line_run& run, typename P::bytes_t& bytes) const
    {
        return block_end - run.out >= n && end - run.text >= field_length(s, n) + 3 &&
               P::template decode<s, n>(run.text, run.out, bytes);
    }

    // The line's n bytes are taken, its text up to line_end, where the
    // steps would stand in line_field at column.
    bool commit(line_run& run, line_stop& stop, int n, unsigned char* line_end, field line_field,
                int64_t column) const
    {
        if (!before_refill(line_end, end))
            return false;
        run.out += n;
        stop = {line_end, line_field, column};
        return true;
    }

    bool take_data_line(line_run& run, line_stop& stop) const
    {
        typename P::bytes_t bytes;
        if (!decode<s.bytes>(run, bytes))
            return false;
        unsigned char* e = run.text + field_length(s, s.bytes);  // the field's end
        constexpr int64_t column = (s.bare ? 0 : hex_column) + field_length(s, s.bytes);
        if (e[0] == '\n')  // untranslated: the hex field runs to the line end
            return commit(run, stop, s.bytes, e, field::hex, column);
        if (e[0] == '\r' && e[1] == '\n')  // and captured: a data step takes the CR
            return commit(run, stop, s.bytes, e + 1, s.bare ? field::hex : field::skipping,
                          column + 2);
        // Translated: the pair ends the hex field. In the bare layout a
        // column that may be a trailer is left to the steps: one that is
        // followed by four spaces, or, while no line has shown a
        // translation, one that begins with a space or is a block address
        // line whose line end was lost.
        unsigned char* t = e + 2;
        if (e[0] != ' ' || e[1] != ' ' ||
            (s.bare && ((!run.translation_seen && (t[0] == ' ' || joined_block_address(t))) ||
                        t[0] == '\r' || t[0] == '\n' || memcmp(t + s.bytes, "    ", 4) == 0)))
            return false;
        unsigned char* line_end = P::find_line_end(t);
        if (line_end == nullptr || !column_agrees<s.bytes>(bytes, t, line_end))
            return false;
        // A column that shows no character (its line ends after the two
        // spaces) shows no translation, as the steps read it.
        run.translation_seen = run.translation_seen || (t[0] != '\n' && t[0] != '\r');
        return commit(run, stop, s.bytes, line_end, field::skipping, column + 2 + (line_end - t));
    }

    // After a finding, or a failed read or write, no column is checked.
    template <int n>
    bool column_agrees(const typename P::bytes_t& bytes, const unsigned char* t,
                       const unsigned char* line_end) const
    {
        return addresses_free || P::template column_agrees<n>(bytes, t, line_end);
    }

    // A block-end line of n bytes (8 or 16) of the layout of 24: the
    // field, its grouping space, and one space and the block address
    // (untranslated), or one space, the column, four spaces and the block
    // address (translated), checked where the steps check it.
    template <int n>
    // cppcheck-suppress unusedPrivateFunction
    [[gnu::noinline]] bool take_block_end_line(line_run& run, line_stop& stop) const
    {
        typename P::bytes_t bytes;
        if (!decode<n>(run, bytes))
            return false;
        unsigned char* e = run.text + field_length(s, n);
        unsigned char* t = e + 2;  // after the pair: the grouping space and one more
        constexpr int64_t column = field_length(s, n) + 2;
        if (e[0] != ' ' || e[1] != ' ')
            return false;
        uint64_t boundary = checks.start + rebuilt(run) + n;
        bool untranslated = t[0] == ' ' && !run.translation_seen;
        if (!untranslated && (t[0] == ' ' || t[0] == '\r' || t[0] == '\n' ||
                              memcmp(t + n, "    ", 4) != 0 || memchr(t, '\n', n) != nullptr))
            return false;
        unsigned char* address = untranslated ? t + 1 : t + n + 4;
        int digits = block_digits_ending_line(address, boundary);
        if (digits == 0)
            return false;
        unsigned char* line_end = address + digits;
        if (*line_end == '\r')
            line_end++;
        // A translated line's column; a line whose trailer is read shows no
        // translation for the lines after it.
        if (!untranslated && !column_agrees<n>(bytes, t, line_end))
            return false;
        return commit(run, stop, n, line_end, field::skipping, column + (line_end - t));
    }

    // A block address at p that ends its line (after an optional carriage
    // return), of nine digits or more, that agrees with address: its digits,
    // or 0.
    int block_digits_ending_line(const unsigned char* p, uint64_t address) const
    {
        int digits = addresses_free ? 9 : address_digits(address, 9);
        const unsigned char* after = p + digits;
        if (after[0] != '\n' && !(after[0] == '\r' && after[1] == '\n'))
            return 0;
        if (addresses_free) {
            uint64_t value;
            return block_digits(p, digits, value) == digits ? digits : 0;
        }
        if (!due_known())
            return 0;
        if (digits == 9 && address >> 32 == 0)  // "0" and eight digits
            return p[0] == '0' && shows_address<P>(p + 1, address, 8) ? digits : 0;
        return shows_address<P>(p, address, digits) ? digits : 0;
    }

    // The lines of a listing as the writers make them, at once, in a loop
    // of their own: data lines of the shape whose column, if any, is whole,
    // each followed by the next line's start (the due address field, or
    // the digits of a bare line), and in the bare layout of 32 the block
    // address lines between them. It stops at the start of a hex field,
    // where the other lines are taken. True when it went on past a line
    // end, which stop then holds.
    bool take_common_lines(line_run& run, line_stop& stop) const
    {
        // Every line it takes has the form of the first: a translation
        // column, or none.
        const unsigned char* e = run.text + field_length(s, s.bytes);
        return end - e > 2 && two_spaces(e) ? take_common_lines<true>(run, stop)
                                            : take_common_lines<false>(run, stop);
    }

    template <bool translated>
    bool take_common_lines(line_run& run, line_stop& stop) const
    {
        constexpr int n = s.bytes;
        constexpr int field = field_length(s, n);
        // The longest line that this loop takes: an address field, the hex
        // field, the pair, the column, a carriage return and a line end, and
        // the next line's start with a block address line before it.
        constexpr long longest = field + 2 + n + 2 + 11 + 13;
        if (s.bare ? false : !comparing)
            return false;
        unsigned char* f = run.text;
        unsigned char* out = run.out;
        const unsigned char* const f_limit = end - longest;
        uint64_t block_lines = 0;  // block address lines passed
        unsigned char* const out_limit = block_end - n;
        uint64_t due_here = origin + (out - out_block);
        // The next address field but its last two digits, which change once
        // every 256 bytes.
        uint64_t head = 0;
        if (!s.bare) {
            if (due_here + n >= wide_address)
                return false;
            head = address_head(due_here + n);
        }
        while (f < f_limit && out <= out_limit) {
            if (s.bare && s.bytes == 24 && comparing &&
                block_size - due_here % block_size < static_cast<uint64_t>(n))
                break;  // a block-end line
            typename P::bytes_t bytes;
            if (!P::template decode<s, n>(f, out, bytes))
                break;
            unsigned char* e = f + field;
            unsigned char* line_end;
            if constexpr (translated) {
                // A column of n characters, each the one its byte shows, so
                // that no line end stands among them.
                unsigned char* t = e + 2;
                if (!two_spaces(e) ||
                    (s.bare && !run.translation_seen && (t[0] == ' ' || joined_block_address(t))))
                    break;
                line_end = t + n;
                line_end += *line_end == '\r';
                if (*line_end != '\n' || !P::template column_whole<n>(bytes, t))
                    break;
            } else if (e[0] == '\n') {
                line_end = e;
            } else if (e[0] == '\r' && e[1] == '\n') {
                line_end = e + 1;
            } else {
                break;
            }
            uint64_t due_next = due_here + n;
            unsigned char* next;
            const unsigned char* const data_end = line_end;
            if (s.bare) {
                if (s.bytes == 32 && comparing && due_next % block_size == 0) {
                    // "\n  ", "0" and the eight digits that are due, unless
                    // they tell where a held run ends, which the steps read.
                    if (holding || due_next >> 32 != 0 || !two_spaces(line_end + 1) ||
                        line_end[3] != '0' || line_end[12] != '\n' ||
                        !same_digits(word_at(line_end + 4),
                                     P::digits_word(static_cast<uint32_t>(due_next))))
                        break;
                    line_end += 12;
                }
                if (line_end[1] < '0' || line_end[1] > 'f')
                    break;
                next = line_end + 1;
            } else {
                if ((due_next & 0xff) < static_cast<uint64_t>(n)) {
                    if (due_next >= wide_address)
                        break;
                    head = address_head(due_next);
                }
                uint64_t expected = head | last_two.word[due_next & 0xff];
                if (!two_spaces(line_end + 9) || !same_digits(word_at(line_end + 1), expected))
                    break;
                next = line_end + 11;
            }
            out += n;
            block_lines += line_end != data_end;  // a block address line passed
            f = next;
            due_here = due_next;
        }
        if (f == run.text)
            return false;
        stop = {f - (s.bare ? 1 : 11), field::skipping, 0};
        // A line a data line, and the block address lines between them.
        run.text = f;
        run.line_number += static_cast<uint64_t>(out - run.out) / n + block_lines;
        run.out = out;
        run.translation_seen = run.translation_seen || translated;
        run.line_began = rebuilt(run);
        return true;
    }

    // The space and the digits of a seven-digit address field, but the last
    // two, as they lie in memory.
    static uint64_t address_head(uint64_t address)
    {
        constexpr uint64_t space_first = ~bytes_from(1);  // memory byte 0
        constexpr uint64_t last_two_places = ~bytes_from(6);
        return (P::digits_word(static_cast<uint32_t>(address)) & ~space_first & last_two_places) |
               (0x2020202020202020ull & space_first);
    }

    // The column at t may be a block address line joined to the line: the
    // steps read it as one (so may a line near the chunk's end).
    bool joined_block_address(const unsigned char* t) const
    {
        uint64_t address;
        return end - t < 20 || ::joined_block_address(t, end - t, address);
    }

    static bool two_spaces(const unsigned char* p)
    {
        uint16_t pair;
        memcpy(&pair, p, 2);
        return pair == 0x2020;
    }

    // From the line end where stop stands, the common case: a data line
    // of the bare layout, or the address field that is due.
    bool next_data_line(line_run& run, const line_stop& stop) const
    {
        unsigned char* c = stop.at;
        if (s.bare) {
            if (c[1] < '0' || c[1] > 'f' || !before_refill(c, end))
                return false;
            run.text = c + 1;
            run.line_began = rebuilt(run);
            run.line_number++;
            return true;
        }
        if (!comparing || due(run) >= wide_address)
            return false;
        // Seven digits, the case of every listing below 256 MiB: the space
        // and the digits are one word, compared with the due address's
        // digits in either case.
        constexpr uint64_t space_first = ~bytes_from(1);  // memory byte 0
        uint64_t expected = (P::digits_word(static_cast<uint32_t>(due(run))) & ~space_first) |
                            (0x2020202020202020ull & space_first);
        if (c[9] != ' ' || c[10] != ' ' || !before_refill(c + 9, end) ||
            !same_digits(word_at(c + 1), expected))
            return false;
        run.text = c + 11;
        run.line_began = rebuilt(run);
        run.line_number++;
        return true;
    }

    // From the line end where stop stands: the next line's hex field,
    // perhaps after block address lines and repeat lines.
    [[gnu::noinline]] bool next_line(line_run& run, line_stop& stop) const
    {
        for (;;) {
            unsigned char* c = stop.at;  // a line end
            if (c[1] == ' ' && c[2] == ' ' && c[3] == ' ') {
                if (!take_repeat_line(run, stop))
                    return false;
                continue;
            }
            if (s.bare) {
                if (c[1] == ' ' && c[2] == ' ') {
                    if (!take_block_address_line(run, stop))
                        return false;
                    continue;
                }
                // A line end and a digit: the bare line start.
                if (c[1] < '0' || c[1] > 'f' || !before_refill(c, end))
                    return false;
                run.text = c + 1;
                run.line_began = rebuilt(run);
                run.line_number++;
                return true;
            }
            return take_address_field(run, stop.at);
        }
    }

    // "\n ", the address that is due and two spaces: the hex field opens.
    bool take_address_field(line_run& run, unsigned char* c) const
    {
        if (!addresses_free && !due_known())
            return false;
        int digits = addresses_free ? 7 : address_digits(due(run));
        unsigned char* after = c + 2 + digits;
        if (c[1] != ' ' || after[0] != ' ' || after[1] != ' ' || !before_refill(after, end))
            return false;
        if (addresses_free) {  // the steps take any seven digits here
            for (int i = 0; i < 7; i++)
                if (!is_digit(c[2 + i]))
                    return false;
        } else if (!shows_address<P>(c + 2, due(run), digits)) {
            return false;
        }
        run.text = after + 2;
        run.line_began = rebuilt(run);
        run.line_number++;
        return true;
    }

    // "\n  " and the block address that is due, ending its line.
    bool take_block_address_line(line_run& run, line_stop& stop) const
    {
        unsigned char* c = stop.at;
        if (holding || (!addresses_free && !due_known()))
            return false;  // the steps read a block address that tells where a held run ends
        int digits = block_digits_ending_line(c + 3, due(run));
        unsigned char* line_end = c + 3 + digits;
        if (digits == 0)
            return false;
        if (*line_end == '\r')
            line_end++;
        if (!before_refill(line_end, end))
            return false;
        run.line_began = rebuilt(run);
        run.line_number++;
        stop = {line_end, field::skipping, 2 + (line_end - (c + 3))};
        return true;
    }

    // "\n      *  ", the fill byte, two spaces, the start address that is
    // due, "-" and the end address, ending its line, and then the address
    // field of the line after it, which confirms where the run ends. A run
    // that fills no block is written here; a longer one is left to the
    // parser. In the bare layout the address that confirms a run comes
    // lines later, and the steps hold the run until they read it.
    bool take_repeat_line(line_run& run, line_stop& stop) const
    {
        static constexpr char head[] = "\n      *  ";
        unsigned char* c = stop.at;
        if (s.bare || addresses_free || !due_known() || memcmp(c, head, 10) != 0)
            return false;
        int fill_high = digit_value(c[10]);
        int fill_low = digit_value(c[11]);
        if (fill_high < 0 || fill_low < 0 || c[12] != ' ' || c[13] != ' ')
            return false;
        // The addresses: of seven digits, or grown as the writers print
        // them; the start is the one due.
        uint64_t start = due(run);
        int start_digits = address_digits(start);
        unsigned char* p = c + 14;
        uint64_t read_start;
        if (!exact_digits(p, start_digits, read_start) || read_start != start)
            return false;
        p += start_digits;
        if (*p != '-')
            return false;
        p++;
        uint64_t stop_address;
        int stop_digits = 0;
        while (stop_digits < 17 && digit_value(p[stop_digits]) >= 0)
            stop_digits++;
        // As the steps read it: seven digits, or a grown address of 8 to 16
        // digits from 10000000 on.
        if (stop_digits < 7 || stop_digits > 16 || !exact_digits(p, stop_digits, stop_address) ||
            (stop_digits > 7 && stop_address < wide_address) ||
            (start_digits > 7 && read_start < wide_address))
            return false;
        p += stop_digits;
        unsigned char* line_end = *p == '\r' ? p + 1 : p;
        if (*line_end != '\n' || !before_refill(line_end, end) || stop_address <= read_start)
            return false;
        // The next line's address field is the end address.
        int next_digits = address_digits(stop_address);
        unsigned char* after = line_end + 2 + next_digits;
        if (end - after < 3 || line_end[1] != ' ' || after[0] != ' ' || after[1] != ' ' ||
            !shows_address<P>(line_end + 2, stop_address, next_digits))
            return false;
        uint64_t length = stop_address - read_start;
        uint64_t so_far = rebuilt(run);
        if (checks.count_expected &&
            (so_far > checks.count_listed || length > checks.count_listed - so_far))
            return false;  // the steps expand nothing and the count tells
        run.byte_value = static_cast<unsigned>(fill_high * 16 + fill_low);
        run.line_began = so_far;
        run.line_number++;
        long room = (block_end - run.out) - line_room;  // left for the next line after the run
        if (room <= 0 || length >= static_cast<uint64_t>(room)) {
            // The parser writes the run's blocks; the steps go on at the
            // line end, or at the carriage return before it.
            run.run_length = length;
            stop = {p, field::skipping, repeat_column};
            return false;
        }
        memset(run.out, static_cast<int>(run.byte_value), length);
        run.out += length;
        stop = {line_end, field::skipping, repeat_column + (line_end - p)};
        return true;
    }

    // Exactly digits hexadecimal digits at p, of either case.
    static bool exact_digits(const unsigned char* p, int digits, uint64_t& value)
    {
        uint64_t v = 0;
        for (int i = 0; i < digits; i++) {
            int d = digit_value(p[i]);
            if (d < 0)
                return false;
            v = v * 16 + static_cast<uint64_t>(d);
        }
        value = v;
        return true;
    }

    static constexpr int block_size = 512;
    static constexpr long line_room = 64;  // room in the block for the next line, kept after a run
};

// Take<s>::run(c, out, from) for the shape s of the field at c: each loop
// is made once a shape, from this one list of the shapes.
template <template <const shape&> class Take>
line_run take_shaped(unsigned char* c, unsigned char* out, bool bare, const line_start& from)
{
    const shape& s = shape_at(c, bare);
    if (&s == &addressed16)
        return Take<addressed16>::run(c, out, from);
    if (&s == &addressed24)
        return Take<addressed24>::run(c, out, from);
    if (&s == &addressed32)
        return Take<addressed32>::run(c, out, from);
    if (&s == &bare24)
        return Take<bare24>::run(c, out, from);
    return Take<bare32>::run(c, out, from);
}

}  // namespace lines

// The loop from the hex field at c, of the bare layout or not, with the
// AVX2 primitives (on x86-64 processors that have them) or the portable
// ones.
lines::line_run take_lines_avx2(unsigned char* c, unsigned char* out, bool bare,
                                const lines::line_start& from);
lines::line_run take_lines_portable(unsigned char* c, unsigned char* out, bool bare,
                                    const lines::line_start& from);
