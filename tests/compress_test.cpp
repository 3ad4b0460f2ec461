// Compress (-c): sniffing, the two parsers, the spaces printed at the end of
// the text, refusals and failed reads and writes. Each case gives the exact
// listing text, the rebuilt bytes and what compress prints after the
// driver's line.
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "damage.h"
#include "fuzz/step_rules.h"
#include "harness.h"

namespace {

const std::string help_text =
    " inputfile not in packable format\n"
    "If translation follows data, 2 spaces after data\n"
    "Address must precede data if address field is present;\n"
    "Address is only used for repetition of bytes in compressed file\n"
    "\tA space must precede address, 2 spaces after address\n";
const std::string refusal = " inputfile not in packable format\n";

struct Case {
    const char* name;
    std::string listing;
    std::string bytes;    // the rebuilt file
    std::string printed;  // standard output after the driver's line
    int code = 0;
};

std::string repeat(const std::string& s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++)
        out += s;
    return out;
}

class Compress : public MorvelTest {
protected:
    // Runs compress on the listing as in.lst and checks everything it leaves.
    void check(const Case& c)
    {
        SCOPED_TRACE(c.name);
        fresh_dir();
        write_file("in.lst", c.listing);
        RunResult r = run({"-c", "in.lst", "out.bin"});
        expect_run(r, banner_line("in.lst", c.listing.size()) + c.printed, c.code);
        // A refused text creates no output.
        bool refused = c.printed.find(refusal) != std::string::npos;
        if (refused) {
            EXPECT_EQ(files(), (std::vector<std::string>{"in.lst"}));
        } else {
            EXPECT_EQ(files(), (std::vector<std::string>{"in.lst", "out.bin"}));
            EXPECT_TRUE(same_bytes(read_file("out.bin"), c.bytes));
        }

        // The step rules give the same: they are the oracle of the generated
        // cases below and of the round trips.
        step_rules::Result steps = step_rules::compress(c.listing);
        EXPECT_TRUE(same_bytes(steps.bytes, c.bytes)) << "the step rules";
        EXPECT_EQ(escaped(steps.messages), escaped(c.printed)) << "the step rules";
        EXPECT_EQ(steps.created, !refused) << "the step rules";
    }

    void check_all(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
            check(c);
    }

    // Runs compress on text and compares every result with the step rules.
    void check_against_steps(const std::string& what, const std::string& text)
    {
        SCOPED_TRACE(what);
        step_rules::Result steps = step_rules::compress(text);
        fresh_dir();
        write_file("in.lst", text);
        RunResult r = run({"-c", "in.lst", "out.bin"});
        EXPECT_EQ(escaped(r.out), escaped(banner_line("in.lst", text.size()) + steps.messages))
            << "text \"" << escaped(text) << "\"";
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, steps.exit_code);
        EXPECT_EQ(exists("out.bin"), steps.created) << "text \"" << escaped(text) << "\"";
        if (steps.created) {
            EXPECT_TRUE(same_bytes(read_file("out.bin"), steps.bytes))
                << "text \"" << escaped(text) << "\"";
        }
    }

    // The listing that the program writes for bytes with the option form.
    std::string listing_of(const std::string& form, const std::string& bytes)
    {
        fresh_dir();
        write_file("src.bin", bytes);
        RunResult r = run({form, "src.bin", "src.lst"});
        EXPECT_EQ(r.code, 0);
        return read_file("src.lst");
    }
};

TEST_F(Compress, SniffingRules)
{
    check_all({
        {"a space and a digit first: addressed, no leading line end needed",
         " 0000000  4142 4344  ABCD\n", "ABCD", "  "},
        {"a line end, a space and a digit: addressed", "\n 0000000  4142 4344  ABCD\n", "ABCD",
         "  "},
        {"a line end and a digit: bare", "\n41424344  ABCD\n", "ABCD", "  "},
        // Only 0-9, a-f and A-F are digits: a line that begins with another
        // code is session text, and a text of nothing else holds no listing.
        {"a line end and a colon: no listing line", "\n:1424344\n", "", refusal, 1},
        {"a repeat line first, then an addressed line",
         "\n      *  00  0000000-0000004\n 0000004  4142  AB\n", std::string(4, '\0') + "AB", "  "},
        {"a repeat line first, then a bare line", "\n      *  00  0000000-0000004\n4142  AB\n",
         std::string(4, '\0') + "AB", "  "},
        {"a repeat line without its line end, then a bare line",
         "      *  00  0000000-0000004\n4142  AB\n", std::string(4, '\0') + "AB", "  "},
        {"a repeat line and a line end that is the last character",
         "\n      *  00  0000000-0000004\n", std::string(4, '\0'), " "},
        {"a line of session text first", "Hello\n 0000000  4142  AB\n", "AB", "  "},
        {"nothing but session text", "Hello\nworld\n", "", refusal, 1},
        {"a lone line end", "\n", "", refusal, 1},
        {"a line end and a tab", "\n\t0000000  4142\n", "", refusal, 1},
        {"two spaces and 60 letters: the help text", "  " + std::string(60, 'x'), "", help_text, 1},
        {"a line end, two spaces and no line end after", "\n  0000000  4142  AB", "", help_text, 1},
        {"a first line beginning with M is dropped",
         "\nMORE NOTES 0000000  4142\n 0000000  4344  CD\n", "CD", "  "},
        {"a console capture", "\r\nMORVEL 1.0 a.bin 0x4\r\n 0000000  4142 4344  ABCD\r\n", "ABCD",
         "  "},
        {"a capture of a bare listing", "\r\nMORVEL 1.0 a.bin 0x4\r\n41424344  ABCD\r\n", "ABCD",
         "  "},
    });
}

TEST_F(Compress, NoSizeThreshold)
{
    const std::string nine = "\n 0000000  4142 4344 4546 4748 49  ABCDEFGHI\n";
    ASSERT_LT(nine.size(), 47u);
    const std::string one_run = "\n      *  00  0000000-0100000";
    check_all({
        {"the listing of a 9-byte file", nine, "ABCDEFGHI", "  "},
        {"a single repeat line as a file", one_run, std::string(0x100000, '\0'), ""},
        {"a single repeat line as a console capture", "\r\nMORVEL 1.0 z.bin 0x100000\r" + one_run,
         std::string(0x100000, '\0'), ""},
        {"a single repeat line without its line end", one_run.substr(1),
         std::string(0x100000, '\0'), ""},
        {"an empty text", "", "", ""},
        {"a capture with nothing after its banner line", "\r\nMORVEL 1.0 e.bin 0x0", "", ""},
        // A capture saved by an editor or a script keeps a final line end.
        {"EmptyCaptureWithFinalLineEndIsEmpty", "\nMORVEL 1.0 e.bin 0x0\n", "", ""},
        {"and with CR LF", "\r\nMORVEL 1.0 e.bin 0x0\r\n", "", ""},
        {"a lone carriage return is no listing", "\r", "", refusal, 1},
        {"a banner line that fills the first chunk is refused", "\nM" + std::string(9214, 'x'), "",
         refusal, 1},
        {"and so with a carriage return first", "\r\nM" + std::string(9213, 'x'), "", refusal, 1},
        // A banner line with nothing after it is the listing of an empty
        // file only when it tells a count of 0.
        {"a banner line of no listing run with nothing after it is refused",
         "\nM" + std::string(9213, 'x'), "", refusal, 1},
    });
}

TEST_F(Compress, DigitsInEitherCaseAndTheCodesBetween)
{
    check_all({
        {"0a0B", "\n 0000000  0a0B\n", "\x0a\x0b", " "},
        {"0A0b", "\n 0000000  0A0b\n", "\x0a\x0b", " "},
        // A bit flipped on a serial line turns a digit into ":" to "@" or
        // "`": no digit, which ends the hex field.
        {"codes 58 to 64 and the grave accent are no digits", "\n 0000000  :;<= >?@`\n", "",
         "   nothing rebuilt\n", 1},
        {"a colon after a byte", "\n 0000000  41:2 4344\n", "A", "  "},
        {"bare: digits in either case", "\n0a0B0A0b\n", "\x0a\x0b\x0a\x0b", " "},
        {"a lone digit before a space is dropped", "\n 0000000  02 4 05\n", "\x02\x05", " "},
        {"a lone digit last in a text without a line end", "\n 0000000  02034", "\x02\x03", " "},
        {"codes from 128 are no digits", "\n 0000000  41\x80\x86\n", "\x41", "  "},
        {"g to z are no digits", "\n 0000000  4g42\n 0000000  43\n", "\x43", " "},
    });
}

// A line of the addressed layout begins with a space, seven digits (or
// more, past 256 MiB) and two spaces; any other line is session text, and a
// text of nothing else holds no listing.
TEST_F(Compress, AddressFieldLength)
{
    check_all({
        {"7 address characters", "\n 0000000  4142 4344  ABCD\n", "ABCD", "  "},
        {"7 characters that are not all digits", "\n xyz~%-*  4142 4344  ABCD\n", "", refusal, 1},
        {"6 address characters", "\n 000000  4142 4344 4546 4748  ABCDEFGH\n", "", refusal, 1},
        {"5 address characters", "\n 00000  4142 4344  ABCD\n", "", refusal, 1},
        {"8 address characters below 10000000", "\n 00000000  4142 4344  ABCD\n", "", refusal, 1},
        {"a space among the 7", "\n 000 000  4142 4344  ABCD\n", "", refusal, 1},
        // Past 256 MiB addresses have 8 digits or more.
        {"8 digits from 10000000 on", "\n 10000000  4142 4344  ABCD\n 10000004  494a  IJ\n", "ABCDIJ",
         "  "},
        // A line that lost its space with its line end.
        {"7 digits and two spaces first on the line", "\n0000000  4142 4344  ABCD\n 0000004  494a  IJ\n",
         "ABCDIJ", "  "},
        // Session text among the lines, and a line whose address field is
        // damaged: the address after it tells the loss.
        {"a line of 6 address characters among others",
         "\n 0000000  4142  AB\n 000002  4344  CD\n 0000004  4546  EF\n", "ABEF",
         " address 0x4 where 0x2 was due: 0x2 bytes lost before line 4\n  ", 1},
    });
}

TEST_F(Compress, WhatEndsTheHexField)
{
    // The line after each case, at the address that its two bytes put it.
    const std::string next = "\n 0000002  494a  IJ\n";
    check_all({
        {"a carriage return", "\n 0000000  4142\r4344  ABCD" + next, "ABIJ", "  "},
        // What follows is the translation column of the bytes before it.
        {"two spaces", "\n 0000000  4142  AB4344  ABCD" + next, "ABIJ", "  "},
        {"a space and a star", "\n 0000000  4142 *AB4344  ABCD" + next, "ABIJ", "  "},
        {"a letter past F", "\n 0000000  4142 4g44 4546  ABCDEF" + next, "ABIJ", "  "},
        {"a tab", "\n 0000000  4142\t4344  ABCD" + next, "ABIJ", "  "},
        {"a blank line after an untranslated line", "\n 0000000  4142 4344\n\n 0000004  494a\n",
         "ABCDIJ", " "},
        {"a note after an untranslated line",
         "\n 0000000  4142 4344\nchecked: ok\n 0000004  494a\n", "ABCDIJ", " "},
        {"a note line with two spaces in it", "\n 0000000  4142  AB\nnote  0000010  494a\n" + next,
         "ABIJ", "  "},
        {"a kernel message between two lines", "\n 0000000  4142  AB\n[  123.456] usb 1-1: new device" + next,
         "ABIJ", "  "},
        {"bare: a carriage return is passed over", "\n0102\r0304\n", "\x01\x02\x03\x04", " "},
        {"bare: carriage return line ends of an untranslated line", "\r\n01020304\r\n05060708\r\n",
         "\x01\x02\x03\x04\x05\x06\x07\x08", "  "},
        {"bare: two spaces after 8 bytes", "\n4142434445464748  ABCDEFGH4142\n", "ABCDEFGH", "  "},
        {"bare: two spaces after 2 bytes", "\n4142  AB\n", "AB", "  "},
        {"bare: two spaces after a grouping space", "\n41424344   0123\n", "ABCD", "  "},
        // Only eight digits (a group of 24 bytes a line) come before a
        // single space on a bare line: this line is session text.
        {"bare: four digits and a single space first", "\n4142 43  ab  0000003-0000006", "", refusal, 1},
        {"bare: a letter past F first on a line", "\nG1424344\n45464748\n", "EFGH", " "},
        {"bare: a blank line", "\n41424344\n\n45464748\n", "ABCDEFGH", " "},
        {"bare: a block address line", "\n41424344\n  000000004\n45464748\n", "ABCDEFGH", " "},
    });
}

// A block-end line of 24 bytes a line ends with its block address, after
// one space untranslated. A last line, which ends with a line end, may hold
// the same characters: its translation is no block address.
TEST_F(Compress, LastLineThatLooksLikeABlockEndLineIsNotChecked)
{
    const std::string last_line = "\n20303132 33343536 37383961 62636465   0123456789abcde\n";
    const std::string block_end = "\n41414141 41414141   000000300";
    check_all({
        {"the listing of \" 0123456789abcde\"", last_line, " 0123456789abcde", "  "},
        // A first block address sets the start at the multiple of 0x200
        // below it: 0x200, so that 0x208 is due.
        {"a block-end line that ends the text is checked at its end", block_end, "AAAAAAAA",
         "   address 0x300 where 0x208 was due: 0xf8 bytes lost before line 2\n", 1},
        {"and one that a line end follows, at that line end", block_end + "\n41414141\n",
         "AAAAAAAAAAAA", " address 0x300 where 0x208 was due: 0xf8 bytes lost before line 2\n ", 1},
    });
}

TEST_F(Compress, RepeatLines)
{
    const std::string run20 = std::string(0x20, '\xab');
    check_all({
        // A run that nothing after it confirms expands when its repeat line
        // is as the writers print it.
        {"fill ab from 10 to 30", "\n      *  ab  0000010-0000030", run20, ""},
        {"fill in upper case", "\n      *  AB  0000010-0000030", run20, ""},
        {"addresses padded with spaces in front", "\n      *  ab       10-     30", "",
         " repeat line at 0x10 not as listed on line 2\n", 1},
        {"addresses padded with spaces after", "\n      *  ab  10     -30     ", "",
         " repeat line at 0x0 not as listed on line 2\n", 1},
        // One that the next address confirms is read as the fields say.
        // Where no start address told the listing's start, the address after a
        // run would be the one due whatever the run's length: it confirms
        // nothing, and a repeat line not in the writers' shape expands nothing.
        {"a run before any address, then an address", "\n      *  ab  0x00010-0000030\n 0000030  41  A\n", "A",
         " repeat line at 0x0 not as listed on line 2\n  ", 1},
        {"padded addresses that the next line confirms", "\n      *  ab       10-     30\n 0000030  4142  AB\n",
         run20 + "AB", "  "},
        // Without padding the fields would run into the next line: the line
        // end ends the repeat line, with no run, and the next line is read.
        // Its address, the first, tells the listing's start, and so cannot
        // confirm that the repeat line lost nothing.
        {"short addresses without padding", "\n      *  ab  10-30\n 0000010  4142  AB\n", "AB",
         " repeat line at 0x10 not as listed on line 2\n  ", 1},
        {"addresses of 8 digits", "\n      *  ab  10000010-10000030", run20, ""},
        // A repeat line that makes no run, and that nothing after it
        // confirms, is told.
        {"an end below the start", "\n      *  ab  0000030-0000010", "", " repeat line at 0x30 not as listed on line 2\n", 1},
        {"an end equal to the start", "\n      *  ab  0000030-0000030", "", " repeat line at 0x30 not as listed on line 2\n", 1},
        {"a signed start", "\n      *  ab  -000010-0000010", "", " repeat line at 0x0 not as listed on line 2\n", 1},
        {"a start without a digit", "\n      *  ab  zzzzzzz-0000030", "", " repeat line at 0x0 not as listed on line 2\n", 1},
        {"an end without a digit", "\n      *  ab  0000010-zzzzzzz", "", " repeat line at 0x10 not as listed on line 2\n", 1},
        {"fields of spaces only", "\n      *  ab" + std::string(17, ' '), "", " repeat line at 0x0 not as listed on line 2\n", 1},
        // A fill byte that is no digit is not consumed: the two characters
        // consumed after it are its own, and the addresses are read from two
        // characters earlier.
        {"a fill byte that is no digit shifts the fields",
         "\n 0000000  41  A\n      *  zz  0000000-0000003", "A",
         "   repeat line at 0x1 not as listed on line 3\n", 1},
        {"a fill byte that is no digit keeps the last byte",
         "\n 0000000  41  A\n      *  zz      0-0000003  ", "A",
         "  repeat line at 0x1 not as listed on line 3\n", 1},
        {"a repeat line then a data line", "\n      *  ab  0000010-0000030\n 0000030  4142  AB\n",
         run20 + "AB", "  "},
        {"more than three blocks", "\n      *  5a  0000000-0009000\n 0009000  41  A\n",
         std::string(0x9000, 'Z') + "A", "  "},
        // A repeat line that the text's end cut makes no run; its start
        // address, whole before the cut, is checked.
        {"a text that ends inside the fields", "\n 0000000  4142  AB\n      *  ab  0000010-00000",
         "AB", " address 0x10 where 0x2 was due: 0xe bytes lost before line 3\n", 1},
        {"bare: a text that ends inside the fields", "\n41424344\n      *  ab  0000010-00000",
         "ABCD", "  address 0x10 where 0x4 was due: 0xc bytes lost before line 3\n", 1},
        {"a text that ends inside the fields of a run that is due", "\n 0000000  4142  AB\n      *  ab  0000002-00000",
         "AB", " repeat line at 0x2 not as listed on line 3\n", 1},
        // A repeat head cut short heads no listing line.
        {"a text that ends in the repeat head", "\n 0000000  4142  AB\n      *", "AB", "  "},
    });
}

// One space is printed for each refill read that delivers nothing: the
// steps that start with one or two characters left.
TEST_F(Compress, SpacesPrintedAtTheEnd)
{
    check_all({
        {"a pair and a last line end", "\n 0000000  4142\n", "AB", " "},
        {"a grouping space and a last line end", "\n 0000000  4142 43 \n", "ABC", "  "},
        {"a translation column and a last line end", "\n 0000000  4142  AB\n", "AB", "  "},
        {"a complete repeat line", "\n 0000000  4142  AB\n      *  42  0000002-0000010",
         "AB" + std::string(14, 'B'), ""},
        {"a complete repeat line and a line end",
         "\n 0000000  4142  AB\n      *  42  0000002-0000010\n", "AB" + std::string(14, 'B'), " "},
        {"the text ends in a skipped translation column", "\n 0000000  4142 4344  ABCD", "ABCD",
         "  "},
        {"the translation column ends with two spaces", "\n 0000000  4142 4320  ABC  ", "ABC ",
         " "},
        {"the translation column ends with a space and a star", "\n 0000000  4142 202a  AB *",
         "AB *", " "},
        {"the text ends in an address field", "\n 0000000  4142  AB\n 00000", "AB", "  "},
        // A space alone is a blank line.
        {"the text ends after a line end and a space", "\n 0000000  4142  AB\n ", "AB", "  "},
        {"the text ends in the hex field on a pair", "\n 0000000  4142 43", "ABC", " "},
        {"the text ends in the hex field on a lone digit", "\n 0000000  4142 434", "ABC", " "},
        {"the text ends on a single space", "\n 0000000  4142 43 ", "ABC", " "},
        {"bare: a pair and a last line end", "\n41424344\n", "ABCD", " "},
        {"bare: a block-end line", "\n41424344 45464748   000000008", "ABCDEFGH", "  "},
        {"bare: the text ends in the hex field", "\n41424344 4546", "ABCDEF", " "},
    });
}

TEST_F(Compress, StartOffsetIntoTheListingText)
{
    const std::string listing =
        "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50  ABCDEFGHIJKLMNOP"
        "\n 0000010  5152 5354  QRST\n";
    write_file("in.lst", listing);
    // 0x44 is the line end of the second line; the offset is not aligned.
    RunResult r = run({"-c", "in.lst", "out.bin", "+44"});
    expect_run(r, banner_line("in.lst", listing.size()) + " offset 0x44 processing 0x1b " + "  ",
               0);
    EXPECT_EQ(files(), (std::vector<std::string>{"in.lst", "out.bin"}));
    EXPECT_EQ(read_file("out.bin"), "QRST");
}

// The first failed block write ends the work: one message, then nothing
// more is read, written or printed (no spaces at the end of the text), and
// the run ends with 1. In the hex field, and in the run of a repeat line.
TEST_F(Compress, FirstFailedBlockWriteEndsTheWork)
{
    // A run that its next line confirms, and that fills the first block.
    std::string confirmed_run = "\n 0000000  0102 03\n      *  ab  0000003-0002403\n 0002403  4142  AB\n";
    std::vector<std::pair<std::string, std::string>> cases = {
        {"-1", listing_of("-1", random_bytes(60000, 21))},
        {"-3", listing_of("-3", random_bytes(60000, 22))},
        {"-k2", listing_of("-k2", random_bytes(60000, 23))},
        {"a run that fills a block", confirmed_run},
    };
    for (const auto& [name, listing] : cases) {
        SCOPED_TRACE(name);
        fresh_dir();
        write_file("in.lst", listing);
        ASSERT_EQ(symlink("/dev/full", path("out.bin").c_str()), 0);
        RunResult r = run({"-c", "in.lst", "out.bin"});
        expect_run(r, banner_line("in.lst", listing.size()) + "write errno 28 ", 1);
        EXPECT_EQ(files(), (std::vector<std::string>{"in.lst", "out.bin"}));
        EXPECT_EQ(step_rules::compress(listing, 28).messages, "write errno 28 ");
    }
}

// A run of many blocks is written as whole blocks, more than a thousand at
// once: under a file-size limit met in the run's first block, at a block's
// end, partway through a write of many blocks or past the first thousand,
// the file holds the rebuilt bytes up to the limit, the failure is told
// once and nothing more is read; without a limit every byte is there.
TEST_F(Compress, LongRunsWrittenAsWholeBlocks)
{
    // Random bytes before the run, so that a block left as the data left it
    // shows.
    const std::string bytes = random_bytes(5000, 24) + std::string(9216 * 1030, 'Z') + "C";
    const std::string listing = listing_of("-1", bytes);
    ASSERT_LT(listing.size(), 30000u);
    for (int64_t limit : {int64_t{100}, int64_t{9216}, int64_t{9216 * 2 + 7}, int64_t{500000},
                          int64_t{9216 * 1024 + 3}, int64_t{9216 * 1029}, int64_t{-1}}) {
        SCOPED_TRACE(limit);
        fresh_dir();
        write_file("in.lst", listing);
        RunOptions options;
        options.file_size_limit = limit;
        RunResult r = run({"-c", "in.lst", "out.bin"}, options);
        std::string told = limit < 0 ? "  " : "write errno 27 ";
        expect_run(r, banner_line("in.lst", listing.size()) + told, limit < 0 ? 0 : 1);
        EXPECT_EQ(files(), (std::vector<std::string>{"in.lst", "out.bin"}));
        EXPECT_TRUE(same_bytes(read_file("out.bin"), limit < 0 ? bytes : bytes.substr(0, limit)));
    }
}

// The parser's loops that run ahead of the steps (pairs of the hex field,
// skipped lines, address fields) must stop exactly where the steps would
// refill: texts of every length around the end of the first and second
// chunk, cut in the hex field, an address field or a translation column.
class ChunkEnds : public Compress, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChunkEnds, TextsEndingAroundThemGiveWhatTheStepsGive)
{
    const std::string form = GetParam();
    std::string bytes = random_bytes(12000, 31);
    for (size_t i = 4000; i < 4100; i++)
        bytes[i] = ' ';  // two spaces in the translation columns
    std::string listing = listing_of(form, bytes);
    for (size_t end : {size_t{9216}, size_t{18432}}) {
        for (size_t n = end - 40; n <= end + 40 && n <= listing.size(); n++) {
            check_against_steps(form + " cut to " + std::to_string(n), listing.substr(0, n));
            if (HasFailure())
                return;
        }
    }
    check_against_steps(form + " as a capture",
                        "\r\nMORVEL 1.0 a.bin 0x2ee0\r" + listing.substr(0, 9300));
}

INSTANTIATE_TEST_SUITE_P(Forms, ChunkEnds, ::testing::Values("-1", "-k1", "-2", "-k3", "-31"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return "Option" + std::string(info.param + 1);
                         });

// Listings with characters changed, inserted and removed at random, all
// compared with the step rules: refusals, skips, repeat lines in odd places.
TEST_F(Compress, DamagedListingsGiveWhatTheStepsGive)
{
    std::vector<std::string> bases = {
        listing_of("-1",
                   "Pack my box with five dozen liquor jugs." + std::string(70, '\0') + "end"),
        listing_of("-k1", random_bytes(300, 41)),
        listing_of("-2", std::string(500, '\0') + "ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
        listing_of("-k2", random_bytes(600, 42)),
        listing_of("-3", random_bytes(200, 43) + std::string(400, '\x7e') + "tail"),
        listing_of("-k3", std::string(100, 'A') + random_bytes(100, 44)),
    };
    std::mt19937 gen(45);
    for (size_t b = 0; b < bases.size(); b++) {
        for (int i = 0; i < 40; i++) {
            std::string text = damaged(bases[b], gen);
            check_against_steps("base " + std::to_string(b) + " damage " + std::to_string(i), text);
            if (HasFailure())
                return;
        }
    }
}

// Regression: a read made ahead to see a wide address whole moved the end
// of the chunk, so a bare text cut inside a repeat line just past the first
// chunk printed a space that the steps do not print.
TEST_F(Compress, ReadAheadDoesNotMoveTheChunkEndOfABareText)
{
    // Lines of 32 bytes, the last one shorter, so that the second repeat
    // line begins 12 characters before the chunk's end.
    const std::string tail_before = "\n      *  41  00011ea-00011fa\n      *  42 ";
    std::string text = "\n";
    long bytes = 0;
    while (text.size() + 65 + tail_before.size() <= 9216) {
        text += repeat("41", 32) + "\n";
        bytes += 32;
    }
    long last = static_cast<long>(9216 - tail_before.size() - text.size()) / 2;
    text += repeat("41", last);
    bytes += last;
    char runs[64];
    snprintf(runs, sizeof runs, "\n      *  41  %07lx-%07lx\n      *  42 ", bytes, bytes + 16);
    text += runs;
    ASSERT_EQ(text.size(), 9216u);
    text += "0000";  // the second repeat line ends inside its fields
    check({"bare text cut in a repeat line after the first chunk", text, std::string(bytes + 16, 'A'),
           " repeat line at 0x11b4 not as listed on line 145\n", 1});
}

// Regression: the same read ahead, after an address field or before a
// repeat line near the end of a chunk, moved the chunk end that a failed
// block write leaves the text at; it now ends the work there.
TEST_F(Compress, ReadAheadDoesNotMoveTheChunkEndAfterAFailedWrite)
{
    std::string text;
    for (int line = 0; line < 611; line++) {
        char buf[16];
        snprintf(buf, sizeof buf, "\n %07x  4142", 2 * line);
        text += buf;
    }
    text += '\n';
    text.append(9172 - text.size(), 'x');  // a note line up to the repeat line
    text += "\n      *  00  00004c6-00104c6";
    text += "\n 00104c6  4142 4344 4546 4748 494a 4b4c 4d4e 4f50  ABCDEFGHIJKLMNOP\n";
    write_file("in.lst", text);
    ASSERT_EQ(symlink("/dev/full", path("out.bin").c_str()), 0);
    RunResult r = run({"-c", "in.lst", "out.bin"});
    expect_run(r, banner_line("in.lst", text.size()) + "write errno 28 ", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"in.lst", "out.bin"}));
    EXPECT_EQ(step_rules::compress(text, 28).messages, "write errno 28 ");
}

}  // namespace

namespace {

// A read of the listing that fails partway ends the text where it failed:
// what came before is rebuilt, " read errno %d " is told in place of the
// space of a read that finds nothing, no further read is made, and the run
// ends with 1. Cut within the first chunk, within a later one, and inside a
// repeat line.
TEST_F(Compress, ReadFailurePartwayEndsTheText)
{
    std::string data = random_bytes(30000, 21) + std::string(5000, '\0') + "tail";
    for (const char* form : {"-1", "-k3"}) {
        const std::string listing = listing_of(form, data);
        size_t run_at = listing.find("\n      *");
        ASSERT_NE(run_at, std::string::npos);
        for (size_t cut : {size_t{1000}, size_t{20000}, run_at + 12}) {
            SCOPED_TRACE(std::string(form) + " cut at " + std::to_string(cut));
            fresh_dir();
            RunOptions options;
            options.stdin_data = listing;
            options.fail_read_after = static_cast<long>(cut);
            RunResult r = run({"-c", "/dev/stdin", "out.bin"}, options);
            expect_run(r, banner_line("/dev/stdin", 0) + " read errno 5 ", 1);
            EXPECT_EQ(files(), (std::vector<std::string>{"out.bin"}));
            step_rules::Result cut_short = step_rules::compress(listing.substr(0, cut));
            EXPECT_TRUE(same_bytes(read_file("out.bin"), cut_short.bytes));
        }
    }
}

}  // namespace
