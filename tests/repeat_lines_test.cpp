// A repeat line is the one line of a listing whose bytes are not on it: its
// 30 characters may stand for gigabytes. Compress writes its run only once
// the listing confirms where the run ends (the next address; at the text's
// end, the count listed or else the writers' shape of the line), so that a
// damaged or stray repeat line never writes a run the listing does not
// hold. Each case damages the repeat line of a -1, -2 and -k3 listing, as a
// file and as a console capture, and checks the rebuilt bytes, every
// message, the exit code and that no more was written than the text's data
// lines and the runs it confirms, on every loop and in the step rules.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/step_rules.h"
#include "harness.h"
#include "in_process.h"

#ifndef MORVEL_SOURCE_DIR
#error "MORVEL_SOURCE_DIR must name the source tree"
#endif

namespace {

class RepeatLines : public ::testing::Test {
protected:
    void SetUp() override { in_process::limit_output_size(); }
};

// What compress should give for a text.
struct Want {
    std::string bytes;     // the output file
    std::string messages;  // everything compress prints
    int exit_code = 0;
};

// The text compressed on every loop, and by the step rules, gives want, and
// writes no more than most bytes: the text's data lines and the runs it
// confirms.
void expect_compressed(const std::string& what, const std::string& text, const Want& want,
                       uint64_t most)
{
    SCOPED_TRACE(what + ": text \"" + escaped(text.substr(0, 400)) + "\"");
    for (bool avx2 : in_process::loop_choices()) {
        SCOPED_TRACE(avx2 ? "AVX2 loops" : "portable loops");
        in_process::use_loops(avx2);
        in_process::Compressed got = in_process::compress(text);
        EXPECT_LE(got.bytes.size(), most)
            << "more written than the text's lines and confirmed runs";
        EXPECT_TRUE(same_bytes(got.bytes, want.bytes));
        EXPECT_EQ(escaped(got.messages), escaped(want.messages));
        EXPECT_EQ(got.exit_code, want.exit_code);
        EXPECT_TRUE(got.created);
    }
    in_process::use_loops(false);
    step_rules::Result steps = step_rules::compress(text, 0, in_process::compare_cap);
    EXPECT_TRUE(same_bytes(steps.bytes, want.bytes)) << "the step rules";
    EXPECT_EQ(escaped(steps.messages), escaped(want.messages)) << "the step rules";
    EXPECT_EQ(steps.exit_code, want.exit_code) << "the step rules";
}

// A console capture of a listing run, as a terminal shows it: the prompt and
// the command, the banner line, the listing with CR LF line ends, and the
// next prompt glued to the last line.
std::string captured(const std::string& option, const std::string& listing, uint64_t size)
{
    return "bash-5.2# morvel " + option + " in.bin" + as_capture(listing, size, 0, false, true) +
           "bash-5.2# ";
}

// The same finding one line later: a capture's listing begins on its third
// line, a listing file's on its second.
std::string line_later(const std::string& finding)
{
    size_t at = finding.find("line ");
    size_t digits = at == std::string::npos ? 0 : finding.find_first_not_of("0123456789", at + 5);
    if (at == std::string::npos || digits == at + 5)
        return finding;
    if (digits == std::string::npos)
        digits = finding.size();
    uint64_t line = std::stoull(finding.substr(at + 5, digits - at - 5));
    return finding.substr(0, at + 5) + std::to_string(line + 1) + finding.substr(digits);
}

// --- damage to the fields of a repeat line -------------------------------------

// The fields: "00  SSSSSSS-EEEEEEE", the fill byte at 0, the start address
// at 4, "-" at 11 and the end address at 12.
constexpr size_t start_at = 4, dash_at = 11, end_at = 12;
using Damage = std::string (*)(const std::string&);

std::string changed(const std::string& f, size_t at, char c)
{
    return f.substr(0, at) + c + f.substr(at + 1);
}
std::string doubled(const std::string& f, size_t at) { return f.substr(0, at + 1) + f.substr(at); }
char raised(char digit)
{
    return digit == '9' ? 'a' : digit == 'f' ? '0' : static_cast<char>(digit + 1);
}
char lowered(char digit)
{
    return digit == 'a' ? '9' : digit == '0' ? 'f' : static_cast<char>(digit - 1);
}

std::string intact(const std::string& f) { return f; }
std::string fill_digit_dropped(const std::string& f) { return f.substr(1); }
std::string dash_to_plus(const std::string& f) { return changed(f, dash_at, '+'); }
std::string dash_to_space(const std::string& f) { return changed(f, dash_at, ' '); }
std::string start_first_doubled(const std::string& f) { return doubled(f, start_at); }
std::string start_last_doubled(const std::string& f) { return doubled(f, start_at + 6); }
std::string end_first_doubled(const std::string& f) { return doubled(f, end_at); }
std::string end_last_doubled(const std::string& f) { return doubled(f, end_at + 6); }
std::string start_digit_raised(const std::string& f)
{
    return changed(f, start_at + 5, raised(f[start_at + 5]));
}
std::string start_first_to_9(const std::string& f) { return changed(f, start_at, '9'); }
std::string end_last_raised(const std::string& f)
{
    return changed(f, end_at + 6, raised(f[end_at + 6]));
}
std::string end_digit_lowered(const std::string& f)
{
    return changed(f, end_at + 5, lowered(f[end_at + 5]));
}
std::string end_first_to_9(const std::string& f) { return changed(f, end_at, '9'); }

// The listing with its one repeat line damaged.
std::string damaged_repeat_line(const std::string& listing, Damage damage)
{
    size_t at = listing.find("\n      *  ");
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(listing.find("\n      *  ", at + 1), std::string::npos) << "one repeat line";
    at += 10;
    return listing.substr(0, at) + damage(listing.substr(at, 19)) + listing.substr(at + 19);
}

// A listing in one form, with its one run.
struct Listed {
    const char* option;
    uint64_t from, to;                        // the run
    std::string file_spaces, capture_spaces;  // printed at the end of the text
    std::string text = "";
};

void list_each(std::vector<Listed>& listed, const std::string& bytes)
{
    for (Listed& l : listed) {
        l.text = in_process::list(l.option, bytes).listing;
        char line[40];
        snprintf(line, sizeof line, "\n      *  00  %07llx-%07llx",
                 static_cast<unsigned long long>(l.from), static_cast<unsigned long long>(l.to));
        ASSERT_NE(l.text.find(line), std::string::npos) << l.option << ": " << escaped(l.text);
    }
}

// 0x30 bytes of text, zeros up to 0x1c0, text up to 0x23c: a run that the
// next data line confirms in -1, the block-end line of 0x200 in -2, and the
// block address line of 0x200 in -k3.
std::string run_inside()
{
    std::string bytes = "The quick brown fox jumps over the lazy dog. 0123";
    bytes.resize(0x1c0, '\0');
    while (bytes.size() < 0x23c)
        bytes += "Pack my box with five dozen liquor jugs. ";
    bytes.resize(0x23c);
    return bytes;
}

TEST_F(RepeatLines, DamagedRepeatLineWritesItsRunOnlyWhereTheNextAddressConfirmsIt)
{
    const std::string bytes = run_inside();
    std::vector<Listed> listed = {{"-1", 0x40, 0x1c0, "  ", "  "},
                                  {"-2", 0x48, 0x198, "  ", "  "},
                                  {"-k3", 0x40, 0x1c0, " ", "  "}};
    list_each(listed, bytes);
    // The repeat line is line 6 of -1, 5 of -2, 4 of -k3; the line that
    // confirms its run is line 7 (0x1c0), 10 (the block-end line of 0x200)
    // and 7 (the block address line of 0x200). A finding is that of the
    // address that contradicts the run, in a capture one line later unless
    // given; "" is the exact bytes.
    struct Case {
        const char* what;
        Damage damage;
        std::array<std::string, 3> finding;
        std::array<std::string, 3> in_capture = {};
    };
    const std::string none;
    const std::string end_lost[] = {
        " address 0x1c0 where 0x40 was due: 0x180 bytes lost before line 7\n",
        " address 0x200 where 0xb0 was due: 0x150 bytes lost before line 10\n",
        " address 0x200 where 0x80 was due: 0x180 bytes lost before line 7\n"};
    const std::vector<Case> cases = {
        {"intact", intact, {none, none, none}},
        // The fields are read where the writers put them: the fill byte's
        // digits, two characters, seven, one and seven; the run is the one
        // listed, and the next address confirms it.
        {"a fill digit dropped", fill_digit_dropped, {none, none, none}},
        {"\"-\" changed to \"+\"", dash_to_plus, {none, none, none}},
        {"\"-\" changed to a space", dash_to_space, {none, none, none}},
        {"the end's last digit doubled", end_last_doubled, {none, none, none}},
        // The start address, the first seven digits, is the address of the
        // run's first byte, checked where it stands.
        {"the start's first digit doubled",
         start_first_doubled,
         {" address 0x4 where 0x40 was due: 0x3c bytes too many before line 6\n",
          " address 0x4 where 0x48 was due: 0x44 bytes too many before line 5\n",
          " address 0x4 where 0x40 was due: 0x3c bytes too many before line 4\n"}},
        {"a digit of the start raised",
         start_digit_raised,
         {" address 0x50 where 0x40 was due: 0x10 bytes lost before line 6\n",
          " address 0x58 where 0x48 was due: 0x10 bytes lost before line 5\n",
          " address 0x50 where 0x40 was due: 0x10 bytes lost before line 4\n"}},
        // In the bare layout the first address read sets the start at the
        // multiple of 0x200 below it: a listing from 0x9000000, whose run
        // ends below its start. The block address finds it.
        {"the start's first digit changed to 9",
         start_first_to_9,
         {" address 0x9000040 where 0x40 was due: 0x9000000 bytes lost before line 6\n",
          " address 0x200 where 0x90000b0 was due: 0x8fffeb0 bytes too many before line 10\n",
          " address 0x200 where 0x9000080 was due: 0x8fffe80 bytes too many before line 7\n"}},
        // The end read from the "-" on, or its first seven digits: a run of
        // nothing, and the next address tells the bytes lost.
        {"the start's last digit doubled",
         start_last_doubled,
         {end_lost[0], end_lost[1], end_lost[2]}},
        {"the end's first digit doubled",
         end_first_doubled,
         {end_lost[0], end_lost[1], end_lost[2]}},
        {"the end's last digit raised",
         end_last_raised,
         {" address 0x1c0 where 0x1c1 was due: 0x1 bytes too many before line 7\n",
          " address 0x200 where 0x201 was due: 0x1 bytes too many before line 10\n",
          " address 0x200 where 0x201 was due: 0x1 bytes too many before line 7\n"}},
        {"a digit of the end lowered",
         end_digit_lowered,
         {" address 0x1c0 where 0x1b0 was due: 0x10 bytes lost before line 7\n",
          " address 0x200 where 0x1f0 was due: 0x10 bytes lost before line 10\n",
          " address 0x200 where 0x1f0 was due: 0x10 bytes lost before line 7\n"}},
        // 151 MB that the next line contradicts, none of it written; in a
        // capture, a run past the count listed, which is not held at all.
        {"the end's first digit changed to 9",
         end_first_to_9,
         {" address 0x1c0 where 0x90001c0 was due: 0x9000000 bytes too many before line 7\n",
          " address 0x200 where 0x9000200 was due: 0x9000000 bytes too many before line 10\n",
          " address 0x200 where 0x9000200 was due: 0x9000000 bytes too many before line 7\n"},
         {line_later(end_lost[0]), line_later(end_lost[1]), line_later(end_lost[2])}},
    };
    for (const Case& c : cases) {
        for (size_t form = 0; form < listed.size(); form++) {
            const Listed& l = listed[form];
            const std::string& finding = c.finding[form];
            const std::string in_capture =
                c.in_capture[form].empty() ? line_later(finding) : c.in_capture[form];
            const std::string without_run = bytes.substr(0, l.from) + bytes.substr(l.to);
            const std::string text = damaged_repeat_line(l.text, c.damage);
            const std::string what = std::string(l.option) + ", " + c.what;
            Want file{bytes, l.file_spaces, 0}, capture{bytes, l.capture_spaces, 0};
            if (!finding.empty()) {
                file = {without_run, finding + l.file_spaces, 1};
                capture = {without_run, in_capture + l.capture_spaces, 1};
            }
            const uint64_t most = finding.empty() ? bytes.size() : without_run.size();
            expect_compressed(what + ", as a file", text, file, most);
            expect_compressed(what + ", as a capture", captured(l.option, text, bytes.size()),
                              capture, most);
        }
    }
}

// A run whose repeat line is the text's last line: in a capture the count
// listed confirms it; in a listing file, which lists no count, the line's
// shape: two digits, two spaces, seven digits, "-" and seven digits, then
// the text's end. A run that nothing confirms expands nothing and is told.
TEST_F(RepeatLines, LastRepeatLineIsConfirmedByTheCountOrByItsShape)
{
    const std::string bytes = "ABCDABCDABCDABCD" + std::string(0x1d0, '\0');
    std::vector<Listed> listed = {{"-1", 0x20, 0x1e0, "", "  "},
                                  {"-2", 0x18, 0x1e0, "", "  "},
                                  {"-k3", 0x20, 0x1e0, "", "  "}};
    list_each(listed, bytes);
    for (const Listed& l : listed)
        ASSERT_EQ(l.text.substr(l.text.size() - 8), "-00001e0") << l.option << ": the last line";
    // The repeat line is line 4 of -1, 3 of -2 and -k3. What compress
    // prints, the spaces at the end included; "" is the exact bytes, and "-"
    // no case: a listing file whose last line, in the writers' shape, nothing
    // can contradict.
    struct Case {
        const char* what;
        Damage damage;
        std::array<std::string, 3> file, capture;
        // In a capture, a run that does not take the bytes past the count is
        // written, and the count check tells of the bytes lost: the bytes
        // up to this address (0: none of the run).
        std::array<uint64_t, 3> capture_to = {};
    };
    const std::string none, no_case = "-";
    const std::array<std::string, 3> not_as_listed = {
        " repeat line at 0x20 not as listed on line 4\n",
        " repeat line at 0x18 not as listed on line 3\n",
        " repeat line at 0x20 not as listed on line 3\n"};
    const std::array<std::string, 3> count_short = {
        "   rebuilt 0x20 bytes, listed 0x1e0: 0x1c0 bytes lost\n",
        "   rebuilt 0x18 bytes, listed 0x1e0: 0x1c8 bytes lost\n",
        "   rebuilt 0x20 bytes, listed 0x1e0: 0x1c0 bytes lost\n"};
    auto after_a_space = [&](const std::array<std::string, 3>& told) {
        return std::array<std::string, 3>{" " + told[0], " " + told[1], " " + told[2]};
    };
    const std::vector<Case> cases = {
        {"intact", intact, {none, none, none}, {none, none, none}},
        // The bare layout prints a space for the refill that finds the
        // text's end inside the fields.
        {"a fill digit dropped",
         fill_digit_dropped,
         {not_as_listed[0], " " + not_as_listed[1], " " + not_as_listed[2]},
         {none, none, none}},
        {"\"-\" changed to \"+\"", dash_to_plus, not_as_listed, {none, none, none}},
        // An end address of eight digits below 0x10000000 is no grown one.
        {"the end's last digit doubled",
         end_last_doubled,
         after_a_space(not_as_listed),
         {none, none, none}},
        // Read as 0x1e: a run of nothing after 0x20, of 6 bytes after 0x18.
        {"the end's first digit doubled",
         end_first_doubled,
         after_a_space(not_as_listed),
         {count_short[0], "   rebuilt 0x1e bytes, listed 0x1e0: 0x1c2 bytes lost\n", count_short[2]},
         {0, 0x1e, 0}},
        {"the start's first digit doubled",
         start_first_doubled,
         {" address 0x2 where 0x20 was due: 0x1e bytes too many before line 4\n ",
          " address 0x1 where 0x18 was due: 0x17 bytes too many before line 3\n ",
          " address 0x2 where 0x20 was due: 0x1e bytes too many before line 3\n "},
         {" address 0x2 where 0x20 was due: 0x1e bytes too many before line 5\n  ",
          " address 0x1 where 0x18 was due: 0x17 bytes too many before line 4\n  ",
          " address 0x2 where 0x20 was due: 0x1e bytes too many before line 4\n  "}},
        {"a digit of the start raised",
         start_digit_raised,
         {" address 0x30 where 0x20 was due: 0x10 bytes lost before line 4\n",
          " address 0x28 where 0x18 was due: 0x10 bytes lost before line 3\n",
          " address 0x30 where 0x20 was due: 0x10 bytes lost before line 3\n"},
         {" address 0x30 where 0x20 was due: 0x10 bytes lost before line 5\n  ",
          " address 0x28 where 0x18 was due: 0x10 bytes lost before line 4\n  ",
          " address 0x30 where 0x20 was due: 0x10 bytes lost before line 4\n  "}},
        // Past the count: the count contradicts the run. Short of it, the
        // run is written, and the count tells.
        {"the end's last digit raised", end_last_raised, {no_case, no_case, no_case}, count_short},
        {"a digit of the end lowered",
         end_digit_lowered,
         {no_case, no_case, no_case},
         {"   rebuilt 0x1d0 bytes, listed 0x1e0: 0x10 bytes lost\n",
          "   rebuilt 0x1d0 bytes, listed 0x1e0: 0x10 bytes lost\n",
          "   rebuilt 0x1d0 bytes, listed 0x1e0: 0x10 bytes lost\n"},
         {0x1d0, 0x1d0, 0x1d0}},
        {"the end's first digit changed to 9",
         end_first_to_9,
         {no_case, no_case, no_case},
         count_short},
    };
    for (const Case& c : cases) {
        for (size_t form = 0; form < listed.size(); form++) {
            const Listed& l = listed[form];
            const std::string without_run = bytes.substr(0, l.from);
            const std::string text = damaged_repeat_line(l.text, c.damage);
            const std::string what = std::string(l.option) + ", " + c.what;
            if (c.file[form] != no_case) {
                Want want{bytes, l.file_spaces, 0};
                if (!c.file[form].empty())
                    want = {without_run, c.file[form], 1};
                expect_compressed(what + ", as a file", text, want, want.bytes.size());
            }
            Want want{bytes, l.capture_spaces, 0};
            if (!c.capture[form].empty())
                want = {c.capture_to[form] > 0 ? bytes.substr(0, c.capture_to[form]) : without_run,
                        c.capture[form], 1};
            expect_compressed(what + ", as a capture", captured(l.option, text, bytes.size()), want,
                              want.bytes.size());
        }
    }
}

std::string example(const std::string& name)
{
    std::ifstream f(std::string(MORVEL_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Texts that are no listing, or listings whose one repeat line lost or
// changed a digit, as users met them: none writes a run.
struct Stray {
    const char* what;
    std::string text;
    Want want;
};

std::vector<Stray> stray_runs()
{
    const std::string blocks = example("blocks.bin");
    std::string l2 = in_process::list("-2", blocks).listing;
    std::string run = "\n      *  00  0000000-00001e0\n";
    size_t at = l2.find(run);
    std::string l2_changed =
        at == std::string::npos
            ? std::string()
            : l2.substr(0, at) + "\n      *  00  0000000-90001e0\n" + l2.substr(at + run.size());
    const std::string abcd = "ABCDABCDABCDABCD";
    return {
        // No fill digits, "AB" where the separators stand, a space for "-":
        // 73 TB from the text's first address, which nothing confirms.
        {"t2.lst",
         "      *    AB414200 434441424344\r\n",
         {"", "   repeat line at 0xab414200 not as listed on line 1\n", 1}},
        {"a start of seven digits and an end of eleven",
         "      *    AB00000004142434400 ",
         {"", "  repeat line at 0xab00000 not as listed on line 1\n", 1}},
        // The next line's address contradicts the run: only the lines' bytes.
        {"t4.lst",
         "\n 0000000  4142 4344 4142 4344 4142 4344 4142 4344  ABCDABCDABCDABCD\n      *  00  "
         "0000010-90001e0\n 00001e0  4142  AB\n",
         {abcd + "AB",
          " address 0x1e0 where 0x90001e0 was due: 0x9000000 bytes too many before line 4\n  ", 1}},
        {"blocks.bin listed with -2, the run's end changed to 0x90001e0",
         l2_changed,
         {blocks.substr(0x1e0),
          " address 0x200 where 0x9000200 was due: 0x9000000 bytes too many before line 4\n  ", 1}},
        // A start address that stands whole on the repeat line's own line,
        // before the carriage return that cuts the fields, is checked.
        {"c.lst",
         "\n0\n      *    0000010\r\n 00\nab00",
         {std::string("\xab\0", 2),
          " address 0x10 where 0x0 was due: 0x10 bytes lost before line 3\n ", 1}},
    };
}

TEST_F(RepeatLines, StrayRunsWriteNothing)
{
    for (const Stray& s : stray_runs()) {
        ASSERT_FALSE(s.text.empty()) << s.what;
        expect_compressed(s.what, s.text, s.want, s.want.bytes.size());
    }
}

// The same as the recipes give them, under a file-size limit that a run
// written would meet at once.
class RepeatLineRecipes : public MorvelTest {};

TEST_F(RepeatLineRecipes, StrayRunsWriteNothing)
{
    for (const Stray& s : stray_runs()) {
        SCOPED_TRACE(s.what);
        fresh_dir();
        write_file("in.lst", s.text);
        RunOptions options;
        options.file_size_limit = 1 << 20;
        RunResult r = run({"-c", "in.lst", "out.bin"}, options);
        expect_run(r, banner_line("in.lst", s.text.size()) + s.want.messages, s.want.exit_code);
        expect_files({{"in.lst", s.text}, {"out.bin", s.want.bytes}});
    }
}

// The -2 listing of blocks.bin that the program writes to a file, its run's
// end changed as a serial line may change it.
TEST_F(RepeatLineRecipes, ChangedRunEndOfAListingFileWritesNoRun)
{
    const std::string blocks = example("blocks.bin");
    ASSERT_EQ(blocks.size(), 0x20eu);
    write_file("blocks.bin", blocks);
    ASSERT_EQ(run({"-2", "blocks.bin", "blocks.lst"}).code, 0);
    std::string text = read_file("blocks.lst");
    const std::string run_line = "\n      *  00  0000000-00001e0\n";
    size_t at = text.find(run_line);
    ASSERT_NE(at, std::string::npos) << escaped(text);
    text.replace(at + 22, 1, "9");
    write_file("blocks.lst", text);
    RunOptions options;
    options.file_size_limit = 1 << 20;
    RunResult r = run({"-c", "blocks.lst", "out.bin"}, options);
    expect_run(
        r,
        banner_line("blocks.lst", text.size()) +
            " address 0x200 where 0x9000200 was due: 0x9000000 bytes too many before line 4\n  ",
        1);
    expect_files({{"blocks.bin", blocks}, {"blocks.lst", text}, {"out.bin", blocks.substr(0x1e0)}});
}

}  // namespace
