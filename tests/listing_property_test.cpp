// The listing writers, run in process on thousands of seeded inputs made of
// runs and random stretches whose edges fall at chunk ends and at 512-byte
// boundaries, in every form and from start offsets. Each listing must hold
// its records where the rules of the listing put them, and must compress
// back, as a file and as a console capture, into exactly the listed bytes,
// with the messages the compressor's steps give and exit code 0. Every case
// runs through both sets of the writers' loops, the portable ones and, where
// the processor has them, the AVX2 ones, which must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "driver/run_state.h"
#include "fuzz/step_rules.h"
#include "harness.h"
#include "in_process.h"

namespace {

constexpr uint64_t chunk = chunk_size;
constexpr uint64_t block = 512;
constexpr uint64_t read_size = in_buf_size;  // what the writers read at a time

struct Form {
    const char* name;    // as the command line gives it
    const char* option;  // the form in_process::list runs
    int per_line;
    int layout;
    bool translated;
    uint64_t align;  // the driver's alignment of the start offset
};

// No option lists as -1 does, from the start offset as given.
const Form forms[] = {
    {"(none)", "-1", 16, 0, true, 1},    {"-1", "-1", 16, 0, true, 16},
    {"-21", "-21", 24, 0, true, 16},     {"-31", "-31", 32, 0, true, 16},
    {"-2", "-2", 24, 1, true, block},    {"-3", "-3", 32, 2, true, block},
    {"-k1", "-k1", 16, 0, false, block}, {"-k2", "-k2", 24, 1, false, block},
    {"-k3", "-k3", 32, 2, false, block},
};

std::string hex(uint64_t value, int digits)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(value));
    return buf;
}

// The listing of in from start as its rules place the records, one line at
// a time: the fold test at each line start against the byte before it (0
// for the first line), fold windows cut at the end of their chunk, lines cut
// at block boundaries in layouts 1 and 2.
std::string reference_listing(const Form& f, const std::string& in, uint64_t start)
{
    const uint64_t end = in.size();
    const int group = f.layout == 0 ? 2 : f.layout == 1 ? 4 : 0;
    auto byte = [&](uint64_t a) {
        return static_cast<unsigned char>(in[a]);
    };
    std::string out;
    uint64_t addr = start;
    uint64_t run_from = 0;
    bool run_open = false;
    auto close_run = [&] {
        unsigned char fill = run_from == start ? 0 : byte(run_from - 1);
        out += "\n      *  " + hex(fill, 2) + "  " + hex(run_from, 7) + "-" + hex(addr, 7);
        run_open = false;
    };
    while (addr < end) {
        unsigned char compare = addr == start ? 0 : byte(addr - 1);
        uint64_t chunk_end = std::min(end, start + ((addr - start) / chunk + 1) * chunk);
        uint64_t window = std::min<uint64_t>(2 * f.per_line, chunk_end - addr);
        bool folds = true;
        for (uint64_t a = addr; a < addr + window; a++)
            folds = folds && byte(a) == compare;
        if (folds) {
            if (!run_open)
                run_from = addr;
            run_open = true;
            addr += window;
            continue;
        }
        if (run_open)
            close_run();

        uint64_t n = std::min<uint64_t>(f.per_line, end - addr);
        if (f.layout != 0)
            n = std::min(n, block - addr % block);
        std::string line = f.layout == 0 ? "\n " + hex(addr, 7) + "  " : "\n";
        std::string column;
        for (uint64_t j = 1; j <= n; j++) {
            unsigned char b = byte(addr + j - 1);
            line += "0123456789abcdef"[b >> 4];
            line += "0123456789abcdef"[b & 15];
            if (group != 0 && j % group == 0 && j != static_cast<uint64_t>(f.per_line))
                line += ' ';
            column += b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '~';
        }
        addr += n;
        if (n == static_cast<uint64_t>(f.per_line)) {  // a data line
            out += line + (f.translated ? "  " + column : "");
            if (f.layout != 0 && addr % block == 0)
                out += "\n  " + hex(addr, 9);
        } else if (f.layout != 0 && addr % block == 0) {  // a block-end line
            out += line + (f.translated ? " " + column + "    " : "  ") + hex(addr, 9);
        } else {  // the last line
            if (f.translated)
                line += (line.back() == ' ' ? " " : "  ") + column;
            out += line + "\n";
        }
    }
    if (run_open)
        close_run();
    return out;
}

// A length that brings at to near the next multiple of unit after it,
// counted from origin, within spread either way; at least 1.
uint64_t length_to_near(uint64_t at, uint64_t origin, uint64_t unit, int spread, std::mt19937& gen)
{
    uint64_t next = ((at - origin) / unit + 1) * unit + origin;
    int64_t to =
        static_cast<int64_t>(next - at) + static_cast<int>(gen() % (2 * spread + 1)) - spread;
    return to >= 1 ? static_cast<uint64_t>(to) : 1 + gen() % 4;
}

// Appends n random bytes, four from each number of gen.
void append_random(std::string& s, uint64_t n, std::mt19937& gen)
{
    for (uint64_t i = 0; i < n; i += 4) {
        uint32_t r = gen();
        for (uint64_t j = i; j < n && j < i + 4; j++, r >>= 8)
            s += static_cast<char>(r);
    }
}

// size bytes to list from start, after start bytes that the listing must
// not look at: runs of zeros and of other bytes, short and long, some past a
// chunk, and random stretches, each ending at a random length, near a chunk
// end (counted from start) or near a 512-byte boundary.
std::string seeded_input(uint64_t start, uint64_t size, std::mt19937& gen)
{
    std::string s;
    append_random(s, start, gen);
    const uint64_t end = start + size;
    while (s.size() < end) {
        uint64_t at = s.size();
        uint64_t len;
        switch (gen() % 4) {
        case 0:
            len = 1 + gen() % (gen() % 2 ? 70 : 700);
            break;
        case 1:
            len = length_to_near(at, start, chunk, 70, gen);
            break;
        case 2:
            len = length_to_near(at, 0, block, 40, gen);
            break;
        default:
            len = chunk + gen() % 3000;
        }
        len = std::min(len, end - at);
        switch (gen() % 4) {
        case 0:
            append_random(s, len, gen);
            break;
        case 1:
            s.append(len, '\0');
            break;
        case 2:  // a run of the byte before: the line that ends in it may fold
            s.append(len, s.empty() ? '\0' : s.back());
            break;
        default:
            s.append(len, static_cast<char>(gen()));
        }
    }
    return s;
}

// How many bytes a case lists: now and then none, mostly a few hundred, some
// ending near a chunk end or a block boundary, some past three chunks.
uint64_t seeded_size(uint64_t start, std::mt19937& gen)
{
    switch (gen() % 8) {
    case 0:
        return gen() % 40;
    case 1:
    case 2:
        return length_to_near(start, start, chunk * (1 + gen() % 3), 70, gen);
    case 3:
        return length_to_near(start, 0, block * (1 + gen() % 4), 40, gen);
    case 4:
        return 3 * chunk + gen() % chunk;
    default:
        return gen() % 3000;
    }
}


// Where two texts first differ, and what each holds there: from the line
// end before that place, or from at most back characters before it, to the
// next line end or 60 characters on.
std::string first_difference(const std::string& got, const std::string& want, size_t back = 140)
{
    size_t at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    auto around = [at, back](const std::string& text) {
        size_t from = text.rfind('\n', at);
        if (from == std::string::npos || from + back < at)
            from = at > back ? at - back : 0;
        size_t to = std::min({text.find('\n', at + 1), at + 60, text.size()});
        std::string quoted = "\"";
        quoted += escaped(text.substr(from, to - from));
        quoted += '"';
        return quoted;
    };
    return "first difference at " + std::to_string(at) + " of " + std::to_string(got.size()) +
           " (wanted " + std::to_string(want.size()) + "): got " + around(got) + ", wanted " +
           around(want);
}

struct Case {
    const Form& form;
    std::string input;  // the whole file
    uint64_t start;     // the start offset, as the driver aligns it
    const char* loops;  // which of the writers' loops listed it
    std::string listing;
    std::string name() const
    {
        return std::string(form.name) + " from 0x" + hex(start, 1) + " of 0x" +
               hex(input.size(), 1) + " bytes, " + loops + " loops";
    }
};

// The sets of loops a run can take on this processor: use_avx2 as the
// driver would set it.
std::vector<std::pair<const char*, bool>> loop_sets()
{
    std::vector<std::pair<const char*, bool>> sets;
    for (bool avx2 : in_process::loop_choices())
        sets.emplace_back(avx2 ? "AVX2" : "portable", avx2);
    return sets;
}

// Lists count seeded inputs in every form, each from a start offset of its
// own and of a size from size_of, with every set of loops, and hands each
// listing to check; the listings of the sets must be the same. Stops at the
// first failure.
void for_each_case(unsigned seed, int count, const std::function<void(const Case&)>& check,
                   uint64_t (*size_of)(uint64_t, std::mt19937&) = seeded_size)
{
    std::mt19937 gen(seed);
    for (int i = 0; i < count; i++) {
        for (const Form& form : forms) {
            uint64_t start = gen() % 3 == 0 ? 0 : gen() % (3 * chunk) / form.align * form.align;
            uint64_t size = size_of(start, gen);
            if (start > 0 && size == 0)
                size = 1;  // the driver refuses an offset at the end of the file
            std::string input = seeded_input(start, size, gen);
            std::string portable_listing;
            for (const auto& [loops, avx2] : loop_sets()) {
                in_process::use_loops(avx2);
                in_process::Listed listed = in_process::list(form.option, input, start);
                in_process::use_loops(false);
                Case c{form, input, start, loops, listed.listing};
                EXPECT_EQ(escaped(listed.messages), "") << c.name();
                EXPECT_EQ(listed.exit_code, 0) << c.name();
                if (!avx2)
                    portable_listing = c.listing;
                else if (c.listing != portable_listing)
                    ADD_FAILURE() << c.name() << " against the portable loops: "
                                  << first_difference(c.listing, portable_listing);
                check(c);
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

class ListingProperty : public ::testing::Test {
protected:
    void SetUp() override { in_process::limit_output_size(); }
};

// The case's listing is the one its rules give.
void expect_reference_listing(const Case& c)
{
    std::string want = reference_listing(c.form, c.input, c.start);
    if (c.listing != want)
        ADD_FAILURE() << c.name() << ": " << first_difference(c.listing, want);
}

TEST_F(ListingProperty, SeededListingsHoldTheirRecordsWhereTheRulesPutThem)
{
    int cases = 0;
    for_each_case(512, 1000, [&](const Case& c) {
        expect_reference_listing(c);
        cases++;
    });
    if (!HasFailure()) {  // every case was checked
        EXPECT_EQ(cases, 1000 * 9 * static_cast<int>(loop_sets().size()));
    }
}

// Sizes that take the writers through one read of the input into the next,
// or two: near a multiple of read_size from the start, or some chunks
// past one.
uint64_t size_past_reads(uint64_t start, std::mt19937& gen)
{
    if (gen() % 2 == 0)
        return length_to_near(start, start, read_size * (1 + gen() % 2), 70, gen);
    return read_size + gen() % (3 * chunk);
}

TEST_F(ListingProperty, SeededListingsOverSeveralReadsHoldTheirRecordsWhereTheRulesPutThem)
{
    int cases = 0;
    for_each_case(
        147456, 20,
        [&](const Case& c) {
            expect_reference_listing(c);
            cases++;
        },
        size_past_reads);
    if (!HasFailure()) {
        EXPECT_EQ(cases, 20 * 9 * static_cast<int>(loop_sets().size()));
    }
}

TEST_F(ListingProperty, SeededListingsCompressBackIntoTheListedBytes)
{
    int cases = 0;
    for_each_case(9216, 300, [&](const Case& c) {
        const uint64_t size = c.input.size();
        const std::string listed = c.input.substr(c.start);
        const std::pair<const char*, std::string> texts[] = {
            {"listing file", c.listing},
            {"console capture", as_capture(c.listing, size, c.start, c.start != 0, false)},
            {"console capture with CR LF", as_capture(c.listing, size, c.start, c.start != 0, true)},
            {"copy from a terminal window",
             without_trailing_spaces(as_capture(c.listing, size, c.start, c.start != 0, true))},
        };
        for (const auto& [kind, text] : texts) {
            in_process::Compressed got = in_process::compress(text);
            step_rules::Result steps = step_rules::compress(text);
            std::string where = c.name() + ", " + kind;
            EXPECT_TRUE(got.created) << where;
            if (got.bytes != listed)
                ADD_FAILURE() << where << ": rebuilt " << got.bytes.size() << " bytes, listed "
                              << listed.size() << ", " << first_difference(got.bytes, listed, 16);
            EXPECT_EQ(escaped(got.messages), escaped(steps.messages)) << where;
            EXPECT_EQ(got.exit_code, 0) << where;
            cases++;
        }
    });
    if (!HasFailure()) {
        EXPECT_EQ(cases, 300 * 9 * 4 * static_cast<int>(loop_sets().size()));
    }
}

}  // namespace
