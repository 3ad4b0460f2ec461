// The primitives of the line loop (lines.h) in AVX2. A hex field's digits
// are gathered sixteen at a time into the lanes of a vector, each lane from
// one or two loads of the text with a byte shuffle worked out below, at
// compile time, for each shape; their classes tell whether all of them are
// digits, their values come from their low halves, and one multiply-add
// turns each pair into its byte. The grouping spaces are compared with
// where the shape has them. The translation column is one comparison with
// the characters that the bytes show.
#include "compress/lines.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

using lines::shape;
using v256 = __m256i;

constexpr signed char none = -128;  // a shuffle index that gives 0

// The loads and shuffles that gather sixteen digits of a field, those of
// bytes 8k to 8k + 7, into a lane: from the sixteen characters at at[0]
// through first[], and at at[1] through second[] where they span more.
struct lane_plan {
    int at[2];
    signed char first[16];
    signed char second[16];
    bool one_load;  // first alone gathers them
    bool in_place;  // the digits lie at at[0] in a row: no shuffle
};

constexpr lane_plan plan_lane(const shape& s, int k)
{
    lane_plan p{};
    int from = lines::digit_at(s, 16 * k);
    int to = lines::digit_at(s, 16 * k + 15);
    p.at[0] = from;
    p.at[1] = to - 15 > from ? to - 15 : from;
    p.one_load = to - from < 16;
    p.in_place = to - from == 15;
    for (int i = 0; i < 16; i++) {
        int q = lines::digit_at(s, 16 * k + i);
        bool in_first = q - p.at[0] < 16;
        p.first[i] = in_first ? static_cast<signed char>(q - p.at[0]) : none;
        p.second[i] = in_first ? none : static_cast<signed char>(q - p.at[1]);
    }
    return p;
}

template <const shape& s, int k>
inline constexpr lane_plan lane = plan_lane(s, k);

}  // namespace

// Constants in every byte of a vector, kept in memory that the compiler
// does not take for constant: the loop then reads each as an operand of
// the instruction that uses it, where it would otherwise build it anew
// for every line.
namespace line_constants {
template <char c>
alignas(32) char splat[32] = {c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c,
                              c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c};
}  // namespace line_constants

namespace {

template <char c>
__attribute__((target("avx2"))) inline v256 all()
{
    return _mm256_load_si256(reinterpret_cast<const v256*>(line_constants::splat<c>));
}

__attribute__((target("avx2"))) inline __m128i load16(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("avx2"))) inline v256 load32(const unsigned char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const v256*>(p));
}

__attribute__((target("avx2"))) inline uint32_t mask_of(v256 v)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(v));
}

// The sixteen digits of lane k of the field at f, in a row.
template <const shape& s, int k>
__attribute__((target("avx2"))) inline __m128i gather(const unsigned char* f)
{
    constexpr const lane_plan& p = lane<s, k>;
    __m128i first = load16(f + p.at[0]);
    if constexpr (p.in_place)
        return first;
    __m128i digits =
        _mm_shuffle_epi8(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.first)));
    if constexpr (!p.one_load)
        digits = _mm_or_si128(
            digits, _mm_shuffle_epi8(load16(f + p.at[1]),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.second))));
    return digits;
}

// The shuffles of lanes k and k + 1 side by side, for their first loads
// or their second ones.
struct pair_plan {
    alignas(32) signed char first[32];
    alignas(32) signed char second[32];
};

template <const shape& s, int k>
constexpr pair_plan plan_pair()
{
    pair_plan p{};
    for (int i = 0; i < 16; i++) {
        p.first[i] = lane<s, k>.first[i];
        p.first[16 + i] = lane<s, k + 1>.first[i];
        p.second[i] = lane<s, k>.second[i];
        p.second[16 + i] = lane<s, k + 1>.second[i];
    }
    return p;
}

template <const shape& s, int k>
inline constexpr pair_plan pair_of_lanes = plan_pair<s, k>();

__attribute__((target("avx2"))) inline v256 load_two(const unsigned char* high,
                                                     const unsigned char* low)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(low)), load16(high), 1);
}

// Lanes k and k + 1 (or lane k alone, the other zero) in one vector: one
// load where the digits lie in a row, else the two lanes' first loads in
// one vector and their second loads in another, each shuffled once.
template <const shape& s, int k, int n>
__attribute__((target("avx2"))) inline v256 gather_pair(const unsigned char* f)
{
    if constexpr (16 * (k + 1) < 2 * n) {
        constexpr const lane_plan& a = lane<s, k>;
        constexpr const lane_plan& b = lane<s, k + 1>;
        constexpr const pair_plan& p = pair_of_lanes<s, k>;
        if constexpr (a.in_place && b.in_place && b.at[0] == a.at[0] + 16) {
            return load32(f + a.at[0]);
        } else {
            v256 digits =
                _mm256_shuffle_epi8(load_two(f + b.at[0], f + a.at[0]),
                                    _mm256_load_si256(reinterpret_cast<const v256*>(p.first)));
            if constexpr (!a.one_load || !b.one_load)
                digits = _mm256_or_si256(
                    digits, _mm256_shuffle_epi8(
                                load_two(f + b.at[1], f + a.at[1]),
                                _mm256_load_si256(reinterpret_cast<const v256*>(p.second))));
            return digits;
        }
    } else {
        return _mm256_castsi128_si256(gather<s, k>(f));
    }
}

// Each character's class (nonzero for a hexadecimal digit of either case)
// from a table for its high half and one for its low half, and its value
// if it is one: its low half, plus 9 for a letter.
struct digit_halves {
    v256 cls;
    v256 value;
};

__attribute__((target("avx2"))) inline digit_halves halves_of(v256 text)
{
    const v256 by_high = _mm256_setr_epi8(0, 0, 0, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const v256 by_low = _mm256_setr_epi8(1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 3, 3, 3,
                                         3, 3, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0);
    const v256 letter_add = _mm256_setr_epi8(0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    v256 low = _mm256_and_si256(text, all<0x0f>());
    v256 high = _mm256_and_si256(_mm256_srli_epi16(text, 4), all<0x0f>());
    return {_mm256_and_si256(_mm256_shuffle_epi8(by_high, high), _mm256_shuffle_epi8(by_low, low)),
            _mm256_add_epi8(low, _mm256_shuffle_epi8(letter_add, high))};
}

// 16 and 1, to weigh the two digits of each pair.
alignas(32) inline constexpr unsigned char pair_weight[32] = {
    16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1,
    16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1, 16, 1};

__attribute__((target("avx2"))) inline v256 pair_weights()
{
    return _mm256_load_si256(reinterpret_cast<const v256*>(pair_weight));
}

// The grouping spaces of the field of n bytes at f are all where the shape
// has them: bits of the spaces in the 32 characters at at.
template <const shape& s, int n>
constexpr uint32_t spaces_at(int at)
{
    uint32_t bits = 0;
    int length = lines::field_length(s, n);
    for (int i = 0; i < 32 && at + i < length; i++)
        if ((at + i) % (s.group + 1) == s.group)
            bits |= 1u << i;
    return bits;
}

// Window w of 32 characters of the field of n bytes: from 32 w on, the
// last one ending with the field.
template <const shape& s, int n>
constexpr int window_at(int w)
{
    constexpr int length = lines::field_length(s, n);
    return 32 * w + 32 <= length ? 32 * w : (length > 32 ? length - 32 : 0);
}

template <const shape& s, int n, int w>
__attribute__((target("avx2"))) inline bool window_spaces_agree(const unsigned char* f)
{
    constexpr int at = window_at<s, n>(w);
    constexpr uint32_t bits = spaces_at<s, n>(at);
    bool ok = (mask_of(_mm256_cmpeq_epi8(load32(f + at), all<' '>())) & bits) == bits;
    if constexpr (32 * (w + 1) < lines::field_length(s, n))
        return ok && window_spaces_agree<s, n, w + 1>(f);
    else
        return ok;
}

template <const shape& s, int n>
__attribute__((target("avx2"))) inline bool spaces_agree(const unsigned char* f)
{
    constexpr int length = lines::field_length(s, n);
    if constexpr (s.group >= 2 * n) {
        return true;
    } else if constexpr (length > 32 && length - 32 <= 2 * s.group + 1) {
        // One space before the last window (the field of 16 bytes): that
        // space alone, and the window.
        return f[s.group] == ' ' && window_spaces_agree<s, n, (length - 1) / 32>(f);
    } else {
        return window_spaces_agree<s, n, 0>(f);
    }
}

// The characters that a translation column shows for 32 bytes: 0x20 to
// 0x7e stand for themselves, every other byte is "~". Counted from 0x20,
// unsigned, the others all lie above 0x5e, the count of "~".
__attribute__((target("avx2"))) inline v256 shown_for(v256 bytes)
{
    v256 from_space = _mm256_sub_epi8(bytes, all<0x20>());
    return _mm256_add_epi8(_mm256_min_epu8(from_space, all<'~' - 0x20>()), all<0x20>());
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

struct avx2_primitives {
    using bytes_t = v256;

    template <const shape& s, int n>
    __attribute__((target("avx2"))) static bool decode(const unsigned char* f, unsigned char* out,
                                                       v256& bytes)
    {
        static_assert(n % 8 == 0 && n <= 32);
        digit_halves low = halves_of(gather_pair<s, 0, n>(f));
        v256 cls = low.cls;
        v256 words_low = _mm256_maddubs_epi16(low.value, pair_weights());
        v256 packed;
        if constexpr (n > 16) {
            digit_halves high = halves_of(gather_pair<s, 2, n>(f));
            // Nonzero where both are; a lane past the field's digits
            // counts as digits.
            cls = _mm256_min_epu8(
                cls, n == 32 ? high.cls : _mm256_inserti128_si256(high.cls, _mm_set1_epi8(1), 1));
            packed =
                _mm256_packus_epi16(words_low, _mm256_maddubs_epi16(high.value, pair_weights()));
        } else {
            if constexpr (n == 8)
                cls = _mm256_inserti128_si256(cls, _mm_set1_epi8(1), 1);
            packed = _mm256_packus_epi16(words_low, words_low);
        }
        if (mask_of(_mm256_cmpeq_epi8(cls, _mm256_setzero_si256())) != 0 || !spaces_agree<s, n>(f))
            return false;
        // The lanes of the pack interleave: bytes 0-7, 16-23 | 8-15, 24-31.
        bytes = _mm256_permute4x64_epi64(packed, 0xd8);
        _mm256_storeu_si256(reinterpret_cast<v256*>(out), bytes);
        return true;
    }

    // The column as the writers make it is one comparison.
    template <int n>
    __attribute__((target("avx2"))) static bool column_agrees(const v256& bytes,
                                                              const unsigned char* t,
                                                              const unsigned char* line_end)
    {
        constexpr uint32_t whole = n == 32 ? ~0u : (1u << n) - 1;
        v256 expected = shown_for(bytes);
        v256 column = load32(t);
        if ((mask_of(_mm256_cmpeq_epi8(expected, column)) & whole) == whole && line_end - t >= n)
            return true;
        long shown = line_end - t - (line_end[-1] == '\r' ? 1 : 0);  // t[-1] is the pair's
        return other_column_agrees(expected, column, shown < n ? shown : n);
    }

    // One shuffle turns the address's halves into digits.
    __attribute__((target("avx2"))) static uint64_t digits_word(uint32_t value)
    {
        __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(__builtin_bswap32(value)));
        __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0f));
        __m128i low = _mm_and_si128(bytes, _mm_set1_epi8(0x0f));
        __m128i digits = _mm_shuffle_epi8(_mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8',
                                                        '9', 'a', 'b', 'c', 'd', 'e', 'f'),
                                          _mm_unpacklo_epi8(high, low));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(digits));
    }

    template <int n>
    __attribute__((target("avx2"))) static bool column_whole(const v256& bytes,
                                                             const unsigned char* t)
    {
        constexpr uint32_t whole = n == 32 ? ~0u : (1u << n) - 1;
        v256 expected = shown_for(bytes);
        v256 column = load32(t);
        uint32_t same = mask_of(_mm256_cmpeq_epi8(expected, column)) & whole;
        if (same == whole)
            return true;
        uint32_t differ = same ^ whole;
        v256 lower = _mm256_or_si256(expected, all<0x20>());
        v256 letter = _mm256_and_si256(_mm256_cmpgt_epi8(lower, all<'a' - 1>()),
                                       _mm256_cmpgt_epi8(all<'z' + 1>(), lower));
        v256 other_case = _mm256_cmpeq_epi8(_mm256_xor_si256(expected, column), all<0x20>());
        return (differ & ~mask_of(_mm256_and_si256(other_case, letter))) == 0;
    }

    // Columns of 16 and 24 characters end in the first half.
    __attribute__((target("avx2"))) static unsigned char* find_line_end(unsigned char* p)
    {
        uint32_t near = mask_of(_mm256_cmpeq_epi8(load32(p), all<'\n'>()));
        if (near != 0)
            return p + __builtin_ctz(near);
        uint32_t far = mask_of(_mm256_cmpeq_epi8(load32(p + 32), all<'\n'>()));
        return far != 0 ? p + 32 + __builtin_ctz(far) : nullptr;
    }
};

// Flattened: the loop's own functions are built for every processor, so
// the primitives are inlined into it only once it is inlined here.
template <const shape& s>
struct avx2_lines {
    __attribute__((target("avx2"), flatten)) static lines::line_run run(
        unsigned char* c, unsigned char* out, const lines::line_start& from)
    {
        return lines::line_loop<avx2_primitives, s>(c, out, from).take();
    }
};

}  // namespace

__attribute__((target("avx2"))) lines::line_run take_lines_avx2(unsigned char* c,
                                                                unsigned char* out, bool bare,
                                                                const lines::line_start& from)
{
    return lines::take_shaped<avx2_lines>(c, out, bare, from);
}

#endif
