// The primitives of the line loop (lines.h) for every processor: a pair of
// digits at a time through a table of what a data step makes of it, the
// translation column a character at a time.
#include "compress/column.h"
#include "compress/fast_loops.h"
#include "compress/lines.h"

namespace {

using lines::shape;

struct portable_primitives {
    struct bytes_t {
        const unsigned char* at;  // where decode stored them
    };

    template <const shape& s, int n>
    static bool decode(const unsigned char* f, unsigned char* out, bytes_t& bytes)
    {
        int any_bad = 0;
        for (int i = 0; i < n; i++) {
            int value = pair_of[load_pair(f + lines::digit_at(s, 2 * i))];
            any_bad |= value;
            out[i] = static_cast<unsigned char>(value);
        }
        if (any_bad < 0)
            return false;
        for (int q = s.group; q < lines::field_length(s, n); q += s.group + 1)
            if (f[q] != ' ')
                return false;
        bytes.at = out;
        return true;
    }

    template <int n>
    static bool column_agrees(const bytes_t& bytes, const unsigned char* t,
                              const unsigned char* line_end)
    {
        long shown = line_end - t - (line_end[-1] == '\r' ? 1 : 0);  // t[-1] is the pair's
        return column_contradiction(bytes.at, shown < n ? shown : n, t) < 0;
    }

    template <int n>
    static bool column_whole(const bytes_t& bytes, const unsigned char* t)
    {
        for (int i = 0; i < n; i++) {
            unsigned char expected = shown_as[bytes.at[i]];
            if (t[i] != expected && (t[i] == '\t' || lower_case(t[i]) != lower_case(expected)))
                return false;
        }
        return true;
    }

    static unsigned char* find_line_end(unsigned char* p)
    {
        return static_cast<unsigned char*>(memchr(p, '\n', 64));
    }

    static uint64_t digits_word(uint32_t value) { return lines::portable_digits_word(value); }
};

template <const shape& s>
struct portable_lines {
    static lines::line_run run(unsigned char* c, unsigned char* out, const lines::line_start& from)
    {
        return lines::line_loop<portable_primitives, s>(c, out, from).take();
    }
};

}  // namespace

lines::line_run take_lines_portable(unsigned char* c, unsigned char* out, bool bare,
                                    const lines::line_start& from)
{
    return lines::take_shaped<portable_lines>(c, out, bare, from);
}
