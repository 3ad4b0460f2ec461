// The AVX2 loops of the listing pass. A data line's hex field is built in
// lanes of sixteen characters: each lane loads sixteen of the line's bytes,
// turns their halves into digits with one table look-up, and places digits
// and grouping spaces with a shuffle whose indexes are worked out below, at
// compile time, for each form. The translation column is one compare and
// blend for every sixteen or thirty-two bytes.
#include "listing/records_avx2.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <utility>

#include "listing/pass.h"

namespace {

constexpr unsigned char none = 0x80;  // a shuffle index that gives 0

// Where the characters of a hex field come from, two lanes of sixteen at a
// time. Character q, in lane j = q / 16, is the high digit of byte
// window[j] + high[q], or the low digit of byte window[j] + low[q], or a
// space, whichever of high, low and spaces does not hold none or 0 there.
template <int vectors>
struct HexPlan {
    int window[2 * vectors];  // the first of the sixteen bytes that each lane loads
    alignas(32) unsigned char high[32 * vectors];
    alignas(32) unsigned char low[32 * vectors];
    alignas(32) unsigned char spaces[32 * vectors];
};

// The byte whose digit is character q of a data line's hex field, or -1 for
// a space; past the field, spaces, so that the two before the translation
// column come with the digits.
constexpr int byte_of_char(int q, int per_line, int layout)
{
    const int group = listing_pass::group_of(layout);
    if (q >= listing_pass::hex_width(per_line, layout))
        return -1;
    if (group == 0)
        return q / 2;
    int unit = 2 * group + 1;  // a group's digits and its space
    if (q % unit == 2 * group)
        return -1;
    return q / unit * group + q % unit / 2;
}

constexpr bool is_high_digit(int q, int layout)
{
    const int group = listing_pass::group_of(layout);
    return group == 0 ? q % 2 == 0 : q % (2 * group + 1) % 2 == 0;
}

template <int per_line, int layout, int vectors>
constexpr HexPlan<vectors> make_plan()
{
    HexPlan<vectors> plan{};
    for (int lane = 0; lane < 2 * vectors; lane++) {
        // A lane needs at most eight neighbouring bytes; sixteen from a
        // multiple of eight hold them, and never reach past the line.
        int first = per_line;
        for (int q = 16 * lane; q < 16 * lane + 16; q++)
            if (byte_of_char(q, per_line, layout) >= 0)
                first = std::min(first, byte_of_char(q, per_line, layout));
        int window = first == per_line ? 0 : std::min(first / 8 * 8, per_line - 16);
        plan.window[lane] = window;
        for (int q = 16 * lane; q < 16 * lane + 16; q++) {
            int b = byte_of_char(q, per_line, layout);
            plan.high[q] = b >= 0 && is_high_digit(q, layout) ? b - window : none;
            plan.low[q] = b >= 0 && !is_high_digit(q, layout) ? b - window : none;
            plan.spaces[q] = b < 0 ? ' ' : 0;
        }
    }
    return plan;
}

// Every index of a plan picks one of the sixteen bytes its lane loads, and
// every lane loads bytes of the line only.
template <int per_line, int vectors>
constexpr bool plan_fits(const HexPlan<vectors>& plan)
{
    for (int lane = 0; lane < 2 * vectors; lane++) {
        if (plan.window[lane] < 0 || plan.window[lane] + 16 > per_line)
            return false;
        for (int i = 16 * lane; i < 16 * lane + 16; i++)
            if ((plan.high[i] != none && plan.high[i] >= 16) ||
                (plan.low[i] != none && plan.low[i] >= 16))
                return false;
    }
    return true;
}

// The translation characters of 32 bytes: 0x20 to 0x7e stand for
// themselves, every other byte is "~". Bytes 0x80 and above are negative
// as signed bytes and so fail the first test.
__attribute__((target("avx2"))) inline __m256i shown_256(__m256i bytes)
{
    __m256i printable = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(0x1f)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8(0x7f), bytes));
    return _mm256_blendv_epi8(_mm256_set1_epi8('~'), bytes, printable);
}

__attribute__((target("avx2"))) inline __m128i shown_128(__m128i bytes)
{
    __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(0x1f)),
                                      _mm_cmpgt_epi8(_mm_set1_epi8(0x7f), bytes));
    return _mm_blendv_epi8(_mm_set1_epi8('~'), bytes, printable);
}

// The sixteen bytes at first in the low lane and those at second in the
// high lane, with one load where the two meet or coincide.
template <int first, int second>
__attribute__((target("avx2"))) inline __m256i load_lanes(const unsigned char* src)
{
    if constexpr (first == second)
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + first)));
    else if constexpr (second == first + 16)
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + first));
    else
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src + second),
                                   reinterpret_cast<const __m128i*>(src + first));
}

template <int per_line, int layout, int vectors>
constexpr HexPlan<vectors> hex_plan = make_plan<per_line, layout, vectors>();

__attribute__((target("avx2"))) inline __m256i plan_row(const unsigned char* row)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
}

// Characters 32 v to 32 v + 31 of the hex field of the line at src.
template <int per_line, int layout, int vectors, int v>
__attribute__((target("avx2"))) inline __m256i hex_vector(const unsigned char* src)
{
    constexpr const HexPlan<vectors>& plan = hex_plan<per_line, layout, vectors>;
    const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a',
                                            'b', 'c', 'd', 'e', 'f', '0', '1', '2', '3', '4', '5',
                                            '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i bytes = load_lanes<plan.window[2 * v], plan.window[2 * v + 1]>(src);
    __m256i high_digits =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    __m256i low_digits = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, nibble));
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(high_digits, plan_row(plan.high + 32 * v)),
                        _mm256_shuffle_epi8(low_digits, plan_row(plan.low + 32 * v))),
        plan_row(plan.spaces + 32 * v));
}

// The hex field of the line at src, stored from p on: every vector is made
// before the first store, so that the loads of a window are shared.
template <int per_line, int layout, int vectors, int... v>
__attribute__((target("avx2"))) inline void store_hex_field(const unsigned char* src, char* p,
                                                            std::integer_sequence<int, v...>)
{
    const __m256i text[] = {hex_vector<per_line, layout, vectors, v>(src)...};
    for (int i = 0; i < vectors; i++)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32 * i), text[i]);
}

// The record start of a data line, as line_head writes it: in layout 0 the
// seven digits of an address below 2 to the power 28 come from one shuffle
// and one look-up. Stores 16 characters; the hex field follows at 11.
template <int layout>
__attribute__((target("avx2"))) inline char* avx2_line_head(char* p, int64_t address)
{
    if (layout != 0 || address >= 0x10000000)
        return listing_pass::line_head<layout>(p, address);
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b',
                                         'c', 'd', 'e', 'f');
    // Characters 2 to 8 are the digits of the address's bytes 3 (its low
    // half only), 2, 1 and 0, high half first.
    const __m128i byte_of_digit =
        _mm_setr_epi8(-1, -1, 3, 2, 2, 1, 1, 0, 0, -1, -1, -1, -1, -1, -1, -1);
    const __m128i high_halves = _mm_setr_epi8(0, 0, 0, 15, 0, 15, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i low_halves = _mm_setr_epi8(0, 0, 15, 0, 15, 0, 15, 0, 15, 0, 0, 0, 0, 0, 0, 0);
    const __m128i no_digit =
        _mm_setr_epi8(-128, -128, 0, 0, 0, 0, 0, 0, 0, -128, -128, -128, -128, -128, -128, -128);
    const __m128i around = _mm_setr_epi8('\n', ' ', 0, 0, 0, 0, 0, 0, 0, ' ', ' ', 0, 0, 0, 0, 0);
    __m128i bytes = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(address)), byte_of_digit);
    __m128i halves = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(bytes, 4), high_halves),
                                  _mm_and_si128(bytes, low_halves));
    __m128i text = _mm_or_si128(_mm_shuffle_epi8(digits, _mm_or_si128(halves, no_digit)), around);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), text);
    return p + 11;
}

struct Avx2Loops {
    template <int per_line, int layout, bool translated>
    __attribute__((target("avx2"))) static char* data_line(char* p, const unsigned char* src,
                                                           int64_t address)
    {
        constexpr int width = listing_pass::hex_width(per_line, layout);
        constexpr int lanes = (width + (translated ? 2 : 0) + 15) / 16;
        constexpr int vectors = (lanes + 1) / 2;
        static_assert(plan_fits<per_line>(hex_plan<per_line, layout, vectors>),
                      "a lane reads outside the line");
        // The longest line head: a line end, a space, 16 digits, 2 spaces.
        constexpr int longest_head = 20;
        static_assert(longest_head + 32 * vectors <= line_buf_size,
                      "the hex field's stores fit line_buf");
        static_assert(longest_head + width + 2 + (per_line + 15) / 16 * 16 <= line_buf_size,
                      "the translation column's stores fit line_buf");

        p = avx2_line_head<layout>(p, address);
        store_hex_field<per_line, layout, vectors>(src, p,
                                                   std::make_integer_sequence<int, vectors>{});
        if constexpr (!translated)
            return p + width;
        char* column = p + width + 2;
        if constexpr (per_line == 32) {
            __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(column), shown_256(bytes));
        } else {  // 16 bytes, or 24 as bytes 0 to 15 and 8 to 23
            __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(column), shown_128(head));
            if constexpr (per_line == 24) {
                __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 8), shown_128(tail));
            }
        }
        return column + per_line;
    }

    // The window is at most 64 bytes: two loads of 32 from either end cover
    // it, overlapping where it is shorter.
    __attribute__((target("avx2"))) static bool all_equal(const unsigned char* p, long n,
                                                          unsigned char fill)
    {
        if (n >= 32) {
            __m256i pattern = _mm256_set1_epi8(static_cast<char>(fill));
            __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 32));
            __m256i same = _mm256_and_si256(_mm256_cmpeq_epi8(head, pattern),
                                            _mm256_cmpeq_epi8(tail, pattern));
            return _mm256_movemask_epi8(same) == -1;
        }
        for (long i = 0; i < n; i++)
            if (p[i] != fill)
                return false;
        return true;
    }
};

}  // namespace

template <int per_line, int layout, bool translated>
__attribute__((target("avx2"))) void write_listing_avx2()
{
    listing_pass::write_listing<per_line, layout, translated, Avx2Loops>();
}

// The forms write_form asks for.
template void write_listing_avx2<16, 0, true>();
template void write_listing_avx2<24, 0, true>();
template void write_listing_avx2<32, 0, true>();
template void write_listing_avx2<24, 1, true>();
template void write_listing_avx2<32, 2, true>();
template void write_listing_avx2<16, 0, false>();
template void write_listing_avx2<24, 0, false>();
template void write_listing_avx2<32, 0, false>();
template void write_listing_avx2<24, 1, false>();
template void write_listing_avx2<32, 2, false>();

#endif
