// The loops that run ahead of the parser's steps. Each takes at once the
// steps that the rules would take one by one from the cursor, and stops
// exactly where a step would refill (two characters or fewer left in the
// chunk) or the output block is full, leaving the cursor, the column, the
// field and the rebuilt bytes as the steps would. Each returns whether it
// took any step.
#pragma once

#include <array>
#include <cstring>

#include "compress/parser.h"
#include "compress/text.h"

// What one digit test makes of each code.
inline constexpr auto digit_of = hex_value;

// The byte that two characters make as one data step, or -1 when either
// is no digit, indexed by the two characters as they lie in memory.
inline constexpr auto pair_of = [] {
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

// The two characters at c as pair_of indexes them, on a machine of either
// byte order (a little-endian one loads them as one word).
inline unsigned load_pair(const unsigned char* c) { return c[0] | c[1] << 8; }

// Where a run of the hex field stopped: in the text, and in out_block.
struct hex_run {
    unsigned char* text;
    unsigned char* out;
};

// The pairs of digits and the single spaces of the hex field from c on,
// decoded into out: every data step and single-space step that the rules
// take while three or more characters lie before text_end and out is below
// block_end. Kept inline in the parser's loop: measured, the call alone
// cost compress of a -1 listing a fifth of its time.
template <bool bare_layout>
[[gnu::always_inline]] inline hex_run take_hex_run(unsigned char* c, const unsigned char* text_end,
                                                   unsigned char* out,
                                                   const unsigned char* block_end)
{
    // A group at a time while the text comes in groups: two pairs (the
    // group of the addressed layout) or four (the bare layout's), and the
    // space after them.
    while (text_end - c > 4 && out + 1 < block_end) {
        int first = pair_of[load_pair(c)];
        int second = pair_of[load_pair(c + 2)];
        if ((first | second) < 0)
            break;
        out[0] = static_cast<unsigned char>(first);
        out[1] = static_cast<unsigned char>(second);
        int third, fourth;
        if (bare_layout && text_end - c > 8 && out + 3 < block_end &&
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
    // Then a pair or a single space at a time.
    while (text_end - c > 2 && out < block_end) {
        int high = digit_of[c[0]];
        int low = digit_of[c[1]];
        if ((high | low) >= 0) {
            *out++ = static_cast<unsigned char>(high * 16 + low);
            c += 2;
        } else if (c[0] == ' ' && !is_pair(c[0], c[1])) {
            c++;
        } else {
            break;
        }
    }
    return {c, out};
}

// In the hex field: pairs of digits, and the single spaces between groups,
// into out_block up to out_end.
inline bool run_hex_field(parse_state& st, const unsigned char* out_end)
{
    hex_run run = st.bare
                      ? take_hex_run<true>(st.cursor, st.cursor + st.chars_left, st.out, out_end)
                      : take_hex_run<false>(st.cursor, st.cursor + st.chars_left, st.out, out_end);
    if (run.out != st.out)
        st.byte_value = run.out[-1];
    st.out = run.out;
    long moved = run.text - st.cursor;
    st.column += moved;
    consume(st, moved);
    return moved > 0;
}

// Skipping a line past repeat_column, where no pair can reach a column that
// matters and each step moves the column by the characters it consumes:
// everything up to the next line end.
inline bool skip_line(parse_state& st)
{
    if (st.steps_to_chunk_end)
        return false;
    // No refill falls before a line end that leaves two characters or more
    // after it: every step up to it begins with three or more left.
    const void* found = memchr(st.cursor, '\n', st.chars_left);
    long n =
        found != nullptr ? static_cast<const unsigned char*>(found) - st.cursor : st.chars_left;
    if (st.chars_left - n < 2) {
        // The line runs into the chunk's last characters, which the steps
        // take one by one. Up to them, they may take over at any character
        // but a space: one that is not the second of a pair begins a step,
        // and one that is, a "*", ends a pair where its skip would end.
        n = st.chars_left - 3;
        while (n > 0 && st.cursor[n] == ' ')
            n--;
        st.steps_to_chunk_end = true;
    }
    if (n <= 0)
        return false;
    st.column += n;
    consume(st, n);
    return true;
}

// A line of session text, passed over a character a step: everything up to
// its line end, or up to where a step would refill.
inline bool skip_session_line(parse_state& st)
{
    // The steps that begin with three or more characters left take no
    // refill: all but the last two of the chunk.
    long most = st.chars_left - 2;
    if (most <= 0)
        return false;
    const void* found = memchr(st.cursor, '\n', static_cast<size_t>(most));
    long n = found != nullptr ? static_cast<const unsigned char*>(found) - st.cursor : most;
    if (n <= 0)
        return false;
    consume(st, n);
    return true;
}
