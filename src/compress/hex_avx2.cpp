// Whole data lines decoded with AVX2 where they have the writers' shape: a
// hex field of 16 bytes in groups of two (the addressed layout), of 24 in
// groups of four or of 32 without spaces (the bare layouts), in digits of
// either case; then a translation column or none, the line end and the next
// line's start. Any other text is left to the steps and the portable loops.
//
// A hex field is taken in windows of 32 characters. Each character is
// classed (digit, space, other) by two table lookups on its halves, and the
// window must hold digits and spaces exactly where the shape has them. Its
// digits' values are then shifted by one character against themselves, so
// that each pair's byte forms where its first digit stands, and a shuffle
// gathers those bytes from each half of the window.
#include "compress/addresses.h"
#include "compress/checks.h"
#include "compress/fast_loops.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// Classes of a character, as bits.
constexpr char decimal = 1;  // "0".."9"
constexpr char letter = 2;   // "A".."F", "a".."f"
constexpr char space = 4;

// One window of a shape: where in the field it begins, the classes it
// wants at each of its 32 positions (0 where the field has ended), and per
// half the positions that begin pairs.
struct window {
    int at;
    char wanted[32];
    char pick[2][16];  // positions within the half, then -1
    int count[2];      // bytes each half gives
};

struct shape {
    int length;  // characters of the field
    int bytes;
    window w[2];
};

// A hex field of length characters in groups of group_digits digits and a
// space, taken in windows at 0 and at second_window.
constexpr shape make_shape(int length, int group_digits, int second_window)
{
    shape s{};
    s.length = length;
    int group_chars = group_digits + 1;
    bool taken[64] = {};
    for (int k = 0; k < 2; k++) {
        window& w = s.w[k];
        w.at = k == 0 ? 0 : second_window;
        for (int half = 0; half < 2; half++)
            for (int i = 0; i < 16; i++)
                w.pick[half][i] = -1;
        for (int i = 0; i < 32 && w.at + i < length; i++) {
            int in_group = (w.at + i) % group_chars;
            bool digit = in_group < group_digits;
            w.wanted[i] = digit ? decimal | letter : space;
            // A pair begins at an even digit of its group; a window's last
            // position has no partner in it.
            if (digit && in_group % 2 == 0 && i < 31 && !taken[w.at + i]) {
                taken[w.at + i] = true;
                w.pick[i / 16][w.count[i / 16]++] = static_cast<char>(i % 16);
                s.bytes++;
            }
        }
    }
    return s;
}

constexpr shape addressed16 = make_shape(39, 4, 7);
constexpr shape bare24 = make_shape(53, 8, 21);
constexpr shape bare32 = make_shape(64, 64, 32);
static_assert(addressed16.bytes == 16 && bare24.bytes == 24 && bare32.bytes == 32);

using v256 = __m256i;

__attribute__((target("avx2"))) inline v256 load(const void* p)
{
    return _mm256_loadu_si256(static_cast<const v256*>(p));
}

// The classes of each character: a bit of the table for its high half and
// of the table for its low half.
__attribute__((target("avx2"))) inline v256 classes(v256 text)
{
    const v256 by_high =
        _mm256_setr_epi8(0, 0, space, decimal, letter, 0, letter, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         space, decimal, letter, 0, letter, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    constexpr char l = decimal | letter;
    const v256 by_low = _mm256_setr_epi8(decimal | space, l, l, l, l, l, l, decimal, decimal,
                                         decimal, 0, 0, 0, 0, 0, 0, decimal | space, l, l, l, l, l,
                                         l, decimal, decimal, decimal, 0, 0, 0, 0, 0, 0);
    const v256 low_half = _mm256_set1_epi8(0x0f);
    v256 high = _mm256_and_si256(_mm256_srli_epi16(text, 4), low_half);
    return _mm256_and_si256(_mm256_shuffle_epi8(by_high, high),
                            _mm256_shuffle_epi8(by_low, _mm256_and_si256(text, low_half)));
}

// Every position of the window holds a character of a class it wants.
__attribute__((target("avx2"))) inline bool as_wanted(v256 text, const window& w)
{
    v256 wanted = load(w.wanted);
    // Where nothing is wanted, any character does.
    v256 free = _mm256_cmpeq_epi8(wanted, _mm256_setzero_si256());
    v256 ok = _mm256_or_si256(_mm256_and_si256(classes(text), wanted), free);
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(ok, _mm256_setzero_si256())) == 0;
}

// Each pair's byte, where its first digit stands.
__attribute__((target("avx2"))) inline v256 pair_bytes(v256 text)
{
    // "0".."9" give their low half; letters their low half plus 9.
    v256 low_half = _mm256_and_si256(text, _mm256_set1_epi8(0x0f));
    v256 letters = _mm256_and_si256(_mm256_srli_epi16(text, 6), _mm256_set1_epi8(1));
    v256 value = _mm256_add_epi8(low_half, _mm256_add_epi8(letters, _mm256_slli_epi16(letters, 3)));
    // The value of the character after each one (none after the last).
    v256 next = _mm256_alignr_epi8(_mm256_permute2x128_si256(value, value, 0x81), value, 1);
    return _mm256_or_si256(_mm256_slli_epi16(value, 4), next);
}

template <const shape& s>
__attribute__((target("avx2"))) inline bool matches(const unsigned char* c)
{
    return as_wanted(load(c + s.w[0].at), s.w[0]) && as_wanted(load(c + s.w[1].at), s.w[1]);
}

// Places the k bytes of piece (zero after them) at byte o of the 32 that
// lo and hi hold.
template <int o, int k>
__attribute__((target("avx2"))) inline void place(__m128i piece, __m128i& lo, __m128i& hi)
{
    if constexpr (k == 0) {
        return;
    } else if constexpr (o >= 16) {
        hi = _mm_or_si128(hi, _mm_bslli_si128(piece, o - 16));
    } else {
        lo = _mm_or_si128(lo, _mm_bslli_si128(piece, o));
        if constexpr (o + k > 16)
            hi = _mm_or_si128(hi, _mm_bsrli_si128(piece, 16 - o));
    }
}

// The bytes of the hex field at c, stored at out (32 bytes are written)
// and returned, the line's byte i at byte i: the pairs of each half
// window, gathered, are placed one after another.
template <const shape& s>
__attribute__((target("avx2"))) inline v256 decode(const unsigned char* c, unsigned char* out)
{
    __m128i pieces[4];
    for (int k = 0; k < 2; k++) {
        const window& w = s.w[k];
        v256 gathered =
            _mm256_shuffle_epi8(pair_bytes(load(c + w.at)),
                                _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(w.pick[1]),
                                                    reinterpret_cast<const __m128i*>(w.pick[0])));
        pieces[2 * k] = _mm256_castsi256_si128(gathered);
        pieces[2 * k + 1] = _mm256_extracti128_si256(gathered, 1);
    }
    constexpr int n0 = s.w[0].count[0], n1 = s.w[0].count[1], n2 = s.w[1].count[0],
                  n3 = s.w[1].count[1];
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    place<0, n0>(pieces[0], lo, hi);
    place<n0, n1>(pieces[1], lo, hi);
    place<n0 + n1, n2>(pieces[2], lo, hi);
    place<n0 + n1 + n2, n3>(pieces[3], lo, hi);
    v256 bytes = _mm256_set_m128i(hi, lo);
    _mm256_storeu_si256(reinterpret_cast<v256*>(out), bytes);
    return bytes;
}

// The first line end among the 64 characters at p, or nullptr.
__attribute__((target("avx2"))) inline unsigned char* find_line_end(unsigned char* p)
{
    v256 line_end = _mm256_set1_epi8('\n');
    uint64_t found =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p), line_end))) |
        static_cast<uint64_t>(
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p + 32), line_end))))
            << 32;
    return found != 0 ? p + __builtin_ctzll(found) : nullptr;
}

// The eight lowercase digits of a 32-bit address, as a word.
__attribute__((target("avx2"))) inline uint64_t eight_digits_of(uint64_t address)
{
    __m128i bytes =
        _mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(static_cast<uint32_t>(address))));
    __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0f));
    __m128i low = _mm_and_si128(bytes, _mm_set1_epi8(0x0f));
    __m128i digits = _mm_shuffle_epi8(_mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8',
                                                    '9', 'a', 'b', 'c', 'd', 'e', 'f'),
                                      _mm_unpacklo_epi8(high, low));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(digits));
}

// The word of eight characters at p, with letters in lower case where the
// mask has 0x20.
inline uint64_t folded_word(const unsigned char* p, uint64_t mask)
{
    uint64_t word;
    memcpy(&word, p, 8);
    return word | mask;
}

// A constant in every byte of a vector, kept in memory: the loops read it
// as an operand where the compiler would otherwise build it anew each line.
template <char c>
alignas(32) inline constexpr char splat[32] = {c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c,
                                               c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c};

template <char c>
__attribute__((target("avx2"))) inline v256 all()
{
    return _mm256_load_si256(reinterpret_cast<const v256*>(splat<c>));
}

__attribute__((target("avx2"))) inline uint32_t mask_of(v256 v)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(v));
}

// The characters that a translation column shows for 32 bytes: 0x20 to
// 0x7e stand for themselves, every other byte is "~". Bytes 0x80 and above
// are negative as signed bytes and fail the first test.
__attribute__((target("avx2"))) inline v256 shown_for(v256 bytes)
{
    v256 printable = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, all<0x1f>()),
                                      _mm256_cmpgt_epi8(all<0x7f>(), bytes));
    return _mm256_blendv_epi8(all<'~'>(), bytes, printable);
}

// A column that is not the one the writers make of the bytes: shorter, a
// letter in the other case, a tab. Compared as the steps compare it.
__attribute__((target("avx2"), noinline, cold)) bool other_column_agrees(v256 expected, v256 column,
                                                                         long compared)
{
    uint32_t wanted = compared >= 32 ? ~0u : compared <= 0 ? 0 : (1u << compared) - 1;
    uint32_t differ = ~mask_of(_mm256_cmpeq_epi8(expected, column)) & wanted;
    v256 lower = _mm256_or_si256(expected, all<0x20>());
    v256 letter = _mm256_and_si256(_mm256_cmpgt_epi8(lower, all<'a' - 1>()),
                                   _mm256_cmpgt_epi8(all<'z' + 1>(), lower));
    v256 other_case = _mm256_cmpeq_epi8(_mm256_xor_si256(expected, column), all<0x20>());
    differ &= ~mask_of(_mm256_and_si256(other_case, letter));
    uint32_t tabs = mask_of(_mm256_cmpeq_epi8(column, all<'\t'>()));
    uint32_t first = differ & (0 - differ);
    return differ == 0 || (tabs & (first | (first - 1))) != 0;
}

// The translation column at t, up to line_end (before a carriage return
// there), shows the line's bytes, as far as it goes and up to its first
// tab, letters in either case: the check the steps make after the pair.
// The column as the writers make it is one comparison.
template <const shape& s>
__attribute__((target("avx2"))) inline bool column_agrees(v256 bytes, const unsigned char* t,
                                                          const unsigned char* line_end)
{
    constexpr uint32_t whole = s.bytes == 32 ? ~0u : (1u << s.bytes) - 1;
    v256 expected = shown_for(bytes);
    v256 column = load(t);
    if ((~mask_of(_mm256_cmpeq_epi8(expected, column)) & whole) == 0 && line_end - t >= s.bytes)
        return true;
    long shown = line_end - t - (line_end[-1] == '\r' ? 1 : 0);  // t[-1] is the pair's
    return other_column_agrees(expected, column, shown < s.bytes ? shown : s.bytes);
}

// Once the first address has set where the bytes begin, the address that
// is due can be compared whole with the text, digits of either case; any
// other address is read and checked as the steps do.
inline bool can_compare(bool checking, uint64_t due, uint64_t below)
{
    return checking && checks.start_known && !checks.found_something && due < below;
}

// The loads of a line reach at most this far past its hex field's start:
// the text read, and in_buf's slack past it, hold them. Only what lies
// before the chunk's end decides anything.
constexpr long line_reach = 64 + 2 + 64 + 20;
static_assert(line_reach <= in_buf_slack);
constexpr long line_room_needed = 64;  // a line's bytes and what the stores write past them

// Where the steps would refill: a step that begins with two characters or
// fewer left in the chunk. The loops take the steps from a line's start up
// to p when p leaves three or more, so that every step they take begins
// with more than two.
inline bool before_refill(const unsigned char* p, const unsigned char* text_end)
{
    return text_end - p >= 3;
}

// The steps of an address field after a line end, up to the hex field
// that opens 11 characters on: its pair begins 9 characters on.
constexpr long address_field_steps = 9;
constexpr long block_line_longest = 3 + 16 + 1;  // "\n  ", 16 digits, a line end

// After a line end, a line start and an address field of seven digits and
// two spaces, whose address is checked: where the hex field after it
// begins, or nullptr. Once the first address has set where the bytes begin,
// the one that is due is compared whole with the text, digits of either
// case; any other is read and checked as the steps do.
__attribute__((target("avx2"))) inline unsigned char* after_address_field(unsigned char* line_end,
                                                                          uint64_t rebuilt,
                                                                          bool checking)
{
    if (line_end[1] != ' ' || line_end[10] != ' ')
        return nullptr;
    uint64_t due = checks.start + rebuilt;
    if (!can_compare(checking, due, wide_address) ||
        folded_word(line_end + 2, 0x0020202020202020) !=
            (eight_digits_of(due) >> 8 | uint64_t{' '} << 56)) {
        uint64_t address;
        if (line_end[9] != ' ' || !seven_digits(line_end + 2, address))
            return nullptr;
        if (checking)
            check_address(address, rebuilt);
    }
    return line_end + 11;
}

// After a line end, a block address line: "\n  " and the address of the
// next byte, which ends the line, checked. Returns its digits, 0 when
// there is none.
__attribute__((target("avx2"))) inline int block_address_line(const unsigned char* line_end,
                                                              uint64_t rebuilt, bool checking)
{
    if (line_end[1] != ' ' || line_end[2] != ' ')
        return 0;
    uint64_t due = checks.start + rebuilt;
    if (can_compare(checking, due, uint64_t{1} << 32) && line_end[3] == '0' &&
        line_end[12] == '\n' &&
        folded_word(line_end + 4, 0x2020202020202020) == eight_digits_of(due))
        return 9;  // "0" and the eight digits that are due
    uint64_t address;
    int digits = block_digits(line_end + 3, 17, address);
    if (digits == 0 || line_end[3 + digits] != '\n')
        return 0;
    if (checking)
        check_address(address, rebuilt);
    return digits;
}

// The lines of one shape of hex field.
template <const shape& s>
__attribute__((target("avx2"))) line_run take_lines(unsigned char* c, const unsigned char* text_end,
                                                    unsigned char* out, uint64_t flushed,
                                                    bool checking, bool translation_seen,
                                                    uint64_t line_began)
{
    constexpr bool bare = &s != &addressed16;
    constexpr int64_t field_column = bare ? 0 : hex_column;
    line_run run{c, out, field_column, field::hex, translation_seen, line_began};
    unsigned char* const block_end = out_block + chunk_size;
    // At the start of a hex field that lies in the chunk, with room in the
    // block for the line.
    while (text_end - run.text >= s.length + 3 && block_end - run.out >= line_room_needed &&
           matches<s>(run.text)) {
        unsigned char* e = run.text + s.length;  // the hex field's end: its data and single spaces
        int64_t column = field_column + s.length;
        unsigned char* line_end;
        field at_line_end;
        int64_t column_at_line_end;
        const v256 line_bytes = decode<s>(run.text, run.out);
        if (*e == '\n') {  // untranslated: the hex field runs to the line end
            line_end = e;
            at_line_end = field::hex;
            column_at_line_end = column;
        } else if (e[0] == '\r' && e[1] == '\n') {
            // Untranslated, captured from a console: a data step takes the
            // carriage return, which ends the addressed layout's field.
            line_end = e + 1;
            at_line_end = bare ? field::hex : field::skipping;
            column_at_line_end = column + 2;
        } else {
            // Translated: the pair ends the hex field. In the bare layout it
            // may end a block-end line, whose trailer the steps read: the
            // line's characters followed by four spaces, or, while no line
            // has shown a translation, a column that begins with a space,
            // are left to them.
            unsigned char* t = e + 2;
            if (e[0] != ' ' || e[1] != ' ')
                break;
            if (bare && ((t[0] == ' ' && !run.translation_seen) || t[0] == '\r' || t[0] == '\n' ||
                         memcmp(t + s.bytes, "    ", 4) == 0))
                break;
            line_end = find_line_end(t);
            // A column that disagrees is left to the steps, which tell it.
            if (line_end == nullptr ||
                (checking && !checks.found_something && !column_agrees<s>(line_bytes, t, line_end)))
                break;
            if (bare)
                run.translation_seen = true;
            at_line_end = field::skipping;
            column_at_line_end = column + 2 + (line_end - t);
        }
        if (!before_refill(line_end, text_end))
            break;  // the steps take the line
        run.out += s.bytes;
        uint64_t rebuilt_so_far = flushed + (run.out - out_block);
        // The next line: a line start and an address field, or the digits
        // of a bare data line, perhaps after a block address line. Where it
        // is neither, the steps take the line end.
        unsigned char* next = nullptr;
        if (!bare) {
            if (before_refill(line_end + address_field_steps, text_end))
                next = after_address_field(line_end, rebuilt_so_far, checking);
            if (next != nullptr)
                run.line_began = rebuilt_so_far;
        } else {
            // A block address line of up to 16 digits and its line end.
            int digits = before_refill(line_end + block_line_longest, text_end)
                             ? block_address_line(line_end, rebuilt_so_far, checking)
                             : 0;
            if (digits > 0) {  // a line start, a single space, the skipped digits
                line_end += 3 + digits;
                at_line_end = field::skipping;
                column_at_line_end = 2 + digits;
            }
            if (line_end[1] >= '0' && line_end[1] <= 'f' && before_refill(line_end, text_end)) {
                next = line_end + 1;
                run.line_began = rebuilt_so_far;
            }
        }
        if (next == nullptr) {
            run.text = line_end;
            run.line_field = at_line_end;
            run.column = column_at_line_end;
            break;
        }
        run.text = next;
    }
    return run;
}

}  // namespace

__attribute__((target("avx2"))) line_run take_lines_avx2(unsigned char* c,
                                                         const unsigned char* text_end,
                                                         unsigned char* out, uint64_t flushed,
                                                         bool bare, bool checking,
                                                         bool translation_seen, uint64_t line_began)
{
    if (!bare)
        return take_lines<addressed16>(c, text_end, out, flushed, checking, translation_seen,
                                       line_began);
    if (text_end - c >= bare32.length + 3 && matches<bare32>(c))
        return take_lines<bare32>(c, text_end, out, flushed, checking, translation_seen,
                                  line_began);
    return take_lines<bare24>(c, text_end, out, flushed, checking, translation_seen, line_began);
}

#endif
