// The listing writers, byte for byte: every form of the listing into a named
// file and to standard output, folding, block boundaries, chunk ends, start
// offsets, inputs that are pipes, and the failures that end a listing.
#include <string>
#include <vector>

#include "harness.h"

using namespace std::string_literals;

namespace {

using Names = std::vector<std::string>;

// One listing: the input, the option arguments that all give its form ("" for
// none), and the listing text they must write.
struct Case {
    // expect_cases puts this into the trace, so a failed check names the row it came from.
    const char* name;
    // Each argument is run on its own and must give the same listing to the byte, so two spellings
    // share a row only if they agree everywhere.
    Names options;
    // This becomes the whole of in.bin and may hold zero bytes. A plain literal converted to
    // std::string ends at its first zero, so such inputs are built with a count or with the s
    // suffix.
    std::string input;
    std::string listing;
    // The default lets a row leave this member out, and an empty list means that no lengths are
    // compared. The lengths of an empty listing therefore can't be pinned here; the comparison of
    // the text covers that case.
    std::vector<size_t> records = {};  // record lengths, when the case pins them
};

// Lengths of a listing's records, each counted with its leading line end; a
// last line is counted without its final line end.
std::vector<size_t> record_lengths(const std::string& listing)
{
    // A copy, because the final line end is taken off it below. For "\n 0000000  4142 4344
    // ABCD\n" the body keeps 26 characters and the result is {26}.
    std::string body = listing;
    // Data lines, repeat lines and block address lines start with a line end but don't finish with
    // one, so this changes a listing only when it ends in a last line. Left in place, that line
    // end would count as one more record of length 1.
    if (!body.empty() && body.back() == '\n')
        body.pop_back();  // the last line's own line end
    std::vector<size_t> lengths;
    // There is no step expression: start moves to the next record's line end at the bottom of the
    // body. An empty body skips the loop and gives an empty vector.
    for (size_t start = 0; start < body.size();) {
        // The search begins one past start because start is itself on a line end; from start it
        // would find the same place again and the loop would not advance.
        size_t next = body.find('\n', start + 1);
        // No further line end means that this record runs to the end of the text. Setting next to
        // the size counts it in full and also ends the loop.
        if (next == std::string::npos)
            next = body.size();
        lengths.push_back(next - start);
        start = next;
    }
    return lengths;
}

// Returns count consecutive byte values that wrap after 0xff: bytes_from(250, 10) gives fa to ff
// and then 00 to 03. No two neighbours are equal, not even at the wrap, so the result holds no run
// that could fold.
std::string bytes_from(int first, int count)
{
    std::string s;
    for (int i = 0; i < count; i++)
        s += static_cast<char>((first + i) & 0xff);
    return s;
}

// Runs the program on in.bin and compares standard output, exit code, the files left behind and
// the listing itself. Tests with a plain table go through expect_cases, which calls expect_listing
// for each option; tests with start offsets call expect_listing directly, because they must also
// state what the driver prints about the offset.
class ListingTest : public MorvelTest {
protected:
    // Lists in.bin with the given option argument into out.lst, then to
    // standard output, and checks everything each run leaves. offset_text is
    // what the driver prints about the offset argument. Returns the text
    // written into out.lst.
    std::string expect_listing(const std::string& option, const std::string& input,
                               const std::string& listing, const std::string& offset = "",
                               const std::string& offset_text = "")
    {
        // One table row can run several options, so the option and the offset go into the trace as
        // well.
        SCOPED_TRACE("option \"" + option + "\"" + (offset.empty() ? "" : " " + offset));
        // Each of the two runs starts from an empty directory, so the files() check after it sees
        // the input and what that run created, and nothing from the run before.
        fresh_dir();
        write_file("in.bin", input);
        Names args;
        // "" stands for no option at all. It must add no argument, since an empty string on the
        // command line would be an argument of its own.
        if (!option.empty())
            args.push_back(option);
        args.push_back("in.bin");
        // Both runs print this line to standard output whether or not the listing goes there, so
        // it is built once. It holds the input's size, and offset_text follows it directly with no
        // line end between them.
        std::string driver_line = banner_line("in.bin", input.size()) + offset_text;

        Names to_file = args;
        // The offset comes after the output name here and directly after the input name in the
        // second run, so it is tested in both positions.
        to_file.push_back("out.lst");
        if (!offset.empty())
            to_file.push_back(offset);
        RunResult r = run(to_file);
        // With an output file named, standard output must hold the driver's line alone; listing
        // text leaking into it would fail here.
        expect_run(r, driver_line, 0);
        EXPECT_EQ(files(), (Names{"in.bin", "out.lst"}));
        std::string written = read_file("out.lst");
        EXPECT_EQ(escaped(written), escaped(listing));

        // Without this, out.lst from the first run would still be there, and the check below could
        // not tell whether the second run had created a file.
        fresh_dir();
        write_file("in.bin", input);
        Names to_stdout = args;
        if (!offset.empty())
            to_stdout.push_back(offset);
        r = run(to_stdout);
        // Nothing has to be added between the two parts, because each record brings its own
        // leading line end. For an empty listing the output is the driver's line alone.
        expect_run(r, driver_line + listing, 0);
        EXPECT_EQ(files(), (Names{"in.bin"}));
        // The text read back from out.lst is returned rather than the expected one, so that a
        // caller measures what the program really wrote.
        return written;
    }

    // Runs each row once per option. With the two runs inside expect_listing, a row with four
    // spellings starts the program eight times.
    void expect_cases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            for (const std::string& option : c.options) {
                std::string written = expect_listing(option, c.input, c.listing);
                // The text has already been compared with the row's listing, so the lengths are a
                // second, independent check: a space lost both in the program and in the expected
                // text would still show up here.
                if (!c.records.empty()) {
                    EXPECT_EQ(record_lengths(written), c.records);
                }
            }
        }
    }
};

// These two agree as long as no start offset is given. With an offset they part: no option takes
// it as written, while -1 rounds it down to a multiple of 16. Tests with offsets therefore name
// one option instead of using this list.
const Names translated_16 = {"", "-1"};
// Four spellings of one form: the letter in either case, with the digit 1 left out, after it or
// before it.
const Names untranslated_16 = {"-k", "-k1", "-K", "-1k"};
const Names translated_24 = {"-2"};
const Names untranslated_24 = {"-k2", "-2k"};
const Names translated_32 = {"-3"};
const Names untranslated_32 = {"-k3", "-3k"};
// For inputs whose listing doesn't depend on the form: an empty one, or one that folds completely.
// A data line would differ between the layouts, so no row that lists bytes can use this.
const Names every_form = {"", "-1", "-2", "-3", "-21", "-31", "-k", "-k1", "-k2", "-k3"};

// 40 bytes without a run: at 16 a line that is two data lines and a last line of 8 bytes, which
// ends on a full group and so keeps its grouping space.
const std::string pangram = "Pack my box with five dozen liquor jugs.";

TEST_F(ListingTest, FormatExamples)
{
    std::string alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // 448 zeros, 62 letters and digits and 2 more bytes make exactly 512, so the second data line
    // of 32 ends on the boundary 0x200 and a block address line follows it. The s suffix matters:
    // without it the literal would end at its zero byte, and the boundary would fall inside the
    // text after it.
    std::string blocks_of_32 = std::string(448, '\0') + alnum + "\x00\xff"s + "end of data";
    // Runs end on a whole fold window, which is two lines long. In the row with 100 zeros, three
    // windows of 32 reach 0x60 and the fourth holds "xyz", so the last 4 zeros are listed. With
    // 500 zeros at 24 a line, ten windows of 48 reach 0x1e0; one data line then ends at 0x1f8,
    // which leaves 8 bytes for the block-end line before 0x200.
    expect_cases({
        {"pangram, translated, 16 a line",
         translated_16,
         pangram,
         "\n 0000000  5061 636b 206d 7920 626f 7820 7769 7468  Pack my box with"
         "\n 0000010  2066 6976 6520 646f 7a65 6e20 6c69 7175   five dozen liqu"
         "\n 0000020  6f72 206a 7567 732e  or jugs.\n",
         {68, 68, 40}},
        {"pangram, untranslated, 16 a line",
         untranslated_16,
         pangram,
         "\n 0000000  5061 636b 206d 7920 626f 7820 7769 7468"
         "\n 0000010  2066 6976 6520 646f 7a65 6e20 6c69 7175"
         "\n 0000020  6f72 206a 7567 732e \n",
         {50, 50, 31}},
        {"letters, then a run of 0xff that ends the input",
         translated_16,
         "ABCDEFGHIJKLMNO" + std::string(41, '\xff'),
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4fff  ABCDEFGHIJKLMNO~"
         "\n      *  ff  0000010-0000038",
         {68, 29}},
        {"leading zeros fold from address 0",
         translated_16,
         std::string(100, '\0') + "xyz",
         "\n      *  00  0000000-0000060"
         "\n 0000060  0000 0000 7879 7a  ~~~~xyz\n",
         {29, 37}},
        {"zeros, then letters across 0x200, translated",
         translated_24,
         std::string(500, '\0') + "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
         "\n      *  00  0000000-00001e0"
         "\n00000000 00000000 00000000 00000000 00000000 41424344  ~~~~~~~~~~~~~~~~~~~~ABCD"
         "\n45464748 494a4b4c  EFGHIJKL    000000200"
         "\n4d4e4f50 51525354 55565758 595a  MNOPQRSTUVWXYZ\n",
         {29, 80, 41, 48}},
        {"zeros, then letters across 0x200, untranslated",
         untranslated_24,
         std::string(500, '\0') + "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
         "\n      *  00  0000000-00001e0"
         "\n00000000 00000000 00000000 00000000 00000000 41424344"
         "\n45464748 494a4b4c   000000200"
         "\n4d4e4f50 51525354 55565758 595a\n",
         {29, 54, 30, 32}},
        {"zeros, then a block address line, translated",
         translated_32,
         blocks_of_32,
         "\n      *  00  0000000-00001c0"
         "\n303132333435363738394142434445464748494a4b4c4d4e4f50515253545556"
         "  0123456789ABCDEFGHIJKLMNOPQRSTUV"
         "\n5758595a6162636465666768696a6b6c6d6e6f707172737475767778797a00ff"
         "  WXYZabcdefghijklmnopqrstuvwxyz~~"
         "\n  000000200"
         "\n656e64206f662064617461  end of data\n",
         {29, 99, 99, 12, 36}},
        {"zeros, then a block address line, untranslated",
         untranslated_32,
         blocks_of_32,
         "\n      *  00  0000000-00001c0"
         "\n303132333435363738394142434445464748494a4b4c4d4e4f50515253545556"
         "\n5758595a6162636465666768696a6b6c6d6e6f707172737475767778797a00ff"
         "\n  000000200"
         "\n656e64206f662064617461\n",
         {29, 65, 65, 12, 23}},
    });
}

TEST_F(ListingTest, OneRecordOfEachLength)
{
    // 32 different characters, so a prefix of 16, 24 or 32 is exactly one full line in its form
    // and nothing in it folds. A full line is a data line even at the end of the input, which is
    // why these listings have no final line end.
    std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    // The lengths add up from the parts. At 16 a line: 11 characters up to the hex field, 39 for
    // eight groups and the spaces between them, then 2 spaces and 16 characters of column, 68 in
    // all, or 50 without the column. At 24: 1 + 53 = 54, and 26 more make 80. At 32: 1 + 64 = 65,
    // and 34 more make 99.
    expect_cases({
        {"data line, 16 a line, translated",
         translated_16,
         letters.substr(0, 16),
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50  ABCDEFGHIJKLMNOP",
         {68}},
        {"data line, 24 a line, translated",
         translated_24,
         letters.substr(0, 24),
         "\n41424344 45464748 494a4b4c 4d4e4f50 51525354 55565758  ABCDEFGHIJKLMNOPQRSTUVWX",
         {80}},
        {"data line, 32 a line, translated",
         translated_32,
         letters,
         "\n4142434445464748494a4b4c4d4e4f505152535455565758595a303132333435"
         "  ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
         {99}},
        {"data line, 16 a line, untranslated",
         untranslated_16,
         letters.substr(0, 16),
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50",
         {50}},
        {"data line, 24 a line, untranslated",
         untranslated_24,
         letters.substr(0, 24),
         "\n41424344 45464748 494a4b4c 4d4e4f50 51525354 55565758",
         {54}},
        {"data line, 32 a line, untranslated",
         untranslated_32,
         letters,
         "\n4142434445464748494a4b4c4d4e4f505152535455565758595a303132333435",
         {65}},
        {"addressed data line, 24 a line",
         {"-21"},
         letters.substr(0, 24),
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50 5152 5354 5556 5758"
         "  ABCDEFGHIJKLMNOPQRSTUVWX",
         {96}},
        {"addressed data line, 32 a line",
         {"-31"},
         letters,
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50 5152 5354 5556 5758 595a 3031"
         " 3233 3435  ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
         {124}},
        // The second line's address counts 24 bytes on, not 16.
        {"addressed lines of 24 advance by 24",
         {"-21"},
         letters.substr(0, 24) + "yz!",
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50 5152 5354 5556 5758"
         "  ABCDEFGHIJKLMNOPQRSTUVWX"
         "\n 0000018  797a 21  yz!\n",
         {96, 23}},
        // The first compare byte is 0 and the window is cut at the end of
        // the input, in every form alike.
        {"five zero bytes are one repeat line",
         every_form,
         std::string(5, '\0'),
         "\n      *  00  0000000-0000005",
         {29}},
    });
}

TEST_F(ListingTest, EndsOfTheInput)
{
    // In "ABCDEFGHIJKLMNOPP" the window at 0x10 is cut to the one byte that is left, and that
    // equals the byte before it, so a repeat line ends the listing in place of a last line. 0x2400
    // is 9216, one whole chunk: the zeros fill it with full windows at 16 and at 24 a line, and
    // "ABCDE" starts the second chunk. Even the empty input must leave an out.lst behind.
    expect_cases({
        {"empty input: an empty listing", every_form, "", ""},
        {"a one-byte run at the end is folded", translated_16, "ABCDEFGHIJKLMNOPP",
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50"
         "  ABCDEFGHIJKLMNOP"
         "\n      *  50  0000010-0000011"},
        {"a one-byte run at the end is folded, untranslated", untranslated_16, "ABCDEFGHIJKLMNOPP",
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50"
         "\n      *  50  0000010-0000011"},
        // The last line comes after the first chunk's end: its translation
        // column must survive the read that finds the end of the input.
        {"last line in the second chunk keeps its column, 16 a line", translated_16,
         std::string(0x2400, '\0') + "ABCDE",
         "\n      *  00  0000000-0002400"
         "\n 0002400  4142 4344 45  ABCDE\n"},
        {"last line in the second chunk keeps its column, 24 a line", translated_24,
         std::string(0x2400, '\0') + "ABCDE",
         "\n      *  00  0000000-0002400"
         "\n41424344 45  ABCDE\n"},
    });
}

// A last line keeps a grouping space after its last pair; the translated
// form then adds one space more, or two when the hex field ends with a digit.
TEST_F(ListingTest, LastLineGroupingSpaces)
{
    // Groups are 2 bytes at 16 a line, 4 bytes in the layout of 24, and absent in the layout of
    // 32. "ABCD" leaves "4142 4344 " and gets one more space, "ABCDE" leaves "4142 4344 45" and
    // gets two, so the column stands two spaces after the last digit either way. The untranslated
    // rows show the difference, because there the grouping space ends the line.
    expect_cases({
        // 31 characters with the final line end.
        {"16 a line, odd count", translated_16, "ABCDE", "\n 0000000  4142 4344 45  ABCDE\n", {30}},
        {"16 a line, even count", translated_16, "ABCD", "\n 0000000  4142 4344  ABCD\n", {26}},
        {"16 a line, odd count, untranslated", untranslated_16, "ABCDE",
         "\n 0000000  4142 4344 45\n"},
        {"16 a line, even count, untranslated", untranslated_16, "ABCD",
         "\n 0000000  4142 4344 \n"},
        {"24 a line, a multiple of 4", translated_24, "ABCDEFGH",
         "\n41424344 45464748  ABCDEFGH\n"},
        {"24 a line, not a multiple of 4", translated_24, "ABCDEF", "\n41424344 4546  ABCDEF\n"},
        {"24 a line, a multiple of 4, untranslated", untranslated_24, "ABCDEFGH",
         "\n41424344 45464748 \n"},
        {"24 a line, not a multiple of 4, untranslated", untranslated_24, "ABCDEF",
         "\n41424344 4546\n"},
        {"32 a line, odd count", translated_32, "ABC", "\n414243  ABC\n"},
        {"32 a line, even count", translated_32, "ABCD", "\n41424344  ABCD\n"},
        {"32 a line, untranslated", untranslated_32, "ABC", "\n414243\n"},
        {"addressed, 24 a line, past 16 bytes",
         {"-21"},
         "ABCDEFGHIJKLMNOPQ",
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50 51  ABCDEFGHIJKLMNOPQ\n"},
        {"addressed, 32 a line, one byte short",
         {"-31"},
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234",
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50 5152 5354 5556 5758 595a 3031"
         " 3233 34  ABCDEFGHIJKLMNOPQRSTUVWXYZ01234\n"},
    });
}

// A translation column full of "%" and conversions: standard output shows each
// character once, as the file does.
TEST_F(ListingTest, PercentShownOnce)
{
    // Text used as a format string would lose or replace these characters: "%%" would print as one
    // sign, and "%s" would take an argument that isn't there. expect_listing compares the file and
    // standard output with the same text, so a fault in either way of writing shows. The 19 bytes
    // split into 16 and 3, which puts signs both in a data line and in a last line.
    expect_cases({
        {"percent signs",
         {"", "-1"},
         "%s%d%n%x 100% %%%c%",
         "\n 0000000  2573 2564 256e 2578 2031 3030 2520 2525  %s%d%n%x 100% %%"
         "\n 0000010  2563 25  %c%\n",
         {68, 23}},
        {"percent signs, 32 a line",
         {"-3"},
         "%s%d%n%x 100% %%%c%",
         "\n25732564256e25782031303025202525256325  %s%d%n%x 100% %%%c%\n"},
    });
}

// 512 bytes 00 01 ... ff 00 01 ... ff: no two neighbours are equal, so
// nothing folds and the boundary at 0x200 ends the listing.
TEST_F(ListingTest, BlockOfBytesWithoutRuns)
{
    // The first byte equals the 0 that the first fold test compares with, but the 01 after it
    // keeps the window from folding. Where the halves meet, ff is followed by 00, so there is no
    // run there either.
    std::string block = bytes_from(0, 256) + bytes_from(0, 256);
    // 512 is 21 lines of 24 with 8 bytes left over. The block-end line for those has 1 + 17
    // characters of hex, 2 spaces, 8 of column, 4 spaces and the 9-digit address: 41.
    std::vector<size_t> lines_of_24(21, 80);
    lines_of_24.push_back(41);
    // Without the column the block-end line is 1 + 17 characters of hex, 3 spaces and the 9-digit
    // address: 30.
    std::vector<size_t> lines_of_24_bare(21, 54);
    lines_of_24_bare.push_back(30);
    // 512 is exactly 16 lines of 32, so no line is cut at the boundary and the address gets a line
    // of its own: a line end, 2 spaces and 9 digits, 12 characters.
    std::vector<size_t> lines_of_32(16, 99);
    lines_of_32.push_back(12);
    // The block address line is the same 12 characters with or without a column; only the data
    // lines before it are shorter.
    std::vector<size_t> lines_of_32_bare(16, 65);
    lines_of_32_bare.push_back(12);
    // The input ends on the boundary itself. The block's address is written all the same, no last
    // line follows it, and so none of these listings has a final line end.
    expect_cases({
        {"24 a line: 21 data lines and a block-end line of 8 bytes",
         {"-2"},
         block,
         "\n00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n18191a1b 1c1d1e1f 20212223 24252627 28292a2b 2c2d2e2f  ~~~~~~~~ !\"#$%&'()*+,-./"
         "\n30313233 34353637 38393a3b 3c3d3e3f 40414243 44454647  0123456789:;<=>?@ABCDEFG"
         "\n48494a4b 4c4d4e4f 50515253 54555657 58595a5b 5c5d5e5f  HIJKLMNOPQRSTUVWXYZ[\\]^_"
         "\n60616263 64656667 68696a6b 6c6d6e6f 70717273 74757677  `abcdefghijklmnopqrstuvw"
         "\n78797a7b 7c7d7e7f 80818283 84858687 88898a8b 8c8d8e8f  xyz{|}~~~~~~~~~~~~~~~~~~"
         "\n90919293 94959697 98999a9b 9c9d9e9f a0a1a2a3 a4a5a6a7  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\na8a9aaab acadaeaf b0b1b2b3 b4b5b6b7 b8b9babb bcbdbebf  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\nc0c1c2c3 c4c5c6c7 c8c9cacb cccdcecf d0d1d2d3 d4d5d6d7  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\nd8d9dadb dcdddedf e0e1e2e3 e4e5e6e7 e8e9eaeb ecedeeef  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\nf0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff 00010203 04050607  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n20212223 24252627 28292a2b 2c2d2e2f 30313233 34353637   !\"#$%&'()*+,-./01234567"
         "\n38393a3b 3c3d3e3f 40414243 44454647 48494a4b 4c4d4e4f  89:;<=>?@ABCDEFGHIJKLMNO"
         "\n50515253 54555657 58595a5b 5c5d5e5f 60616263 64656667  PQRSTUVWXYZ[\\]^_`abcdefg"
         "\n68696a6b 6c6d6e6f 70717273 74757677 78797a7b 7c7d7e7f  hijklmnopqrstuvwxyz{|}~~"
         "\n80818283 84858687 88898a8b 8c8d8e8f 90919293 94959697  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n98999a9b 9c9d9e9f a0a1a2a3 a4a5a6a7 a8a9aaab acadaeaf  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\nb0b1b2b3 b4b5b6b7 b8b9babb bcbdbebf c0c1c2c3 c4c5c6c7  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\nc8c9cacb cccdcecf d0d1d2d3 d4d5d6d7 d8d9dadb dcdddedf  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\ne0e1e2e3 e4e5e6e7 e8e9eaeb ecedeeef f0f1f2f3 f4f5f6f7  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\nf8f9fafb fcfdfeff  ~~~~~~~~    000000200",
         lines_of_24},
        {"24 a line, untranslated", untranslated_24, block,
         "\n00010203 04050607 08090a0b 0c0d0e0f 10111213 14151617"
         "\n18191a1b 1c1d1e1f 20212223 24252627 28292a2b 2c2d2e2f"
         "\n30313233 34353637 38393a3b 3c3d3e3f 40414243 44454647"
         "\n48494a4b 4c4d4e4f 50515253 54555657 58595a5b 5c5d5e5f"
         "\n60616263 64656667 68696a6b 6c6d6e6f 70717273 74757677"
         "\n78797a7b 7c7d7e7f 80818283 84858687 88898a8b 8c8d8e8f"
         "\n90919293 94959697 98999a9b 9c9d9e9f a0a1a2a3 a4a5a6a7"
         "\na8a9aaab acadaeaf b0b1b2b3 b4b5b6b7 b8b9babb bcbdbebf"
         "\nc0c1c2c3 c4c5c6c7 c8c9cacb cccdcecf d0d1d2d3 d4d5d6d7"
         "\nd8d9dadb dcdddedf e0e1e2e3 e4e5e6e7 e8e9eaeb ecedeeef"
         "\nf0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff 00010203 04050607"
         "\n08090a0b 0c0d0e0f 10111213 14151617 18191a1b 1c1d1e1f"
         "\n20212223 24252627 28292a2b 2c2d2e2f 30313233 34353637"
         "\n38393a3b 3c3d3e3f 40414243 44454647 48494a4b 4c4d4e4f"
         "\n50515253 54555657 58595a5b 5c5d5e5f 60616263 64656667"
         "\n68696a6b 6c6d6e6f 70717273 74757677 78797a7b 7c7d7e7f"
         "\n80818283 84858687 88898a8b 8c8d8e8f 90919293 94959697"
         "\n98999a9b 9c9d9e9f a0a1a2a3 a4a5a6a7 a8a9aaab acadaeaf"
         "\nb0b1b2b3 b4b5b6b7 b8b9babb bcbdbebf c0c1c2c3 c4c5c6c7"
         "\nc8c9cacb cccdcecf d0d1d2d3 d4d5d6d7 d8d9dadb dcdddedf"
         "\ne0e1e2e3 e4e5e6e7 e8e9eaeb ecedeeef f0f1f2f3 f4f5f6f7"
         "\nf8f9fafb fcfdfeff   000000200",
         lines_of_24_bare},
        {"32 a line: 16 data lines and a block address line",
         {"-3"},
         block,
         "\n000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
         "  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
         "   !\"#$%&'()*+,-./0123456789:;<=>?"
         "\n404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
         "  @ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
         "\n606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
         "  `abcdefghijklmnopqrstuvwxyz{|}~~"
         "\n808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
         "  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\na0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
         "  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\nc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
         "  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\ne0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
         "  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
         "  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
         "   !\"#$%&'()*+,-./0123456789:;<=>?"
         "\n404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
         "  @ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
         "\n606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
         "  `abcdefghijklmnopqrstuvwxyz{|}~~"
         "\n808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
         "  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\na0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
         "  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\nc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
         "  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\ne0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
         "  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n  000000200",
         lines_of_32},
        {"32 a line, untranslated", untranslated_32, block,
         "\n000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
         "\n202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
         "\n404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
         "\n606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
         "\n808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
         "\na0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
         "\nc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
         "\ne0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
         "\n000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
         "\n202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
         "\n404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
         "\n606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
         "\n808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
         "\na0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
         "\nc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
         "\ne0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
         "\n  000000200",
         lines_of_32_bare},
    });
}

// The line that ends at 0x1f8 ends with "V", and "V" fills the 48 bytes from
// 0x1f8: that window folds over the boundary 0x200, which writes nothing, and
// the lines after it keep their phase, so the boundary 0x400 cuts the line
// that starts at 0x3f0 after 16 bytes.
TEST_F(ListingTest, FoldOverBlockBoundary)
{
    std::string fox = "The quick brown fox jumps over the lazy dog. ";
    std::string text;
    // Whole sentences are added until there is enough, here 11 of 45 characters, and the resize
    // below cuts the 495 to exactly 472. The length matters more than the words: 0x228 + 472 is
    // 0x400, so "tail" begins right on the boundary.
    while (text.size() < 0x400 - 0x228)
        text += fox;
    text.resize(0x400 - 0x228);
    // The lines start at 0x1e0, 0x1f8 and 0x228. The letters end in "V" rather than "X" because a
    // window is compared with the byte before it; with another last byte the 48 bytes of "V" would
    // be listed. 48 is exactly one window at 24 a line, so the run ends at 0x228, where the text
    // starts with "T".
    std::string input = std::string(0x1e0, '\0') + "ABCDEFGHIJKLMNOPQRSTUVWV" +
                        std::string(48, 'V') + text + "tail";
    // A repeat line, the line of letters and the second repeat line.
    std::vector<size_t> translated = {29, 80, 29};
    // From 0x228 to 0x400 are 472 bytes: 19 lines of 24 and 16 bytes more.
    translated.insert(translated.end(), 19, 80);
    // The 16 bytes before 0x400 make a block-end line of 1 + 35 + 2 + 16 + 4 + 9 = 67 characters.
    // "tail" makes 1 + 8 + 2 + 4 = 15.
    translated.insert(translated.end(), {67, 15});
    std::vector<size_t> untranslated = {29, 54, 29};
    untranslated.insert(untranslated.end(), 19, 54);
    // Without the column the block-end line is 1 + 35 + 3 + 9 = 48 characters, and the last line
    // is 10, as the grouping space after its one full group stays.
    untranslated.insert(untranslated.end(), {48, 10});
    expect_cases({
        {"translated", translated_24, input,
         "\n      *  00  0000000-00001e0"
         "\n41424344 45464748 494a4b4c 4d4e4f50 51525354 55565756  ABCDEFGHIJKLMNOPQRSTUVWV"
         "\n      *  56  00001f8-0000228"
         "\n54686520 71756963 6b206272 6f776e20 666f7820 6a756d70  The quick brown fox jump"
         "\n73206f76 65722074 6865206c 617a7920 646f672e 20546865  s over the lazy dog. The"
         "\n20717569 636b2062 726f776e 20666f78 206a756d 7073206f   quick brown fox jumps o"
         "\n76657220 74686520 6c617a79 20646f67 2e205468 65207175  ver the lazy dog. The qu"
         "\n69636b20 62726f77 6e20666f 78206a75 6d707320 6f766572  ick brown fox jumps over"
         "\n20746865 206c617a 7920646f 672e2054 68652071 7569636b   the lazy dog. The quick"
         "\n2062726f 776e2066 6f78206a 756d7073 206f7665 72207468   brown fox jumps over th"
         "\n65206c61 7a792064 6f672e20 54686520 71756963 6b206272  e lazy dog. The quick br"
         "\n6f776e20 666f7820 6a756d70 73206f76 65722074 6865206c  own fox jumps over the l"
         "\n617a7920 646f672e 20546865 20717569 636b2062 726f776e  azy dog. The quick brown"
         "\n20666f78 206a756d 7073206f 76657220 74686520 6c617a79   fox jumps over the lazy"
         "\n20646f67 2e205468 65207175 69636b20 62726f77 6e20666f   dog. The quick brown fo"
         "\n78206a75 6d707320 6f766572 20746865 206c617a 7920646f  x jumps over the lazy do"
         "\n672e2054 68652071 7569636b 2062726f 776e2066 6f78206a  g. The quick brown fox j"
         "\n756d7073 206f7665 72207468 65206c61 7a792064 6f672e20  umps over the lazy dog. "
         "\n54686520 71756963 6b206272 6f776e20 666f7820 6a756d70  The quick brown fox jump"
         "\n73206f76 65722074 6865206c 617a7920 646f672e 20546865  s over the lazy dog. The"
         "\n20717569 636b2062 726f776e 20666f78 206a756d 7073206f   quick brown fox jumps o"
         "\n76657220 74686520 6c617a79 20646f67 2e205468 65207175  ver the lazy dog. The qu"
         "\n69636b20 62726f77 6e20666f 78206a75  ick brown fox ju    000000400"
         "\n7461696c  tail\n",
         translated},
        {"untranslated", untranslated_24, input,
         "\n      *  00  0000000-00001e0"
         "\n41424344 45464748 494a4b4c 4d4e4f50 51525354 55565756"
         "\n      *  56  00001f8-0000228"
         "\n54686520 71756963 6b206272 6f776e20 666f7820 6a756d70"
         "\n73206f76 65722074 6865206c 617a7920 646f672e 20546865"
         "\n20717569 636b2062 726f776e 20666f78 206a756d 7073206f"
         "\n76657220 74686520 6c617a79 20646f67 2e205468 65207175"
         "\n69636b20 62726f77 6e20666f 78206a75 6d707320 6f766572"
         "\n20746865 206c617a 7920646f 672e2054 68652071 7569636b"
         "\n2062726f 776e2066 6f78206a 756d7073 206f7665 72207468"
         "\n65206c61 7a792064 6f672e20 54686520 71756963 6b206272"
         "\n6f776e20 666f7820 6a756d70 73206f76 65722074 6865206c"
         "\n617a7920 646f672e 20546865 20717569 636b2062 726f776e"
         "\n20666f78 206a756d 7073206f 76657220 74686520 6c617a79"
         "\n20646f67 2e205468 65207175 69636b20 62726f77 6e20666f"
         "\n78206a75 6d707320 6f766572 20746865 206c617a 7920646f"
         "\n672e2054 68652071 7569636b 2062726f 776e2066 6f78206a"
         "\n756d7073 206f7665 72207468 65206c61 7a792064 6f672e20"
         "\n54686520 71756963 6b206272 6f776e20 666f7820 6a756d70"
         "\n73206f76 65722074 6865206c 617a7920 646f672e 20546865"
         "\n20717569 636b2062 726f776e 20666f78 206a756d 7073206f"
         "\n76657220 74686520 6c617a79 20646f67 2e205468 65207175"
         "\n69636b20 62726f77 6e20666f 78206a75   000000400"
         "\n7461696c \n",
         untranslated},
    });
}

// A fold window never reaches past its chunk of 9216 bytes: at 0x23f0 only 16
// bytes are left in the first chunk, and those alone fold. The same bytes
// inside a chunk are listed.
TEST_F(ListingTest, FoldWindowCutAtChunkEnd)
{
    // Builds the same 51 bytes after a given number of zeros: a line ending in "Z", 16 more of
    // "Z", a line of digits and letters, and "end". The 16 are half a window of 32, so whether
    // they fold depends on where the window is cut. line_start must be a multiple of 32, or some
    // zeros would be left over and listed.
    auto around = [](int line_start) {
        return std::string(line_start, '\0') + "ABCDEFGHIJKLMNOZ" + std::string(16, 'Z') +
               "0123456789abcdef" + "end";
    };
    // From 0x23e0 the run of "Z" starts at 0x23f0 and the chunk ends at 0x2400, so the window is
    // those 16 bytes and folds. From 0x13e0 the window at 0x13f0 keeps its 32 bytes, takes in
    // "0123456789abcdef" and doesn't fold.
    expect_cases({
        {"at the end of the first chunk", translated_16, around(0x23e0),
         "\n      *  00  0000000-00023e0"
         "\n 00023e0  4142 4344 4546 4748 494a 4b4c 4d4e 4f5a  ABCDEFGHIJKLMNOZ"
         "\n      *  5a  00023f0-0002400"
         "\n 0002400  3031 3233 3435 3637 3839 6162 6364 6566  0123456789abcdef"
         "\n 0002410  656e 64  end\n"},
        {"inside the first chunk", translated_16, around(0x13e0),
         "\n      *  00  0000000-00013e0"
         "\n 00013e0  4142 4344 4546 4748 494a 4b4c 4d4e 4f5a  ABCDEFGHIJKLMNOZ"
         "\n 00013f0  5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a 5a5a  ZZZZZZZZZZZZZZZZ"
         "\n 0001400  3031 3233 3435 3637 3839 6162 6364 6566  0123456789abcdef"
         "\n 0001410  656e 64  end\n"},
    });
}

// A run of "U" from 0x10 to 0x2440 crosses the first chunk's end (and, with
// 24 and 32 a line, 18 block boundaries): one repeat head, one run end.
TEST_F(ListingTest, RunAcrossChunkEndKeepsOneHead)
{
    // The first 16 bytes end in "U" so that the run can fold from the very next line. Counting
    // from 0x10 makes the run end at 0x2440 whatever the form.
    std::string input = "ABCDEFGHIJKLMNOU" + std::string(0x2440 - 0x10, 'U') + "end";
    // The cut at the chunk end shifts the windows after it. At 24 a line they go in steps of 48
    // from 0x18 to 0x23e8, the next is cut to 24 bytes and ends at 0x2400, and one more reaches
    // 0x2430. At 16 and at 32 a line the windows after 0x2400 come out even at 0x2440, so no "U"
    // is left to list.
    expect_cases({
        {"16 a line", translated_16, input,
         "\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f55  ABCDEFGHIJKLMNOU"
         "\n      *  55  0000010-0002440"
         "\n 0002440  656e 64  end\n"},
        // The window from 0x2430 holds "end", so the run stops there and its
        // last 16 bytes are listed.
        {"24 a line", translated_24, input,
         "\n41424344 45464748 494a4b4c 4d4e4f55 55555555 55555555  ABCDEFGHIJKLMNOUUUUUUUUU"
         "\n      *  55  0000018-0002430"
         "\n55555555 55555555 55555555 55555555 656e64  UUUUUUUUUUUUUUUUend\n"},
        {"32 a line, untranslated", untranslated_32, input,
         "\n4142434445464748494a4b4c4d4e4f5555555555555555555555555555555555"
         "\n      *  55  0000020-0002440"
         "\n656e64\n"},
    });
}

// With no option the offset is used as written; the first fold test still
// compares with 0, not with the byte before the offset.
TEST_F(ListingTest, StartOffsetUnaligned)
{
    // 60 bytes, so 55 are left from offset 5: the 0x37 in the driver's text is the count still to
    // be listed, not the size of the file.
    std::string input = "The five boxing wizards jump quickly; sphinx of black quartz";
    // The offset is accepted with and without 0x, and both must give the same listing and the same
    // driver text.
    for (const char* offset : {"+5", "+0x5"}) {
        SCOPED_TRACE(offset);
        // The addresses count on from the offset itself, 0000005 and then 0000015, and are not
        // brought to a multiple of 16.
        expect_listing("", input,
                       "\n 0000005  6976 6520 626f 7869 6e67 2077 697a 6172  ive boxing wizar"
                       "\n 0000015  6473 206a 756d 7020 7175 6963 6b6c 793b  ds jump quickly;"
                       "\n 0000025  2073 7068 696e 7820 6f66 2062 6c61 636b   sphinx of black"
                       "\n 0000035  2071 7561 7274 7a   quartz\n",
                       offset, " offset 0x5 processing 0x37 ");
    }
    // Zeros from the offset on fold from there, although the byte before is
    // not 0.
    expect_listing("", "ABCDE" + std::string(32, '\0') + "xyz",
                   "\n      *  00  0000005-0000025"
                   "\n 0000025  7879 7a  xyz\n",
                   "+5", " offset 0x5 processing 0x23 ");
}

// +1a05 with -2 starts at 0x1a00, and the first fold test compares with 0
// although the bytes before 0x1a00 are all "A".
TEST_F(ListingTest, StartOffsetAlignedToBlock)
{
    // 48 bytes are one full window at 24 a line. If the fold test at 0x1a00 looked at the "A"
    // before it, these would fold.
    std::string as = std::string(0x1a00, 'A') + std::string(48, 'A') + "xyz";
    // The reverse case: the zeros differ from the "A" before them, yet must fold, because the test
    // starts from 0.
    std::string zeros = std::string(0x1a00, 'A') + std::string(48, '\0') + "xyz";
    // These rows carry one option each and go to expect_listing directly, since expect_cases
    // passes no offset.
    struct OffsetCase {
        const char* name;
        std::string option;
        std::string input;
        std::string listing;
    };
    // Where the bytes are listed, two lines of 24 reach 0x1a30 and "xyz" is the last line. The
    // whole stretch ends at 0x1a33, well short of the boundary 0x1c00, so no block address appears
    // in any of the listings.
    std::vector<OffsetCase> cases = {
        {"bytes equal to the one before the offset are listed", "-2", as,
         "\n41414141 41414141 41414141 41414141 41414141 41414141  AAAAAAAAAAAAAAAAAAAAAAAA"
         "\n41414141 41414141 41414141 41414141 41414141 41414141  AAAAAAAAAAAAAAAAAAAAAAAA"
         "\n78797a  xyz\n"},
        {"same, untranslated", "-k2", as,
         "\n41414141 41414141 41414141 41414141 41414141 41414141"
         "\n41414141 41414141 41414141 41414141 41414141 41414141"
         "\n78797a\n"},
        {"zeros at the offset fold", "-2", zeros,
         "\n      *  00  0001a00-0001a30"
         "\n78797a  xyz\n"},
        {"zeros at the offset fold, untranslated", "-k2", zeros,
         "\n      *  00  0001a00-0001a30"
         "\n78797a\n"},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both spellings are read as hexadecimal, with or without 0x. 0x1a05 is rounded down to
        // the multiple of 512 below it, 0x1a00, and the 0x33 bytes are counted from there, not
        // from the offset as typed.
        for (const char* offset : {"+1a05", "+0x1a05"})
            expect_listing(c.option, c.input, c.listing, offset, " offset 0x1a00 processing 0x33 ");
    }
}

// Runs of 20 to 40 bytes (shorter than a fold window, so they fold only where
// a chunk ends), random stretches, and zero runs longer than a chunk.
std::string input_with_runs(size_t size)
{
    // As long as the result itself, so that the random pieces below can be cut from it at many
    // places.
    std::string noise = random_bytes(size, 7);
    std::string s;
    // k numbers the pieces and picks their kind: random, short run, zeros, short run, and round
    // again. Only the size of s ends the loop.
    for (unsigned k = 0; s.size() < size; k++) {
        switch (k % 4) {
        case 0:
            // The modulus keeps the position in the first half of noise, since substr throws when
            // it starts past the end. For an input of 100 KiB, at least 51200 bytes follow that
            // position, so the 200 to 499 asked for are there. size must be at least 2, or the
            // modulus would be zero.
            s += noise.substr(s.size() % (size / 2), 200 + k % 300);
            break;
        case 1:
        case 3:
            // Length and byte value both change with k: 21 bytes of 0x25 for k = 1, 23 bytes of
            // 0x6f for k = 3. The cast keeps the low 8 bits of the product.
            s += std::string(20 + k % 21, static_cast<char>(k * 37));
            break;
        default:
            // Every second zero run, at k = 2, 10, 18 and so on, has 12000 bytes. That is more
            // than the 9216 of a chunk, so it crosses a chunk end wherever it starts. The others
            // have 700, enough to fold inside a chunk.
            s += std::string(k % 8 == 2 ? 12000 : 700, '\0');
            break;
        }
    }
    // The last piece usually goes past size, and the excess is cut off.
    s.resize(size);
    return s;
}

// One form for each line length, 16, 24 and 32, and so one for each window size: 32, 48 and 64
// bytes.
const Names pipe_forms = {"", "-2", "-k3"};

// A pipe delivers its bytes in pieces; the listing must still be made of full
// chunks of 9216 bytes, or the fold windows fall elsewhere.
TEST_F(ListingTest, ListingFromFifoEqualsListingFromFile)
{
    // 102400 bytes are 11 full chunks and 1024 bytes more, so the listing passes many chunk ends
    // and finishes on a partial chunk.
    std::string input = input_with_runs(100 * 1024);
    for (const std::string& option : pipe_forms) {
        SCOPED_TRACE("option \"" + option + "\"");
        fresh_dir();
        write_file("in.bin", input);
        Names args;
        if (!option.empty())
            args.push_back(option);
        // The listing made from the regular file is the reference. Its text isn't checked here;
        // the tests with written-out listings do that.
        Names from_file = args;
        from_file.insert(from_file.end(), {"in.bin", "file.lst"});
        RunResult r = run(from_file);
        // ASSERT rather than EXPECT: without a good reference the comparison below would mean
        // nothing.
        ASSERT_EQ(r.code, 0);
        std::string expected = read_file("file.lst");

        // Small pieces with pauses, so that the reader finds only part of a
        // chunk waiting.
        RunOptions trickle;
        trickle.fifo = "in.fifo";
        trickle.fifo_data = input;
        // 777 doesn't divide 9216: the twelfth piece covers bytes 8547 to 9323 and so lies across
        // the first chunk end. A writer that took each piece as a chunk would cut its windows at
        // the wrong places.
        trickle.fifo_burst = 777;
        Names from_fifo = args;
        from_fifo.insert(from_fifo.end(), {"in.fifo", "fifo.lst"});
        r = run(from_fifo, trickle);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        // The banner gives size 0, because a pipe has no size to report before it is read. The
        // listing must still be complete, so it can't depend on that size.
        EXPECT_EQ(r.out, banner_line("in.fifo", 0));
        EXPECT_EQ(files(), (Names{"fifo.lst", "file.lst", "in.bin", "in.fifo"}));
        // A plain comparison with a short message, as EXPECT_EQ would print both long listings in
        // full on failure.
        EXPECT_TRUE(read_file("fifo.lst") == expected) << "the listings differ";
    }
}

TEST_F(ListingTest, ListingFromStandardInputEqualsListingFromFile)
{
    std::string input = input_with_runs(100 * 1024);
    // Written once for all forms. Both runs list to standard output and leave no file, so the
    // directory needs no clearing between them, and the files() check at the end confirms it.
    write_file("in.bin", input);
    for (const std::string& option : pipe_forms) {
        SCOPED_TRACE("option \"" + option + "\"");
        Names args;
        if (!option.empty())
            args.push_back(option);
        Names from_file = args;
        from_file.push_back("in.bin");
        RunResult expected = run(from_file);
        ASSERT_EQ(expected.code, 0);

        Names from_stdin = args;
        // The input is named by a path like any other file, so the program needs no option for
        // standard input.
        from_stdin.push_back("/dev/stdin");
        RunOptions options;
        options.stdin_data = input;
        RunResult r = run(from_stdin, options);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        // The two banners differ in name and size, so the one for in.bin is cut off and only the
        // listing behind it is compared. This relies on the banner being the very start of the
        // output.
        std::string listing = expected.out.substr(banner_line("in.bin", input.size()).size());
        EXPECT_TRUE(r.out == banner_line("/dev/stdin", 0) + listing) << "the listings differ";
        EXPECT_EQ(files(), (Names{"in.bin"}));
    }
}

// A run of more than 32767 and more than 65535 fold windows: one repeat head,
// the right run end, and the lines after it.
TEST_F(ListingTest, RunOfMoreThanOneMebibyteStaysOneRepeatLine)
{
    // One full line and "tail", so that an address is printed after the run and once more 16 bytes
    // on; both would be wrong if the run's length were.
    std::string after = "0123456789abcdeftail";
    // At 32 bytes a window, 0x180000 bytes are 49152 windows, too many for a signed 16-bit count
    // but not for an unsigned one. 0x200020 bytes are 65537, which an unsigned 16-bit count would
    // wrap to 1. The two sizes tell these apart.
    expect_cases({
        {"49152 windows", translated_16, std::string(0x180000, '\0') + after,
         "\n      *  00  0000000-0180000"
         "\n 0180000  3031 3233 3435 3637 3839 6162 6364 6566  0123456789abcdef"
         "\n 0180010  7461 696c  tail\n"},
        {"65537 windows",
         {"-1"},
         std::string(0x200020, '\0') + after,
         "\n      *  00  0000000-0200020"
         "\n 0200020  3031 3233 3435 3637 3839 6162 6364 6566  0123456789abcdef"
         "\n 0200030  7461 696c  tail\n"},
        {"65537 windows, untranslated",
         {"-k"},
         std::string(0x200020, '\0') + after,
         "\n      *  00  0000000-0200020"
         "\n 0200020  3031 3233 3435 3637 3839 6162 6364 6566"
         "\n 0200030  7461 696c \n"},
    });
}

// A read that fails partway: what was read is listed, to its last line or
// run end, as at the end of the input; the failure is told after it, so
// that no record is split by it. The input is a pipe, which has no size, so
// the read that fails is the one after the last byte.
TEST_F(ListingTest, ReadFailureMidwayIsToldAfterTheLastRecord)
{
    struct FailCase {
        const char* name;
        std::string option;
        std::string input;
        // Both checks below join before and after, so where a listing is divided between them
        // makes no difference to the result.
        std::string before;  // the records before the failure
        std::string after;   // the records after it
    };
    // In the first row three windows of 32 fold up to 0x60, and the 9 bytes left make the last
    // line. In the third row the data line ends in the first zero, and the other 5 fill a window
    // cut at the end of what was read. The run is still open when the read fails and must be
    // closed at 0x1d, that is 23 + 6 bytes.
    std::vector<FailCase> cases = {
        {"a last line follows", "-1", std::string(100, '\0') + "ABCDE",
         "\n      *  00  0000000-0000060", "\n 0000060  0000 0000 4142 4344 45  ~~~~ABCDE\n"},
        {"a last line follows, untranslated", "-k2", "ABCDEFGHIJ", "",
         "\n41424344 45464748 494a\n"},
        {"a repeat line is open", "-k2", "ABCDEFGHIJKLMNOPQRSTUVW"s + std::string(6, '\0'),
         "\n41424344 45464748 494a4b4c 4d4e4f50 51525354 55565700"
         "\n      *  00  0000018-000001d",
         ""},
    };
    const std::string line = banner_line("/dev/stdin", 0);
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions failing;
        failing.stdin_data = c.input;
        // Set to the full length, so every byte arrives and the failure takes the place of the end
        // of the input. The expected records are thus the ones a successful run would list.
        failing.fail_read_after = static_cast<long>(c.input.size());
        fresh_dir();
        RunResult r = run({c.option, "/dev/stdin"}, failing);
        // Here the listing and the message share standard output, so this check also fixes their
        // order: all records first, then the message, and exit code 1.
        expect_run(r, line + c.before + c.after + " read errno 5 ", 1);
        EXPECT_EQ(files(), Names{});

        fresh_dir();
        r = run({c.option, "/dev/stdin", "out.lst"}, failing);
        // With an output file the message stays on standard output, directly behind the driver's
        // line, and no part of the listing appears there.
        expect_run(r, line + " read errno 5 ", 1);
        // The file is kept although the run ends with code 1, so a caller must go by the exit code
        // and not by whether out.lst exists.
        EXPECT_EQ(files(), Names{"out.lst"});
        // The file holds the records alone; the text of the failure must not get into it.
        EXPECT_EQ(escaped(read_file("out.lst")), escaped(c.before + c.after));
    }
}

}  // namespace
