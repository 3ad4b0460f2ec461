// The command line and the run driver: which operation and listing form an
// option argument selects, which argument plays which part, the banner and
// the size line, the start offset, the checks on the input and the output
// file, the exit codes, and what a run does when standard output cannot be
// written.
//
// The operation a command line selected is told by what it leaves: a small
// input whose listing differs in every form, the piece xaa of a split, the
// bytes that a compress rebuilds.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The whole usage text, bell included.
const std::string kUsage =
    "\a\nUsage: morvel [-(123cks)] inputfile [outputfile] [+(hex offset)]\n\n"
    "\tdefault is -1, and you must provide inputfile name\n"
    "\tadditionally, you may specify an operation, an outputfile name\n"
    "\t\tand a hex offset into the inputfile\n"
    "\t-[123] = convert inputfile to text; [1]6, [2]4, or [3]2 bytes per line\n"
    "\t-c = compress text inputfile to binary outputfile\n"
    "\t-k = convert inputfile to text with no xlation, I know what I want\n"
    "\t-s = split binary inputfile into 16K xxa, xxb, xxc, ... binary files\n"
    "\t[+hex offset] = begin at hex offset into inputfile (e.g.) +1a00\n"
    "(e.g.)morvel -2 morvel.exe morvel.lst\n"
    "      morvel -c morvel.lst morvel.bin\n"
    "      compare morvel.exe morvel.bin\n"
    "      type morvel.lst\n"
    "\n(e.g.)morvel -k3 morvel.exe morvel.lst\n"
    "      type morvel.lst\n"
    "\n(e.g.)morvel -s zorp.bin\n";

const std::string kOnlyOne = " Only one operator (123cs) allowed";
const std::string kSameFile = "\nMORVEL 1.0 Can't use same file for input and output\n";
const std::string kBadStatus = "\nMORVEL 1.0 path bad status -1 errno 2\n";
const std::string kExceeds = " offset exceeds file size\n";
const std::string kIgnored = " offset < 200 is ignored";

// data.bin: 40 bytes, 0x28.
const std::string kPack = "Pack my box with five dozen liquor jugs.";

// Its listing in every form.
const std::string kList1 =  // none, -1
    "\n 0000000  5061 636b 206d 7920 626f 7820 7769 7468  Pack my box with"
    "\n 0000010  2066 6976 6520 646f 7a65 6e20 6c69 7175   five dozen liqu"
    "\n 0000020  6f72 206a 7567 732e  or jugs.\n";
const std::string kList1From10 =
    "\n 0000010  2066 6976 6520 646f 7a65 6e20 6c69 7175   five dozen liqu"
    "\n 0000020  6f72 206a 7567 732e  or jugs.\n";
const std::string kList1From1 =
    "\n 0000001  6163 6b20 6d79 2062 6f78 2077 6974 6820  ack my box with "
    "\n 0000011  6669 7665 2064 6f7a 656e 206c 6971 756f  five dozen liquo"
    "\n 0000021  7220 6a75 6773 2e  r jugs.\n";
const std::string kListK1 =  // -k, -k1
    "\n 0000000  5061 636b 206d 7920 626f 7820 7769 7468"
    "\n 0000010  2066 6976 6520 646f 7a65 6e20 6c69 7175"
    "\n 0000020  6f72 206a 7567 732e \n";
const std::string kList2 =
    "\n5061636b 206d7920 626f7820 77697468 20666976 6520646f  Pack my box with five do"
    "\n7a656e20 6c697175 6f72206a 7567732e  zen liquor jugs.\n";
const std::string kListK2 =
    "\n5061636b 206d7920 626f7820 77697468 20666976 6520646f"
    "\n7a656e20 6c697175 6f72206a 7567732e \n";
const std::string kList3 =
    "\n5061636b206d7920626f782077697468206669766520646f7a656e206c697175"
    "  Pack my box with five dozen liqu"
    "\n6f72206a7567732e  or jugs.\n";
const std::string kListK3 =
    "\n5061636b206d7920626f782077697468206669766520646f7a656e206c697175"
    "\n6f72206a7567732e\n";
const std::string kList21 =
    "\n 0000000  5061 636b 206d 7920 626f 7820 7769 7468 2066 6976 6520 646f  Pack my box with five do"
    "\n 0000018  7a65 6e20 6c69 7175 6f72 206a 7567 732e  zen liquor jugs.\n";
const std::string kList31 =
    "\n 0000000  5061 636b 206d 7920 626f 7820 7769 7468 2066 6976 6520 646f 7a65 6e20 6c69 7175"
    "  Pack my box with five dozen liqu"
    "\n 0000020  6f72 206a 7567 732e  or jugs.\n";

// data.lst: the listing of data.bin (177 bytes, 0xb1), and what a compress
// of it prints after the size line.
const std::string kCompressTail = "  ";

// tail.bin: 0x1a20 bytes, the last 32 of them known, so that a start offset
// near 0x1a00 lists a line or two whose addresses tell where it began.
const std::string kTailText = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
const std::string kTail1From1a00 =
    "\n 0001a00  4142 4344 4546 4748 494a 4b4c 4d4e 4f50  ABCDEFGHIJKLMNOP"
    "\n 0001a10  5152 5354 5556 5758 595a 3031 3233 3435  QRSTUVWXYZ012345";
const std::string kTail1From1a10 =
    "\n 0001a10  5152 5354 5556 5758 595a 3031 3233 3435  QRSTUVWXYZ012345";
const std::string kTail1From1a0f =
    "\n 0001a0f  5051 5253 5455 5657 5859 5a30 3132 3334  PQRSTUVWXYZ01234"
    "\n 0001a1f  35  5\n";
const std::string kTail1From1a1f = "\n 0001a1f  35  5\n";
const std::string kTail21From1a00 =
    "\n 0001a00  4142 4344 4546 4748 494a 4b4c 4d4e 4f50 5152 5354 5556 5758  ABCDEFGHIJKLMNOPQRSTUVWX"
    "\n 0001a18  595a 3031 3233 3435  YZ012345\n";
const std::string kTail21From1a10 =
    "\n 0001a10  5152 5354 5556 5758 595a 3031 3233 3435  QRSTUVWXYZ012345\n";
const std::string kTail2From1a00 =
    "\n41424344 45464748 494a4b4c 4d4e4f50 51525354 55565758  ABCDEFGHIJKLMNOPQRSTUVWX"
    "\n595a3031 32333435  YZ012345\n";
const std::string kTail3From1a00 =
    "\n4142434445464748494a4b4c4d4e4f505152535455565758595a303132333435"
    "  ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
const std::string kTailK1From1a00 =
    "\n 0001a00  4142 4344 4546 4748 494a 4b4c 4d4e 4f50"
    "\n 0001a10  5152 5354 5556 5758 595a 3031 3233 3435";
const std::string kTailK2From1a00 =
    "\n41424344 45464748 494a4b4c 4d4e4f50 51525354 55565758"
    "\n595a3031 32333435 \n";
const std::string kTailK3From1a00 =
    "\n4142434445464748494a4b4c4d4e4f505152535455565758595a303132333435";

std::string tail_bin() { return random_bytes(0x1a00, 11) + kTailText; }

// One run in a directory that holds exactly the files of before: the whole
// standard output and standard error, the exit code, and the files
// afterwards, which are those of before (unchanged unless named in after)
// and those of after. An argument that begins with {dir} names the case's
// directory there.
struct DirCase {
    std::string name;
    Files before;
    std::vector<std::string> args;
    std::string out;
    int code;
    Files after;
    RunOptions options = {};
    std::string err = "";
};

class DriverTest : public MorvelTest {
protected:
    // A fresh directory with the given files in it.
    void lay_out(const Files& files)
    {
        fresh_dir();
        write_files(files);
    }

    void check(const DirCase& c)
    {
        SCOPED_TRACE(c.name);
        lay_out(c.before);
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a.rfind("{dir}", 0) == 0)
                a = dir + a.substr(5);
        }
        RunResult r = run(args, c.options);
        expect_run(r, c.out, c.code, c.err);
        Files expected = c.before;
        for (const auto& [name, bytes] : c.after)
            expected[name] = bytes;
        expect_files(expected);
    }

    void check_all(const std::vector<DirCase>& cases)
    {
        for (const DirCase& c : cases)
            check(c);
    }
};

const Files kData = {{"data.bin", kPack}, {"data.lst", kList1}};
const std::string kDataLine = banner_line("data.bin", 0x28);
const std::string kListLine = banner_line("data.lst", 0xb1);

// ---------------------------------------------------------------------------
// Usage

TEST_F(DriverTest, UnusableCommandLinesShowTheUsageTextAlone)
{
    const std::string only = kOnlyOne + kUsage;
    check_all({
        {"no arguments", kData, {}, kUsage, 1, {}},
        {"- alone", kData, {"-"}, kUsage, 1, {}},
        {"- before an input", kData, {"-", "data.bin"}, kUsage, 1, {}},
        {"-x", kData, {"-x", "data.bin"}, kUsage, 1, {}},
        {"-x without input", kData, {"-x"}, kUsage, 1, {}},
        {"-x before a missing input", kData, {"-x", "missing.bin"}, kUsage, 1, {}},
        {"--", kData, {"--", "data.bin"}, kUsage, 1, {}},
        {"-a is no option", kData, {"-a", "data.bin"}, kUsage, 1, {}},
        {"-1 and a space", kData, {"-1 ", "data.bin"}, kUsage, 1, {}},
        {"-1x", kData, {"-1x", "data.bin"}, kUsage, 1, {}},
        // A character outside the table acts at once, before the count.
        {"-x12", kData, {"-x12", "data.bin"}, kUsage, 1, {}},
        {"-12x", kData, {"-12x", "data.bin"}, kUsage, 1, {}},
        {"-1k3", kData, {"-1k3", "data.bin"}, only, 1, {}},
        {"-1k3 without input", kData, {"-1k3"}, only, 1, {}},
        {"-123", kData, {"-123", "data.bin", "out.lst"}, only, 1, {}},
        {"-kkk", kData, {"-kkk", "data.bin"}, only, 1, {}},
        {"-sss", kData, {"-sss", "data.bin"}, only, 1, {}},
        {"-12c with an output", kData, {"-12c", "data.lst", "out.bin"}, only, 1, {}},
        // "c" without a usable output acts at once, before the count.
        {"-1kc without output", kData, {"-1kc", "data.lst"}, kUsage, 1, {}},
        {"-c without output", kData, {"-c", "data.lst"}, kUsage, 1, {}},
        {"-c alone", kData, {"-c"}, kUsage, 1, {}},
        {"-c with an offset as output", kData, {"-c", "data.lst", "+100"}, kUsage, 1, {}},
        {"-c with a + output", kData, {"-c", "data.lst", "+out.bin"}, kUsage, 1, {}},
        {"-C without output", kData, {"-C", "data.lst"}, kUsage, 1, {}},
        {"-1c without output", kData, {"-1c", "data.lst"}, kUsage, 1, {}},
        {"-c1 without output", kData, {"-c1", "data.bin"}, kUsage, 1, {}},
    });
}

// ---------------------------------------------------------------------------
// The option argument

TEST_F(DriverTest, OptionSelectsOperationAndListingForm)
{
    check_all({
        {"no option", kData, {"data.bin"}, kDataLine + kList1, 0, {}},
        {"-1", kData, {"-1", "data.bin"}, kDataLine + kList1, 0, {}},
        {"-11", kData, {"-11", "data.bin"}, kDataLine + kList1, 0, {}},
        {"-2", kData, {"-2", "data.bin"}, kDataLine + kList2, 0, {}},
        {"-3", kData, {"-3", "data.bin"}, kDataLine + kList3, 0, {}},
        {"-12: the last digit decides", kData, {"-12", "data.bin"}, kDataLine + kList2, 0, {}},
        {"-32", kData, {"-32", "data.bin"}, kDataLine + kList2, 0, {}},
        {"-23", kData, {"-23", "data.bin"}, kDataLine + kList3, 0, {}},
        {"-21: layout 0, 24 a line", kData, {"-21", "data.bin"}, kDataLine + kList21, 0, {}},
        {"-31: layout 0, 32 a line", kData, {"-31", "data.bin"}, kDataLine + kList31, 0, {}},
        {"-k", kData, {"-k", "data.bin"}, kDataLine + kListK1, 0, {}},
        {"-K", kData, {"-K", "data.bin"}, kDataLine + kListK1, 0, {}},
        {"-k1", kData, {"-k1", "data.bin"}, kDataLine + kListK1, 0, {}},
        {"-1k", kData, {"-1k", "data.bin"}, kDataLine + kListK1, 0, {}},
        {"-kk", kData, {"-kk", "data.bin"}, kDataLine + kListK1, 0, {}},
        {"-k2", kData, {"-k2", "data.bin"}, kDataLine + kListK2, 0, {}},
        {"-2k", kData, {"-2k", "data.bin"}, kDataLine + kListK2, 0, {}},
        {"-k3", kData, {"-k3", "data.bin"}, kDataLine + kListK3, 0, {}},
        {"-3k", kData, {"-3k", "data.bin"}, kDataLine + kListK3, 0, {}},
        {"-3K", kData, {"-3K", "data.bin"}, kDataLine + kListK3, 0, {}},
        {"-s", kData, {"-s", "data.bin"}, kDataLine + " done ", 0, {{"xaa", kPack}}},
        {"-S", kData, {"-S", "data.bin"}, kDataLine + " done ", 0, {{"xaa", kPack}}},
        {"-3s", kData, {"-3s", "data.bin"}, kDataLine + " done ", 0, {{"xaa", kPack}}},
        {"-ks", kData, {"-ks", "data.bin"}, kDataLine + " done ", 0, {{"xaa", kPack}}},
        {"-s3: a digit replaces s", kData, {"-s3", "data.bin"}, kDataLine + kList3, 0, {}},
        {"-sk", kData, {"-sk", "data.bin"}, kDataLine + kListK1, 0, {}},
        {"-s with an output argument, not created", kData, {"-s", "data.bin", "out.bin"},
         kDataLine + " done ", 0, {{"xaa", kPack}}},
        {"-cs", kData, {"-cs", "data.bin", "out.bin"}, kDataLine + " done ", 0, {{"xaa", kPack}}},
        {"-c", kData, {"-c", "data.lst", "out.bin"}, kListLine + kCompressTail, 0,
         {{"out.bin", kPack}}},
        {"-C", kData, {"-C", "data.lst", "out.bin"}, kListLine + kCompressTail, 0,
         {{"out.bin", kPack}}},
        {"-1c", kData, {"-1c", "data.lst", "out.bin"}, kListLine + kCompressTail, 0,
         {{"out.bin", kPack}}},
        {"-sc", kData, {"-sc", "data.lst", "out.bin"}, kListLine + kCompressTail, 0,
         {{"out.bin", kPack}}},
        {"-c1: a digit replaces c", kData, {"-c1", "data.bin", "out.lst"}, kDataLine, 0,
         {{"out.lst", kList1}}},
        {"-ck", kData, {"-ck", "data.bin", "out.lst"}, kDataLine, 0, {{"out.lst", kListK1}}},
    });
}

// ---------------------------------------------------------------------------
// Argument positions, the banner and the size line

TEST_F(DriverTest, ArgumentPositions)
{
    const std::string plus100 = random_bytes(0x100, 5) + kTailText.substr(0, 16);
    const std::string plus100_from_100 =
        "\n 0000100  4142 4344 4546 4748 494a 4b4c 4d4e 4f50  ABCDEFGHIJKLMNOP";
    const Files with_plus = {{"data.bin", kPack}, {"+100", plus100}};
    const std::string from10 = " offset 0x10 processing 0x18 ";
    check_all({
        {"input alone: listing to standard output", kData, {"data.bin"}, kDataLine + kList1, 0, {}},
        {"input and output", kData, {"data.bin", "out.lst"}, kDataLine, 0, {{"out.lst", kList1}}},
        {"an existing output is truncated", {{"data.bin", kPack}, {"out.lst", std::string(500, 'z')}},
         {"data.bin", "out.lst"}, kDataLine, 0, {{"out.lst", kList1}}},
        {"an option only counts first: -2 is the output", kData, {"data.bin", "-2"}, kDataLine, 0,
         {{"-2", kList1}}},
        {"words after the output are ignored", kData, {"-1", "data.bin", "out.lst", "extra"},
         kDataLine, 0, {{"out.lst", kList1}}},
        {"no option, words after the output", kData, {"data.bin", "out.lst", "extra"}, kDataLine, 0,
         {{"out.lst", kList1}}},
        {"offset from the last word", kData, {"data.bin", "out.lst", "extra", "+10"},
         kDataLine + from10, 0, {{"out.lst", kList1From10}}},
        {"offset from the last word, with option", kData, {"-1", "data.bin", "out.lst", "x", "+10"},
         kDataLine + from10, 0, {{"out.lst", kList1From10}}},
        {"offset as the output word: no file", kData, {"-1", "data.bin", "+10"},
         kDataLine + from10 + kList1From10, 0, {}},
        {"offset as the output word, no option", kData, {"data.bin", "+10"},
         kDataLine + from10 + kList1From10, 0, {}},
        {"output and offset", kData, {"-1", "data.bin", "out.lst", "+10"}, kDataLine + from10, 0,
         {{"out.lst", kList1From10}}},
        {"+100 is the input and the offset", with_plus, {"+100"},
         banner_line("+100", 0x110) + " offset 0x100 processing 0x10 " + plus100_from_100, 0, {}},
        {"+100 is the input and the offset, with option", with_plus, {"-1", "+100"},
         banner_line("+100", 0x110) + " offset 0x100 processing 0x10 " + plus100_from_100, 0, {}},
        // The offset word is no output, so the file it happens to name is
        // not compared with the input.
        {"an offset word that names the input", with_plus, {"-1", "./+100", "+100"},
         banner_line("./+100", 0x110) + " offset 0x100 processing 0x10 " + plus100_from_100, 0, {}},
    });
}

TEST_F(DriverTest, SizeLineShowsTheInputAsWrittenAndItsSize)
{
    const std::string tail = tail_bin();
    check_all({
        {"lowercase hex", {{"tail.bin", tail}}, {"-s", "tail.bin"},
         "\nMORVEL 1.0 tail.bin 0x1a20 done ", 0, {{"xaa", tail}}},
        {"name as written", {{"tail.bin", tail}}, {"-s", "./tail.bin"},
         "\nMORVEL 1.0 ./tail.bin 0x1a20 done ", 0, {{"xaa", tail}}},
        {"empty input", {{"empty.bin", ""}}, {"empty.bin"}, "\nMORVEL 1.0 empty.bin 0x0", 0, {}},
    });
}

TEST_F(DriverTest, PipeAsInputHasSizeZero)
{
    RunOptions piped;
    piped.stdin_data = "abcdefghijklmnopqrstuvwxyz";
    RunResult r = run({"/dev/stdin"}, piped);
    expect_run(r,
                  "\nMORVEL 1.0 /dev/stdin 0x0"
                  "\n 0000000  6162 6364 6566 6768 696a 6b6c 6d6e 6f70  abcdefghijklmnop"
                  "\n 0000010  7172 7374 7576 7778 797a  qrstuvwxyz\n",
                  0);
    expect_files({});

    // Any offset is refused on it, even one that converts to 0.
    r = run({"/dev/stdin", "+0"}, piped);
    expect_run(r, "\nMORVEL 1.0 /dev/stdin 0x0" + kExceeds, 1);
    expect_files({});
}

// A descriptor of 0 to 2 that the run starts without is taken before any
// file is opened, so that no file lands on it: a closed standard input
// reads as an empty one, and standard output stays unwritable, whatever
// the run opens later.
TEST_F(DriverTest, ClosedStandardInputIsTakenFirst)
{
    if (std::string emulator = interpreter_of(MORVEL_BIN); is_qemu(emulator))
        GTEST_SKIP() << "the program runs under " << emulator
                     << ", which holds it open on the lowest free descriptor: started with "
                        "standard input closed, the program finds its own file there";
    RunOptions no_stdin;
    no_stdin.close_stdin = true;
    expect_run(run({"/dev/stdin", "out.lst"}, no_stdin), "\nMORVEL 1.0 /dev/stdin 0x0", 0);
    expect_files({{"out.lst", ""}});
}

// The same for standard output.
TEST_F(DriverTest, ClosedStandardOutputIsTakenFirst)
{
    write_file("data.bin", kPack);
    RunOptions no_stdout;
    no_stdout.close_stdout = true;
    expect_run(run({"-2", "data.bin", "/dev/stdout"}, no_stdout), "", 1);
    expect_files({{"data.bin", kPack}});
}

// ---------------------------------------------------------------------------
// The start offset

TEST_F(DriverTest, OffsetIsAlignedByOperation)
{
    const std::string tail = tail_bin();
    const std::string junk = std::string(0x1a0f, 'X') + kList1;  // a listing from 0x1a0f
    const Files in = {{"tail.bin", tail}, {"junk.lst", junk}};
    const std::string line = banner_line("tail.bin", 0x1a20);
    const std::string at1a00 = line + " offset 0x1a00 processing 0x20 ";
    const std::string at1a10 = line + " offset 0x1a10 processing 0x10 ";
    check_all({
        // +1a0f: 16 and 512 both give 0x1a00; no alignment keeps 0x1a0f.
        {"none +1a0f", in, {"tail.bin", "+1a0f"},
         line + " offset 0x1a0f processing 0x11 " + kTail1From1a0f, 0, {}},
        {"-1 +1a0f", in, {"-1", "tail.bin", "+1a0f"}, at1a00 + kTail1From1a00, 0, {}},
        {"-21 +1a0f", in, {"-21", "tail.bin", "+1a0f"}, at1a00 + kTail21From1a00, 0, {}},
        {"-2 +1a0f", in, {"-2", "tail.bin", "+1a0f"}, at1a00 + kTail2From1a00, 0, {}},
        {"-3 +1a0f", in, {"-3", "tail.bin", "+1a0f"}, at1a00 + kTail3From1a00, 0, {}},
        {"-k +1a0f", in, {"-k", "tail.bin", "+1a0f"}, at1a00 + kTailK1From1a00, 0, {}},
        {"-k1 +1a0f", in, {"-k1", "tail.bin", "+1a0f"}, at1a00 + kTailK1From1a00, 0, {}},
        {"-k2 +1a0f", in, {"-k2", "tail.bin", "+1a0f"}, at1a00 + kTailK2From1a00, 0, {}},
        {"-k3 +1a0f", in, {"-k3", "tail.bin", "+1a0f"}, at1a00 + kTailK3From1a00, 0, {}},
        {"-s +1a0f", in, {"-s", "tail.bin", "+1a0f"},
         line + " offset 0x1a0f processing 0x11  done ", 0, {{"xaa", kTailText.substr(15)}}},
        {"-c +1a0f", in, {"-c", "junk.lst", "out.bin", "+1a0f"},
         banner_line("junk.lst", 0x1ac0) + " offset 0x1a0f processing 0xb1 " + kCompressTail, 0,
         {{"out.bin", kPack}}},
        // +1a1f: 16 gives 0x1a10, 512 gives 0x1a00.
        {"none +1a1f", in, {"tail.bin", "+1a1f"},
         line + " offset 0x1a1f processing 0x1 " + kTail1From1a1f, 0, {}},
        {"-1 +1a1f", in, {"-1", "tail.bin", "+1a1f"}, at1a10 + kTail1From1a10, 0, {}},
        {"-21 +1a1f", in, {"-21", "tail.bin", "+1a1f"}, at1a10 + kTail21From1a10, 0, {}},
        {"-2 +1a1f", in, {"-2", "tail.bin", "+1a1f"}, at1a00 + kTail2From1a00, 0, {}},
        {"-k1 +1a1f", in, {"-k1", "tail.bin", "+1a1f"}, at1a00 + kTailK1From1a00, 0, {}},
        {"-s +1a1f", in, {"-s", "tail.bin", "+1a1f"}, line + " offset 0x1a1f processing 0x1  done ",
         0, {{"xaa", "5"}}},
    });
}

TEST_F(DriverTest, OffsetAlignedToZeroIsIgnored)
{
    const std::string ignored = kDataLine + kIgnored + " processing 0x28 ";
    check_all({
        {"-3 +1ff", kData, {"-3", "data.bin", "+1ff"}, ignored + kList3, 0, {}},
        {"-2 +1ff", kData, {"-2", "data.bin", "+1ff"}, ignored + kList2, 0, {}},
        {"-k1 +1ff", kData, {"-k1", "data.bin", "+1ff"}, ignored + kListK1, 0, {}},
        {"-1 +f", kData, {"-1", "data.bin", "+f"}, ignored + kList1, 0, {}},
        {"-31 +f", kData, {"-31", "data.bin", "+f"}, ignored + kList31, 0, {}},
        {"-s +0", kData, {"-s", "data.bin", "+0"}, ignored + " done ", 0, {{"xaa", kPack}}},
        // Alignment comes before the size test: 0x100 on a file of 0x100
        // bytes becomes 0 with -k3.
        {"-k3 +100 on 0x100 bytes", {{"zero.bin", std::string(0x100, '\0')}},
         {"-k3", "zero.bin", "out.lst", "+100"},
         banner_line("zero.bin", 0x100) + kIgnored + " processing 0x100 ", 0,
         {{"out.lst", "\n      *  00  0000000-0000100"}}},
    });
}

TEST_F(DriverTest, OffsetConversion)
{
    const std::string at10 = kDataLine + " offset 0x10 processing 0x18 " + kList1From10;
    const std::string at0 = kDataLine + kIgnored + " processing 0x28 " + kList1;
    const std::string refused = kDataLine + kExceeds;
    check_all({
        {"+10", kData, {"data.bin", "+10"}, at10, 0, {}},
        {"+0x10 skips the 0x", kData, {"data.bin", "+0x10"}, at10, 0, {}},
        {"leading zeros", kData, {"data.bin", "+00000010"}, at10, 0, {}},
        {"+1000000010: the last eight digits", kData, {"data.bin", "+1000000010"}, at10, 0, {}},
        {"upper-case digits", kData, {"data.bin", "+0000001A"},
         kDataLine + " offset 0x1a processing 0xe "
                     "\n 000001a  6e20 6c69 7175 6f72 206a 7567 732e  n liquor jugs.\n",
         0, {}},
        {"white space before the digits", kData, {"data.bin", "+ \t10"}, at10, 0, {}},
        {"white space after 0x", kData, {"data.bin", "+0x 10"}, at10, 0, {}},
        {"a plus sign", kData, {"data.bin", "++10"}, at10, 0, {}},
        {"digits end at a non-digit", kData, {"data.bin", "+10zz"}, at10, 0, {}},
        {"+ alone", kData, {"data.bin", "+"}, at0, 0, {}},
        {"+zz", kData, {"data.bin", "+zz"}, at0, 0, {}},
        {"+0X10: upper-case X is no prefix", kData, {"data.bin", "+0X10"}, at0, 0, {}},
        {"+0x alone", kData, {"data.bin", "+0x"}, at0, 0, {}},
        {"+0", kData, {"data.bin", "+0"}, at0, 0, {}},
        {"+-0", kData, {"data.bin", "+-0"}, at0, 0, {}},
        {"+100000000 wraps to 0", kData, {"data.bin", "+100000000"}, at0, 0, {}},
        {"+-10 is refused", kData, {"data.bin", "+-10"}, refused, 1, {}},
        {"+0x-10 is refused", kData, {"data.bin", "+0x-10"}, refused, 1, {}},
        {"+-ffffffff negates to 1", kData, {"data.bin", "+-ffffffff"},
         kDataLine + " offset 0x1 processing 0x27 " + kList1From1, 0, {}},
        {"equal to the size", kData, {"data.bin", "+28"}, refused, 1, {}},
        {"+ffffffff", kData, {"data.bin", "+ffffffff"}, refused, 1, {}},
        {"-1 +2f aligns to 0x20", kData, {"-1", "data.bin", "+2f"},
         kDataLine + " offset 0x20 processing 0x8 \n 0000020  6f72 206a 7567 732e  or jugs.\n", 0,
         {}},
        {"-1 +3f aligns to 0x30, refused", kData, {"-1", "data.bin", "+3f"}, refused, 1, {}},
    });
}

TEST_F(DriverTest, OffsetOfTwentyThousandDigitsCountsItsLastEight)
{
    const std::string digits = std::string(19992, 'f') + "00000010";
    check_all({
        {"20000 digits", kData, {"data.bin", "+" + digits},
         kDataLine + " offset 0x10 processing 0x18 " + kList1From10, 0, {}},
        {"20000 digits after 0x", kData, {"data.bin", "out.lst", "+0x" + digits},
         kDataLine + " offset 0x10 processing 0x18 ", 0, {{"out.lst", kList1From10}}},
        {"20000 digits after a minus", kData, {"data.bin", "out.lst", "+-" + digits},
         kDataLine + kExceeds, 1, {}},
    });
}

TEST_F(DriverTest, OffsetBeyondTheSizeCreatesNoOutput)
{
    const Files in = {{"h.bin", std::string(0xff, '\0') + "Z"}, {"empty.bin", ""}};
    const std::string refused = banner_line("h.bin", 0x100) + kExceeds;
    check_all({
        {"+ff is the last byte", in, {"h.bin", "out.lst", "+ff"},
         banner_line("h.bin", 0x100) + " offset 0xff processing 0x1 ", 0,
         {{"out.lst", "\n 00000ff  5a  Z\n"}}},
        {"+100", in, {"h.bin", "out.lst", "+100"}, refused, 1, {}},
        {"+ffffffff", in, {"h.bin", "out.lst", "+ffffffff"}, refused, 1, {}},
        {"+-10", in, {"h.bin", "out.lst", "+-10"}, refused, 1, {}},
        {"-s +100: no piece either", in, {"-s", "h.bin", "out.bin", "+100"}, refused, 1, {}},
        {"-c +100", in, {"-c", "h.bin", "out.bin", "+100"}, refused, 1, {}},
        {"any offset into an empty file", in, {"empty.bin", "out.lst", "+0"},
         banner_line("empty.bin", 0) + kExceeds, 1, {}},
        {"+ alone into an empty file", in, {"-2", "empty.bin", "+"},
         banner_line("empty.bin", 0) + kExceeds, 1, {}},
    });
}

// Sizes and offsets are compared as the file system gives them, past 4 GiB
// too. The file is sparse, so it costs no disk.
TEST_F(DriverTest, SizeAbove4GiBIsTheTrueSize)
{
    MAKE_SPARSE_OR_SKIP("big.bin", 0x100000010, {});
    RunResult r = run({"-s", "big.bin", "+ffffffff"});
    expect_run(r, "\nMORVEL 1.0 big.bin 0x100000010 offset 0xffffffff processing 0x11  done ", 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"big.bin", "xaa"}));
    EXPECT_EQ(read_file("xaa"), std::string(0x11, '\0'));
}

// ---------------------------------------------------------------------------
// The input and the output file

// Whatever the operation, a missing input is told alike (see
// failure_test); here the names that lead to it.
TEST_F(DriverTest, MissingInputIsAFailedRun)
{
    check_all({
        {"option alone: empty name", kData, {"-1"}, kBadStatus, 1, {}},
        {"empty word", kData, {"-k", ""}, kBadStatus, 1, {}},
        {"the error number is the call's", kData, {"data.bin/x", "out.lst"},
         "\nMORVEL 1.0 path bad status -1 errno 20\n", 1, {}},
    });
}

// The input is checked before the offset is read, and the output created
// after the offset's lines: a failure is told where its check stands.
TEST_F(DriverTest, FailureIsToldWhereItsCheckStands)
{
    RunOptions appended;
    appended.stdout_path = "data.bin";
    appended.stdout_append = true;
    check_all({
        {"missing input", kData, {"missing.bin", "out.lst", "+10"}, kBadStatus, 1, {}},
        {"standard output that is the input", kData, {"-3", "data.bin", "+10"}, "", 1, {}, appended,
         kSameFile},
        {"an output that cannot be created", kData, {"-2", "data.bin", "nodir/x", "+10"},
         kDataLine + kIgnored + " processing 0x28 "
                                "EXIT from morvel with bad outputfile nodir/x open \n",
         1, {}},
        {"compress", kData, {"-c", "data.lst", "nodir/x.bin", "+1"},
         kListLine + " offset 0x1 processing 0xb0 "
                     "EXIT from morvel with bad outputfile nodir/x.bin open \n",
         1, {}},
    });

    SCOPED_TRACE("an input that cannot be opened");
    lay_out(kData);
    make_socket("sock");
    const Files before = snapshot();
    RunResult r = run({"-1", "./sock", "out.lst", "+10"});
    expect_run(r, "\nMORVEL 1.0 EXIT from morvel with bad inputfile open ./sock\n", 1);
    expect_files(before);
}

// Creating the output truncates it: when it is the input, the input would be
// lost before a byte of it is read.
TEST_F(DriverTest, SameFileIsRefused)
{
    const Files in = {{"data.bin", kPack}, {"data.lst", kList1}, {"+100", kPack}};
    check_all({
        {"other case", in, {"data.bin", "DATA.BIN"}, kSameFile, 1, {}},
        {"mixed case, with option and offset", in, {"-1", "data.bin", "Data.Bin", "+10"}, kSameFile, 1, {}},
        {"same name", in, {"-k", "data.bin", "data.bin"}, kSameFile, 1, {}},
        {"compress", in, {"-c", "data.lst", "DATA.LST"}, kSameFile, 1, {}},
        {"split", in, {"-s", "data.bin", "data.bin"}, kSameFile, 1, {}},
        {"a + output compared by name", in, {"+100", "+100"}, kSameFile, 1, {}},
        {"through ./", in, {"data.bin", "./data.bin"}, kSameFile, 1, {}},
        {"through ./ on the input", in, {"-2", "./data.bin", "data.bin"}, kSameFile, 1, {}},
        {"absolute path", in, {"data.bin", "{dir}/data.bin"}, kSameFile, 1, {}},
        {"compress through ./", in, {"-c", "data.lst", "./data.lst"}, kSameFile, 1, {}},
        {"split through ./", in, {"-s", "data.bin", "./data.bin", "+10"}, kSameFile, 1, {}},
        // A different file that holds the same bytes is no reason to refuse.
        {"a copy is another file", {{"data.bin", kPack}, {"copy.bin", kPack}}, {"data.bin", "copy.bin"},
         kDataLine, 0, {{"copy.bin", kList1}}},
    });
}

TEST_F(DriverTest, SameFileThroughLinkIsRefused)
{
    struct Case {
        std::string name;
        bool symbolic;
        std::vector<std::string> args;
    };
    for (const Case& c : std::vector<Case>{
             {"hard link as output", false, {"data.bin", "link.bin"}},
             {"hard link as input", false, {"-2", "link.bin", "data.bin"}},
             {"symbolic link as output", true, {"data.bin", "link.bin"}},
             {"symbolic link as input", true, {"-k3", "link.bin", "data.bin", "+10"}},
             {"symbolic link, split", true, {"-s", "data.bin", "link.bin"}},
         }) {
        SCOPED_TRACE(c.name);
        lay_out({{"data.bin", kPack}});
        if (c.symbolic)
            ASSERT_EQ(symlink("data.bin", path("link.bin").c_str()), 0);
        else
            ASSERT_EQ(link(path("data.bin").c_str(), path("link.bin").c_str()), 0);
        RunResult r = run(c.args);
        expect_run(r, kSameFile, 1);
        EXPECT_EQ(files(), (std::vector<std::string>{"data.bin", "link.bin"}));
        EXPECT_EQ(read_file("data.bin"), kPack);
        EXPECT_EQ(std::filesystem::is_symlink(path("link.bin")), c.symbolic);
    }
}

// An output named as the file that standard output already writes (through
// /dev/stdout, or by its own name) would be written twice, each opening at
// its own offset, one over the other: a file or a pipe is refused before
// anything is read or created. The console line stays where the shell sent
// it.
TEST_F(DriverTest, OutputThatIsStandardOutputIsRefused)
{
    const std::string refused = "\nMORVEL 1.0 Can't use standard output as the output file\n";
    RunOptions into_out;
    into_out.stdout_path = "out.bin";
    RunOptions into_listing;
    into_listing.stdout_path = "l.txt";
    check_all({
        {"compress into /dev/stdout redirected to a file", kData, {"-c", "data.lst", "/dev/stdout"}, "", 1,
         {{"out.bin", refused}}, into_out},
        {"a listing into /dev/stdout redirected to a file", kData, {"-1", "data.bin", "/dev/stdout"}, "", 1,
         {{"l.txt", refused}}, into_listing},
        {"the file standard output writes, by its name", kData, {"-k3", "data.bin", "l.txt"}, "", 1,
         {{"l.txt", refused}}, into_listing},
        {"compress into /dev/stdout on a pipe", kData, {"-c", "data.lst", "/dev/stdout"}, refused, 1, {}},
        {"a listing into /dev/stdout on a pipe", kData, {"data.bin", "/dev/stdout", "+10"}, refused, 1, {}},
        // Split writes pieces, and leaves its output argument alone.
        {"split", kData, {"-s", "data.bin", "/dev/stdout"}, kDataLine + " done ", 0, {{"xaa", kPack}}},
    });
}

// Standard output redirected to a file, and an output that already exists
// beside it on the same file system: another file, which is written as
// always. Only the file that standard output writes is refused.
TEST_F(DriverTest, OutputBesideTheFileOfStandardOutputIsWritten)
{
    const std::string notes = "notes the user keeps";
    RunOptions into_console;
    into_console.stdout_path = "console.txt";
    check_all({
        {"compress into an existing file",
         {{"data.lst", kList1}, {"out.bin", notes}},
         {"-c", "data.lst", "out.bin"},
         "",
         0,
         {{"out.bin", kPack}, {"console.txt", kListLine + kCompressTail}},
         into_console},
        {"a listing into an existing file",
         {{"data.bin", kPack}, {"out.lst", notes}},
         {"-2", "data.bin", "out.lst"},
         "",
         0,
         {{"out.lst", kList2}, {"console.txt", kDataLine}},
         into_console},
        {"a listing into an existing file named by its full path",
         {{"data.bin", kPack}, {"out.lst", notes}},
         {"-k3", "data.bin", "{dir}/out.lst"},
         "",
         0,
         {{"out.lst", kListK3}, {"console.txt", kDataLine}},
         into_console},
    });
}

// A terminal shows the console line and the output alike, and a device
// such as /dev/null takes what comes: neither is refused, whether it is the
// output or the input, and nothing is said into a file that is the input.
TEST_F(DriverTest, TerminalAndDeviceAreNotRefused)
{
    RunOptions to_null;
    to_null.stdout_path = "/dev/null";
    check_all({
        {"/dev/null listed to /dev/null", kData, {"/dev/null"}, "", 0, {}, to_null},
        {"compress into /dev/null, as standard output is", kData, {"-c", "data.lst", "/dev/null"}, "", 0, {},
         to_null},
    });

    SCOPED_TRACE("a listing typed at a terminal, compressed from /dev/stdin");
    lay_out({});
    RunOptions typed;
    typed.on_terminal = true;
    typed.terminal_input = kList1;
    RunResult r = run({"-c", "/dev/stdin", "copy.bin"}, typed);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find("Can't use"), std::string::npos) << escaped(r.out);
    EXPECT_EQ(read_file("copy.bin"), kPack);

    SCOPED_TRACE("compress into /dev/stdout on a terminal");
    lay_out(kData);
    RunOptions shown;
    shown.on_terminal = true;
    r = run({"-c", "data.lst", "/dev/stdout"}, shown);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(kPack), std::string::npos) << escaped(r.out);
}

// Standard output and standard error both appended to the input: the
// refusal has nowhere to go that leaves the input as it was, so it is not
// told, and the input keeps its bytes.
TEST_F(DriverTest, RefusalIsNotWrittenIntoTheInput)
{
    RunOptions both;
    both.stdout_path = "data.bin";
    both.stdout_append = true;
    both.stderr_to_stdout = true;
    check_all({
        {"a listing", kData, {"data.bin"}, "", 1, {}, both},
        {"compress", kData, {"-c", "data.bin", "out.bin"}, "", 1, {}, both},
        {"split", kData, {"-s", "data.bin"}, "", 1, {}, both},
    });
}

// ---------------------------------------------------------------------------
// A refused or failed run leaves every file as it was

TEST_F(DriverTest, RefusedRunLeavesTheOutputAsItWas)
{
    const std::string notes = "notes the user keeps";
    const std::string refused = " inputfile not in packable format\n";
    check_all({
        // The listing the user meant to rebuild from is named as the output.
        {"compress with the arguments swapped", {{"my.bin", kPack}, {"my.lst", kList1}},
         {"-c", "my.bin", "my.lst"}, banner_line("my.bin", 0x28) + refused, 1, {}},
        {"a refused compress creates no output", {{"my.bin", kPack}}, {"-c", "my.bin", "out.bin"},
         banner_line("my.bin", 0x28) + refused, 1, {}},
        {"the help text creates no output", {{"two.txt", "  " + std::string(60, 'x')}},
         {"-c", "two.txt", "out.bin"},
         banner_line("two.txt", 62) + refused +
             "If translation follows data, 2 spaces after data\n"
             "Address must precede data if address field is present;\n"
             "Address is only used for repetition of bytes in compressed file\n"
             "\tA space must precede address, 2 spaces after address\n",
         1, {}},
        // The empty listing is a listing: its empty file is made.
        {"an empty listing creates its empty file", {{"empty.lst", ""}, {"out.bin", notes}},
         {"-c", "empty.lst", "out.bin"}, banner_line("empty.lst", 0), 0, {{"out.bin", ""}}},
        {"an empty input creates the empty listing", {{"empty.bin", ""}, {"out.lst", notes}},
         {"empty.bin", "out.lst"}, banner_line("empty.bin", 0), 0, {{"out.lst", ""}}},
        // The habit of naming a prefix for split.
        {"split leaves its output argument alone", {{"data.bin", kPack}, {"notes.txt", notes}},
         {"-s", "data.bin", "notes.txt"}, kDataLine + " done ", 0, {{"xaa", kPack}}},
    });
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written (see also failure_test)

TEST_F(DriverTest, ClosedPipeWithSigpipeIgnoredEndsWithFailure)
{
    // Far more listing than a pipe holds, so that writing must fail.
    write_file("big.bin", random_bytes(1 << 20, 3));
    RunOptions options;
    options.close_pipe_early = true;
    options.ignore_sigpipe = true;
    options.timeout_seconds = 60;
    RunResult r = run({"big.bin"}, options);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files(), (std::vector<std::string>{"big.bin"}));
}

TEST_F(DriverTest, ClosedPipeWithDefaultSigpipeKillsTheRun)
{
    write_file("big.bin", random_bytes(1 << 20, 3));
    RunOptions options;
    options.close_pipe_early = true;
    options.timeout_seconds = 60;
    RunResult r = run({"-k", "big.bin"}, options);
    EXPECT_EQ(r.code, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files(), (std::vector<std::string>{"big.bin"}));
}

// A standard output set not to block (shared with a process that set it so)
// is slow, not broken: the run waits for the reader and the listing arrives
// whole.
TEST_F(DriverTest, NonBlockingStandardOutputWaitsForTheReader)
{
    write_file("big.bin", random_bytes(1 << 20, 4));
    RunResult expected = run({"big.bin"});
    ASSERT_EQ(expected.code, 0);

    RunOptions shared;
    shared.stdout_nonblocking = true;
    shared.stdout_read_delay_ms = 300;  // the pipe fills and the run finds it full
    RunResult r = run({"big.bin"}, shared);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), expected.out.size());
    EXPECT_TRUE(r.out == expected.out);
    EXPECT_EQ(files(), (std::vector<std::string>{"big.bin"}));
}

}  // namespace
