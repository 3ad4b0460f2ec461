// Round trips: every listing form of generated inputs, as a listing file and
// as a console capture (LF, and CR LF with its leading carriage return),
// from the start and from a start offset, rebuilds exactly the listed bytes.
// What compress prints after the driver's line (the spaces of the refills
// at the end of the text) is what the step rules give for that text.
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fuzz/step_rules.h"
#include "harness.h"

namespace {

struct Input {
    std::string name;
    std::string bytes;
};

std::string text_bytes(size_t n, unsigned seed)
{
    // Words, digits, pairs of spaces and space-stars, "%" and "~": what a
    // translation column holds when the input is text.
    static const char* words[] = {"the", "quick", "0123", "abcdef", "ABCDEF", "  ", " *",
                                  "%d",  "~",     "*",    "\t",     "\r\n",   "Zz", "  *  "};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        s += words[gen() % (sizeof words / sizeof words[0])];
        s += ' ';
    }
    s.resize(n);
    return s;
}

// Random bytes with runs of one value planted at [from, to).
std::string with_runs(size_t n, unsigned seed, const std::vector<std::pair<size_t, size_t>>& runs,
                      char value)
{
    std::string s = random_bytes(n, seed);
    for (auto [from, to] : runs)
        for (size_t i = from; i < to && i < n; i++)
            s[i] = value;
    return s;
}

const std::vector<Input>& inputs()
{
    static const std::vector<Input> all = [] {
        std::vector<Input> v;
        v.push_back({"empty", ""});
        for (size_t n : {1, 9, 10, 55})
            v.push_back({"random " + std::to_string(n), random_bytes(n, 100 + n)});
        // Last lines of 1 to 7 bytes whose translation looks like digits, in
        // every layout.
        const std::string digits = "0123456789abcdefABCDEF0123456789abcdefABCDEF";
        for (size_t n : {1, 2, 3, 4, 5, 6, 7, 30, 38})
            v.push_back({"digit text " + std::to_string(n), digits.substr(0, n)});
        v.push_back({"text", text_bytes(3000, 7)});
        v.push_back({"random 70000", random_bytes(70000, 1)});
        // Runs that end at, or cross, the end of the first and second 9216-byte chunks.
        v.push_back({"runs at chunk ends",
                     with_runs(20000, 2, {{9216 - 40, 9216}, {18432 - 16, 18432 + 100}}, '\x55')});
        v.push_back({"run ends a chunk", with_runs(9216 + 300, 3, {{9216 - 100, 9216}}, '\0')});
        // Runs across 512-byte boundaries, one of them over several.
        v.push_back(
            {"runs across blocks",
             with_runs(3000, 4, {{500, 540}, {1000, 1100}, {1530, 1600}, {2040, 2600}}, 'A')});
        v.push_back({"leading run", std::string(1000, '\0') + random_bytes(200, 5)});
        v.push_back({"one run", std::string(70000, '\0')});
        v.push_back({"ff then run", std::string(1000, '\xff')});
        v.push_back({"trailing run", random_bytes(500, 6) + std::string(5000, '\xaa')});
        v.push_back({"run of more than three blocks",
                     random_bytes(100, 8) + std::string(40000, '\x11') + random_bytes(100, 9)});
        v.push_back({"text with zero runs",
                     text_bytes(1500, 10) + std::string(700, '\0') + text_bytes(600, 11)});
        return v;
    }();
    return all;
}

// The offset a form starts at for the offset argument asked.
uint64_t aligned(const std::string& form, uint64_t asked)
{
    bool per_16 = form == "-1" || form == "-21" || form == "-31";
    return asked & ~static_cast<uint64_t>(per_16 ? 0xf : 0x1ff);
}

std::string hex(uint64_t v, const char* format = "%llx")
{
    char buf[32];
    snprintf(buf, sizeof buf, format, static_cast<unsigned long long>(v));
    return buf;
}

// The driver's lines for a start offset, after its size line.
std::string offset_lines(uint64_t start, uint64_t size)
{
    std::string s = start != 0 ? hex(start, " offset 0x%llx") : " offset < 200 is ignored";
    return s + hex(size - start, " processing 0x%llx ");
}

class RoundTrip : public MorvelTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Compresses the listing text stored as name; the rebuilt file must be
    // expected, and standard output the driver's line and the end spaces.
    void compress_back(const std::string& name, const std::string& listing,
                       const std::string& expected)
    {
        SCOPED_TRACE(name);
        write_file(name, listing);
        RunResult r = run({"-c", name, "out.bin"});
        expect_run(r, banner_line(name, listing.size()) + step_rules::compress(listing).messages,
                   0);
        EXPECT_TRUE(read_file("out.bin") == expected)
            << "rebuilt " << read_file("out.bin").size() << " bytes, listed " << expected.size();
        unlink(path(name).c_str());
        unlink(path("out.bin").c_str());
    }
};

TEST_P(RoundTrip, EveryInputFromStartAndFromOffset)
{
    const std::string form = GetParam();
    for (const Input& input : inputs()) {
        uint64_t size = input.bytes.size();
        // The offset asked for, 0 for none: past the middle, so that the
        // listing from it still crosses chunk ends and block boundaries.
        std::vector<uint64_t> offsets = {0};
        if (size >= 2)
            offsets.push_back(std::min(size * 5 / 8 + 7, size - 1));
        for (uint64_t asked : offsets) {
            std::string offset = asked != 0 ? hex(asked, "+%llx") : std::string();
            SCOPED_TRACE(input.name + " " + form + " " + offset);
            uint64_t start = aligned(form, asked);
            std::string driver_lines = banner_line("in.bin", size);
            if (!offset.empty())
                driver_lines += offset_lines(start, size);
            write_file("in.bin", input.bytes);

            std::vector<std::string> args = {form, "in.bin", "in.lst"};
            if (!offset.empty())
                args.push_back(offset);
            RunResult listed = run(args);
            expect_run(listed, driver_lines, 0);
            ASSERT_EQ(listed.code, 0);
            EXPECT_EQ(files(), (std::vector<std::string>{"in.bin", "in.lst"}));
            std::string listing = read_file("in.lst");
            unlink(path("in.lst").c_str());

            args.erase(args.begin() + 2);
            RunResult shown = run(args);
            ASSERT_EQ(shown.code, 0);
            EXPECT_EQ(shown.err, "");
            ASSERT_EQ(escaped(shown.out), escaped(driver_lines + listing));

            std::string expected = input.bytes.substr(start);
            compress_back("in.lst", listing, expected);
            compress_back("capture.txt", shown.out, expected);
            compress_back("capture-crlf.txt", with_crlf(shown.out), expected);
            EXPECT_EQ(files(), (std::vector<std::string>{"in.bin"}));
            if (HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RoundTrip,
                         ::testing::Values("-1", "-2", "-3", "-21", "-31", "-k1", "-k2", "-k3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param + 1;
                             return "Option" + n;
                         });

// The program chooses its loops at start; MORVEL_PORTABLE=1 forces the
// portable ones. Either way every listing and every rebuilt file is the same,
// to standard output too, and so is every message.
TEST_F(MorvelTest, PortableLoopsGiveTheSameBytes)
{
    std::string bytes = random_bytes(30000, 61) + std::string(5000, '\0') + random_bytes(9000, 62);
    write_file("in.bin", bytes);
    RunOptions portable;
    portable.env = {"MORVEL_PORTABLE=1"};
    for (const char* form : {"-1", "-2", "-3", "-21", "-31", "-k1", "-k2", "-k3"}) {
        SCOPED_TRACE(form);
        RunResult fast = run({form, "in.bin"});
        RunResult slow = run({form, "in.bin"}, portable);
        EXPECT_EQ(fast.code, 0);
        EXPECT_TRUE(same_bytes(fast.out, slow.out));
        for (const std::string& text : {fast.out, with_crlf(fast.out)}) {
            write_file("in.txt", text);
            RunResult rebuilt = run({"-c", "in.txt", "fast.bin"});
            RunResult rebuilt_portably = run({"-c", "in.txt", "slow.bin"}, portable);
            EXPECT_EQ(rebuilt.code, 0);
            EXPECT_EQ(rebuilt.out, rebuilt_portably.out);
            EXPECT_TRUE(same_bytes(read_file("fast.bin"), bytes));
            EXPECT_TRUE(same_bytes(read_file("slow.bin"), bytes));
        }
    }
}

}  // namespace
