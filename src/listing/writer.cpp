// Both listing writers: the pass of pass.h for the form asked, with the AVX2
// loops where the run chose them (use_avx2), else with the portable loops
// below, which give the same bytes on every processor.
#include <cstring>

#include "driver/run_state.h"
#include "listing/listing.h"
#include "listing/pass.h"
#include "listing/records.h"
#include "listing/records_avx2.h"

namespace {

struct PortableLoops {
    // Every position of a data line is known beforehand, so the text goes
    // in words straight to its place, the translation column included.
    // Each word may reach a few characters past its text; what follows
    // overwrites them.
    template <int per_line, int layout, bool translated>
    static char* data_line(char* p, const unsigned char* src, int64_t address)
    {
        constexpr int group = listing_pass::group_of(layout);
        p = listing_pass::line_head<layout>(p, address);
        char* column = p + listing_pass::hex_width(per_line, layout) + 2;
        if (group == 2) {
            for (int i = 0; i < per_line; i += 2) {
                uint64_t word =
                    hex_pair[src[i]] | uint64_t{hex_pair[src[i + 1]]} << 16 | uint64_t{' '} << 32;
                store_chars(p, word);
                p += 5;
            }
        } else {
            for (int i = 0; i < per_line; i += 4) {
                uint64_t word = hex_pair[src[i]] | uint64_t{hex_pair[src[i + 1]]} << 16 |
                                uint64_t{hex_pair[src[i + 2]]} << 32 |
                                uint64_t{hex_pair[src[i + 3]]} << 48;
                store_chars(p, word);
                p += 8;
                if (group == 4)
                    *p++ = ' ';
            }
        }
        if (group != 0)
            p--;  // no grouping space after the last byte of a data line
        if (!translated)
            return p;
        for (int i = 0; i < per_line; i += 8) {
            uint64_t bytes;
            memcpy(&bytes, src + i, 8);
            uint64_t shown = xlat_word(bytes);
            memcpy(column + i, &shown, 8);
        }
        p[0] = ' ';
        p[1] = ' ';
        return column + per_line;
    }

    // Reads eight bytes at a time, since runs of one byte are what an image
    // is mostly made of.
    static bool all_equal(const unsigned char* p, long n, unsigned char fill)
    {
        uint64_t pattern = fill * 0x0101010101010101ull;
        long i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t word;
            memcpy(&word, p + i, 8);
            if (word != pattern)
                return false;
        }
        for (; i < n; i++)
            if (p[i] != fill)
                return false;
        return true;
    }
};

template <int per_line, int layout, bool translated>
void write_form_listing()
{
#if defined(__x86_64__)
    if (use_avx2) {
        write_listing_avx2<per_line, layout, translated>();
        return;
    }
#endif
    listing_pass::write_listing<per_line, layout, translated, PortableLoops>();
}

template <bool translated>
void write_form(int per_line, int layout)
{
    if (layout == 1)
        write_form_listing<24, 1, translated>();
    else if (layout == 2)
        write_form_listing<32, 2, translated>();
    else if (per_line == 24)
        write_form_listing<24, 0, translated>();
    else if (per_line == 32)
        write_form_listing<32, 0, translated>();
    else
        write_form_listing<16, 0, translated>();
}

}  // namespace

void write_translated_listing(int per_line, int layout) { write_form<true>(per_line, layout); }

void write_untranslated_listing(int per_line, int layout) { write_form<false>(per_line, layout); }
