// Known texts and what compress must make of them: the rebuilt bytes, every
// message and the exit code, on both loops where the processor has the
// AVX2 ones, and the same from the step rules (fuzz/step_rules.h). The
// differential test compares the program with the steps on texts made at
// random, which a rule changed in both alike passes, and which seldom make
// the damage that a check of the loops alone, or of a session's reading,
// is there for: each row here pins a rule or such a check to the output a
// user sees.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/uio.h>

#include <string>
#include <vector>

#include "fuzz/step_rules.h"
#include "harness.h"
#include "in_process.h"

namespace {

// The next writev stores only this many bytes of what it is handed, once:
// a write cut short, as a signal or a disk near its quota may cut one.
size_t short_write_bytes = 0;

}  // namespace

// Every writev of the test process comes here first: the compressor, run in
// process, writes a run's blocks with it.
extern "C" ssize_t writev(int fd, const struct iovec* iov, int count)
{
    using writev_fn = ssize_t (*)(int, const struct iovec*, int);
    static const writev_fn real = reinterpret_cast<writev_fn>(dlsym(RTLD_NEXT, "writev"));
    if (short_write_bytes > 0 && count > 0 && iov[0].iov_len > short_write_bytes) {
        iovec cut = {iov[0].iov_base, short_write_bytes};
        short_write_bytes = 0;
        return real(fd, &cut, 1);
    }
    return real(fd, iov, count);
}

namespace {

struct Row {
    const char* rule;  // what the row pins
    std::string text;
    std::string bytes;     // the rebuilt file
    std::string messages;  // what compress prints after the driver's line
    int exit_code;
    std::string output = "rebuilt";  // the output's name, which chooses among a session's listings
    bool created = true;             // false: the text was refused, and no output made
};

class KnownTexts : public ::testing::Test {
protected:
    void SetUp() override { in_process::limit_output_size(); }

    // The row on every loop the processor can run, and from the steps.
    void expect_row(const Row& row)
    {
        SCOPED_TRACE(row.rule);
        for (bool avx2 : in_process::loop_choices()) {
            in_process::use_loops(avx2);
            const char* loops = avx2 ? "AVX2 loops" : "portable loops";
            in_process::Compressed got = in_process::compress(row.text, false, row.output);
            EXPECT_TRUE(same_bytes(got.bytes, row.bytes)) << loops;
            EXPECT_EQ(escaped(got.messages), escaped(row.messages)) << loops;
            EXPECT_EQ(got.exit_code, row.exit_code) << loops;
            EXPECT_EQ(got.created, row.created) << loops;
        }
        in_process::use_loops(false);
        step_rules::Result steps = step_rules::compress(row.text, 0, UINT64_MAX, row.output);
        EXPECT_TRUE(same_bytes(steps.bytes, row.bytes)) << "the steps";
        EXPECT_EQ(escaped(steps.messages), escaped(row.messages)) << "the steps";
        EXPECT_EQ(steps.exit_code, row.exit_code) << "the steps";
        EXPECT_EQ(steps.created, row.created) << "the steps";
    }

    void expect_rows(const std::vector<Row>& rows)
    {
        for (const Row& row : rows)
            expect_row(row);
    }
};

// The bytes of a text file: a pangram over and over.
std::string pangrams(size_t n)
{
    std::string s;
    while (s.size() < n)
        s += "The quick brown fox jumps over the lazy dog. ";
    s.resize(n);
    return s;
}

std::string listing(const char* option, const std::string& bytes)
{
    return in_process::list(option, bytes).listing;
}

// The text with the first occurrence of from replaced by to.
std::string changed(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// ---------------------------------------------------------------------------
// What the line loops check themselves

// The block addresses from a listing's second block on are checked by the
// line loop itself: a nine-digit address whose leading "0" became "1",
// on a block-end line of the layout of 24 and on a block address line of
// the layout of 32, is the address it shows.
TEST_F(KnownTexts, BlockAddressWithAWrongLeadingDigitIsAFinding)
{
    const std::string bytes = pangrams(0x500);
    const std::string lost =
        " address 0x100000400 where 0x400 was due: 0x100000000 bytes lost before line ";
    expect_rows({
        {"-2 block-end line", changed(listing("-2", bytes), "    000000400\n", "    100000400\n"),
         bytes, lost + "45\n  ", 1},
        {"-k2 block-end line", changed(listing("-k2", bytes), "   000000400\n", "   100000400\n"),
         bytes, lost + "45\n  ", 1},
        {"-3 block address line",
         changed(listing("-3", bytes), "\n  000000400\n", "\n  100000400\n"), bytes,
         lost + "35\n  ", 1},
        {"-k3 block address line",
         changed(listing("-k3", bytes), "\n  000000400\n", "\n  100000400\n"), bytes,
         lost + "35\n ", 1},
    });
}

// A block address line of the layout of 32 whose line end became a space:
// the data line joined to it is no line of the listing, and the next block
// address tells the bytes lost with it.
TEST_F(KnownTexts, BlockAddressLineJoinedToItsDataLineLosesThatLine)
{
    const std::string bytes = pangrams(0x700);
    const std::string without = bytes.substr(0, 0x400) + bytes.substr(0x420);
    expect_rows({
        {"-3", changed(listing("-3", bytes), "\n  000000400\n", "\n  000000400 "), without,
         " address 0x600 where 0x5e0 was due: 0x20 bytes lost before line 51\n  ", 1},
        {"-k3", changed(listing("-k3", bytes), "\n  000000400\n", "\n  000000400 "), without,
         " address 0x600 where 0x5e0 was due: 0x20 bytes lost before line 51\n ", 1},
    });
}

// A -2 line of 24 bytes with a block address glued after its column, as a
// block-end line shows one: the address is read and checked, in the first
// block and in a later one.
TEST_F(KnownTexts, BlockAddressGluedAfterAFullLineIsChecked)
{
    const std::string bytes = pangrams(0x500);
    const std::string l2 = listing("-2", bytes);
    const std::string first =
        "73206f76 65722074 6865206c 617a7920 646f672e 20546865  s over the lazy dog. The";
    const std::string later =
        "6f766572 20746865 206c617a 7920646f 672e2054 68652071  over the lazy dog. The q";
    expect_rows({
        {"first block", changed(l2, first + "\n", first + "    000000200\n"), bytes,
         " address 0x200 where 0x30 was due: 0x1d0 bytes lost before line 3\n  ", 1},
        {"second block", changed(l2, "\n" + later + "\n", "\n" + later + "    000000200\n"), bytes,
         " address 0x200 where 0x2a8 was due: 0xa8 bytes too many before line 30\n  ", 1},
    });
}

// In the form of 24 bytes a line with addresses, a 256-byte boundary falls
// inside a line: the address after it has its higher digits changed, and
// one that kept those before it is wrong.
TEST_F(KnownTexts, AddressAfterABoundaryInsideALineIsChecked)
{
    const std::string bytes = pangrams(0x500);
    expect_rows({
        {"-21", changed(listing("-21", bytes), "\n 0000108  ", "\n 0000008  "), bytes,
         " address 0x8 where 0x108 was due: 0x100 bytes too many before line 13\n  ", 1},
    });
}

// An address field's digit with one bit changed is no digit, but where it
// became the letter's other case: the line is then session text, and the
// next address tells its bytes lost. The loops compare whole address fields
// at once, and must take nothing else for a digit.
TEST_F(KnownTexts, AddressDigitWithOneBitChangedIsNoDigit)
{
    const std::string bytes = pangrams(0x200);
    const std::string l1 = listing("-1", bytes);
    std::string without_a0 = bytes;
    without_a0.erase(0xa0, 0x10);
    std::string without_90 = bytes;
    without_90.erase(0x90, 0x10);
    const std::string lost_a0 =
        " address 0xb0 where 0xa0 was due: 0x10 bytes lost before line 13\n  ";
    const std::string lost_90 =
        " address 0xa0 where 0x90 was due: 0x10 bytes lost before line 12\n  ";
    expect_rows({
        {"a as q", changed(l1, "\n 00000a0  ", "\n 00000q0  "), without_a0, lost_a0, 1},
        {"a as !", changed(l1, "\n 00000a0  ", "\n 00000!0  "), without_a0, lost_a0, 1},
        {"a as 0xe1",
         changed(l1, "\n 00000a0  ",
                 "\n 00000\xe1"
                 "0  "),
         without_a0, lost_a0, 1},
        {"a as A", changed(l1, "\n 00000a0  ", "\n 00000A0  "), bytes, "  ", 0},
        {"9 as )", changed(l1, "\n 0000090  ", "\n 00000)0  "), without_90, lost_90, 1},
        {"9 as 0x19",
         changed(l1, "\n 0000090  ",
                 "\n 00000\x19"
                 "0  "),
         without_90, lost_90, 1},
        {"9 as y", changed(l1, "\n 0000090  ", "\n 00000y0  "), without_90, lost_90, 1},
        {"9 as 0xb9",
         changed(l1, "\n 0000090  ",
                 "\n 00000\xb9"
                 "0  "),
         without_90, lost_90, 1},
    });
}

// A translation column may show letters in the other case, and nothing
// else: "[" is no "{", nor "@" a "`", though each pair differs in the bit
// that tells a letter's case.
TEST_F(KnownTexts, CharacterOfTheOtherCaseThatIsNoLetterIsShownWrong)
{
    const std::string bytes =
        "int main() { return a[0] + b@c; } // `quoted` text, {braces} and [brackets] @home "
        "int main() { return a[0] + b@c; } // `quoted` text, {braces} and [brackets] @home ";
    const std::string l1 = listing("-1", bytes);
    expect_rows({
        {"[ for {", changed(l1, "  xt, {braces} and", "  xt, [braces} and"), bytes,
         " byte 0x34 shown as 0x5b '[' on line 5\n  ", 1},
        {"{ for [", changed(l1, "   [brackets] @hom", "   {brackets] @hom"), bytes,
         " byte 0x41 shown as 0x7b '{' on line 6\n  ", 1},
        {"@ for `", changed(l1, "  } // `quoted` te", "  } // @quoted` te"), bytes,
         " byte 0x25 shown as 0x40 '@' on line 4\n  ", 1},
        {"` for @", changed(l1, "   [brackets] @hom", "   [brackets] `hom"), bytes,
         " byte 0x4c shown as 0x60 '`' on line 6\n  ", 1},
        {"letters in the other case", changed(l1, "  xt, {braces} and", "  XT, {BRACES} AND"),
         bytes, "  ", 0},
    });
}

// ---------------------------------------------------------------------------
// A session's reading

// A capture whose line ends are "\r\r\n" (a serial line that adds a
// carriage return) and that kept only its first line: every carriage
// return before the banner line's end is dropped, and its count tells the
// bytes lost.
TEST_F(KnownTexts, CaptureWithDoubledCarriageReturnsTellsTheBytesLost)
{
    expect_rows({
        {"\\r\\r\\n",
         "\r\r\nMORVEL 1.0 in.bin 0x100\r\r\n"
         " 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50  ABCDEFGHIJKLMNOP\r\r\n",
         "ABCDEFGHIJKLMNOP", "   rebuilt 0x10 bytes, listed 0x100: 0xf0 bytes lost\n", 1},
    });
}

// A banner line indented with a tab, as a paste indented as a block of
// code shows it, tells its count: of the listing after it, and of one
// whose lines, indented too, could not be read.
TEST_F(KnownTexts, BannerLineIndentedWithATabTellsItsCount)
{
    const std::string line =
        " 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50  ABCDEFGHIJKLMNOP\n";
    expect_rows({
        {"the banner line alone", "\tMORVEL 1.0 in.bin 0x20\n" + line, "ABCDEFGHIJKLMNOP",
         "   rebuilt 0x10 bytes, listed 0x20: 0x10 bytes lost\n", 1},
        {"the whole paste", "    $ morvel -1 in.bin\n\n\tMORVEL 1.0 in.bin 0x20\n\t" + line, "",
         " rebuilt 0x0 bytes, listed 0x20: 0x20 bytes lost\n", 1},
    });
}

// A session that shows a line of another tool's dump, which a listing line
// could begin with, then a mistyped run and the real one: the listing of
// the real run's banner line is read in place of what the stray line
// began, with none of its findings.
TEST_F(KnownTexts, StrayListingLineBeforeAFailedRunGivesWayToTheRealListing)
{
    const std::string real =
        "bash-5.2# morvel -1 in.bi\n\nMORVEL 1.0 path bad status -1 errno 2\n"
        "bash-5.2# morvel -1 in.bin\n\nMORVEL 1.0 in.bin 0x20\n"
        " 0000000  4142 4344 4546 4748 494a 4b4c 4d4e 4f50  ABCDEFGHIJKLMNOP\n"
        " 0000010  5152 5354 5556 5758 595a 3031 3233 3435  QRSTUVWXYZ012345\n"
        "bash-5.2# ";
    expect_rows({
        {"a dump's line",
         "bash-5.2# hexdump -C in.bin | head -1\n"
         "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|\n" +
             real,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "  ", 0},
        {"a listing line of another run",
         "bash-5.2# morvel -1 other.bin | tail -1\n 0000010  4142  AB\n" + real,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "  ", 0},
    });
}

// ---------------------------------------------------------------------------
// The run writer

// A run of many blocks whose first write stores only part of a block: the
// writes after it go on from there, and the file ends where the listing
// says.
TEST_F(KnownTexts, RunWrittenThroughAShortWriteEndsWhereItsListingSays)
{
    const std::string text =
        "\n 0000000  4142 4344 4142 4344 4142 4344 4142 4344  ABCDABCDABCDABCD"
        "\n 0000010  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
        "\n      *  00  0000020-0010000"
        "\n 0010000  4546  EF\n";
    const std::string bytes = "ABCDABCDABCDABCD" + std::string(0x10000 - 0x10, '\0') + "EF";
    for (bool avx2 : in_process::loop_choices()) {
        SCOPED_TRACE(avx2 ? "AVX2 loops" : "portable loops");
        in_process::use_loops(avx2);
        short_write_bytes = 1000;
        in_process::Compressed got = in_process::compress(text);
        EXPECT_EQ(short_write_bytes, 0u) << "no write was cut short";
        short_write_bytes = 0;
        EXPECT_TRUE(same_bytes(got.bytes, bytes));
        EXPECT_EQ(escaped(got.messages), "  ");
        EXPECT_EQ(got.exit_code, 0);
    }
    in_process::use_loops(false);
}

// ---------------------------------------------------------------------------
// The step rules, a row each

// What a line is, by its head: a data line with its address (which may
// have lost its space, or grown past seven digits), a bare data line, a
// block address line, a blank line, session text.
TEST_F(KnownTexts, EachLineIsReadByItsHead)
{
    const std::string refused = " inputfile not in packable format\n";
    // Built by appending, in which GCC 12 sees no false overlap.
    std::string full_lines_and_digits_glued = "\n";
    full_lines_and_digits_glued.append(64, '1').append("\n").append(64, '2');
    for (int i = 0; i < 4; i++)
        full_lines_and_digits_glued.append("0123456789abcdef");
    full_lines_and_digits_glued.append("$ ");
    const std::string glued_bytes =
        "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef";
    expect_rows({
        {"an addressed line", "\n 0000000  4142 4344  ABCD\n", "ABCD", "  ", 0},
        {"an addressed line that lost its space", "\n0000000  4142 4344  ABCD\n", "ABCD", "  ", 0},
        {"a grown address from 10000000 on", "\n 10000000  4142  AB\n 10000002  4344  CD\n", "ABCD",
         "  ", 0},
        {"a grown address of sixteen digits",
         "\n 0000000  4142 4344  ABCD\n 1000000000000000  4546  EF\n", "ABCDEF",
         " address 0x1000000000000000 where 0x4 was due: 0xffffffffffffffc bytes lost before line "
         "3\n  ",
         1},
        // A prompt that begins with digits, glued to a full line, cannot be
        // told from data where no count is listed: a bare line is up to 128
        // digits before other text.
        {"a full bare line with digits glued after it", full_lines_and_digits_glued,
         std::string(32, '\x11') + std::string(32, '\x22') + glued_bytes + glued_bytes, "  ", 0},
        {"eight digits below 10000000 are no address", "\n 00000010  4142  AB\n", "", refused, 1,
         "rebuilt", false},
        {"a bare line of eight digits and a space", "\n41424344 45464748  ABCDEFGH\n", "ABCDEFGH",
         "  ", 0},
        {"a bare line of six digits", "\n414243  ABC\n", "ABC", "  ", 0},
        {"an odd count of digits heads no bare line", "\n41424  ABC\n", "", refused, 1, "rebuilt",
         false},
        {"digits that run into other text head no bare line", "\ndeadbeef$ ls\n", "", refused, 1,
         "rebuilt", false},
        {"a block address line tells where a bare listing begins",
         "\n  000000200\n41424344  ABCD\n", "ABCD", "  ", 0},
        {"a listing file from an offset whose last line is a carriage return",
         "\n 0000010  4142 4344  ABCD\r\n\r\n", "ABCD", "  ", 0},
        {"blank lines in a listing are passed over",
         "\n 0000000  4142  AB\n   \r\n\n 0000002  4344  CD\n", "ABCD", "  ", 0},
        {"session text in a listing is passed over",
         "\n 0000000  4142  AB\nbash-5.2# \n 0000002  4344  CD\n", "ABCD", "  ", 0},
        {"a line of the other layout is session text",
         "\n 0000000  4142  AB\n4344  CD\n 0000002  4546  EF\n", "ABEF", "  ", 0},
        {"a bare line that ends the text", "\n41424344", "ABCD", " ", 0},
        {"a bare line of 32 digits whose column shows them",
         "\n4142434445464748494a4b4c4d4e4f50  ABCDEFGHIJKLMNOP\n", "ABCDEFGHIJKLMNOP", "  ", 0},
        {"a checksum line begins no listing", "cb08ca4a7bb5f9683c19133a84872ca7  in.bin\n", "",
         refused, 1, "rebuilt", false},
        {"a banner line indented with spaces",
         "\n  MORVEL 1.0 in.bin 0x8\n 0000000  4142 4344  ABCD\n", "ABCD",
         "   rebuilt 0x4 bytes, listed 0x8: 0x4 bytes lost\n", 1},
    });
}

// A listing run's banner line tells the count: its size, or after an
// offset the count processed; a size of 0x0 (a pipe) tells none. Its
// numbers and words are read in either case, carriage returns dropped.
TEST_F(KnownTexts, EachBannerLineTellsItsCount)
{
    const std::string line = "\n 0000000  4142 4344  ABCD\n";
    expect_rows({
        {"the size", "\nMORVEL 1.0 in.bin 0x4" + line, "ABCD", "  ", 0},
        {"the size, more than rebuilt", "\nMORVEL 1.0 in.bin 0x8" + line, "ABCD",
         "   rebuilt 0x4 bytes, listed 0x8: 0x4 bytes lost\n", 1},
        {"the size, less than rebuilt", "\nMORVEL 1.0 in.bin 0x2" + line, "ABCD",
         "   rebuilt 0x4 bytes, listed 0x2: 0x2 bytes too many\n", 1},
        {"in capitals", "\nMORVEL 1.0 in.bin 0X1A" + line, "ABCD",
         "   rebuilt 0x4 bytes, listed 0x1a: 0x16 bytes lost\n", 1},
        {"a count of sixteen digits", "\nMORVEL 1.0 in.bin 0x1000000000000000" + line, "ABCD",
         "   rebuilt 0x4 bytes, listed 0x1000000000000000: 0xffffffffffffffc bytes lost\n", 1},
        {"the count processed after an offset",
         "\nMORVEL 1.0 in.bin 0x100 offset 0x10 processing 0xf0 \n 0000010  4142 4344  ABCD\n",
         "ABCD", "   rebuilt 0x4 bytes, listed 0xf0: 0xec bytes lost\n", 1},
        {"an offset below 0x200 ignored",
         "\nMORVEL 1.0 in.bin 0x4 offset < 200 is ignored processing 0x4 " + line, "ABCD", "  ", 0},
        {"a pipe's size tells no count", "\nMORVEL 1.0 /dev/stdin 0x0" + line, "ABCD", "  ", 0},
        {"carriage returns", "\r\nMORVEL 1.0 in.bin 0x4\r\r\n 0000000  4142 4344  ABCD\r\n", "ABCD",
         "  ", 0},
        {"a failed run's line is session text", "\nMORVEL 1.0 path bad status -1 errno 2" + line,
         "ABCD", "  ", 0},
        {"a banner line with no listing line after it", "\nMORVEL 1.0 in.bin 0x20\nbash-5.2# \n",
         "", " rebuilt 0x0 bytes, listed 0x20: 0x20 bytes lost\n", 1},
        // Listed into a file: the next prompt on the banner line.
        {"the next prompt after the count",
         "\nMORVEL 1.0 in.bin 0x4cafe:~# cat out.lst" + line + "cafe:~# ", "ABCD", "  ", 0},
        {"the next prompt after a count not reached",
         "\nMORVEL 1.0 in.bin 0x8cafe:~# cat out.lst" + line, "ABCD",
         "   rebuilt 0x4 bytes, listed 0x8: 0x4 bytes lost\n", 1},
        // Of the counts that the prompt's digits leave, the nearest by ratio
        // is told: 0x1e for 0x10 bytes, not 0x1.
        {"the count told nearest by ratio",
         "\nMORVEL 1.0 in.bin 0x1e:~# cat out.lst\n 0000000  4142 4344 4546 4748 494a 4b4c 4d4e "
         "4f50  "
         "ABCDEFGHIJKLMNOP\n:~# ",
         "ABCDEFGHIJKLMNOP", "   rebuilt 0x10 bytes, listed 0x1e: 0xe bytes lost\n", 1},
        {"an empty file listed into a file",
         "\nMORVEL 1.0 empty.bin 0x0cafe:~# ls\nout.lst\n" + line.substr(1), "", "", 0},
    });
}

// Of the listings of a session, the one whose banner line names the output
// (its last path component) is read, else the first; the next banner line
// ends it, and the count ends it where session text follows.
TEST_F(KnownTexts, TheListingOfASessionIsChosenByItsBannerLine)
{
    const std::string two =
        "\nMORVEL 1.0 a.bin 0x2\n 0000000  4142  AB\n\nMORVEL 1.0 /home/me/b.bin 0x2\n"
        " 0000000  4344  CD\n";
    expect_rows({
        {"the first", two, "AB", "", 0},
        {"the one of the output's name", two, "CD", "  ", 0, "b.bin"},
        {"the one of the output's name, not one of the same name after it",
         "\nMORVEL 1.0 b.bin 0x2\n 0000000  4142  AB\n\nMORVEL 1.0 b.bin 0x2\n 0000000  4344  CD\n",
         "AB", "", 0, "b.bin"},
        {"the one of the output's name after a complete one",
         "\nMORVEL 1.0 a.bin 0x2\n 0000000  4142  AB\nbash-5.2# \n\nMORVEL 1.0 b.bin 0x2\n 0000000 "
         " 4344  CD\n",
         "CD", "  ", 0, "b.bin"},
        {"an empty file of the output's name after another",
         "\nMORVEL 1.0 a.bin 0x2\n 0000000  4142  AB\n\nMORVEL 1.0 b.bin 0x0cafe:~# \n", "", "", 0,
         "b.bin"},
        {"an empty part from an offset of the output's name after another",
         "\nMORVEL 1.0 a.bin 0x2\n 0000000  4142  AB\n\nMORVEL 1.0 b.bin 0x200 offset 0x200 "
         "processing 0x0 cafe:~# \n",
         "", "", 0, "b.bin"},
        {"a banner line's listing in place of one with none",
         "\n 0000000  4142  AB\n\nMORVEL 1.0 b.bin 0x2\n 0000000  4344  CD\n", "CD", "  ", 0},
        {"the count reached, then session text: the rest is not read",
         "\nMORVEL 1.0 in.bin 0x2\n 0000000  4142  AB\nbash-5.2# cat other.lst\n 0000000  4344  "
         "CD\n",
         "AB", "  ", 0},
        {"the count reached, then a listing line: bytes too many",
         "\nMORVEL 1.0 in.bin 0x2\n 0000000  4142  AB\n\n 0000002  4344  CD\n", "ABCD",
         "   rebuilt 0x4 bytes, listed 0x2: 0x2 bytes too many\n", 1},
        {"a listing from an address above 0 with session text after it",
         "\nbash-5.2# tail -1 in.lst\n 0000010  4142  AB\nbash-5.2# \n", "AB",
         "   listing begins at 0x10 on line 3: its start is not in the text\n", 1},
        {"a listing from the address 0x1 with session text after it",
         "\n 0000001  4142  AB\nbash-5.2# \n", "AB",
         "   listing begins at 0x1 on line 2: its start is not in the text\n", 1},
        {"a listing file from an offset", "\n 0000010  4142  AB\n", "AB", "  ", 0},
        {"no listing line", "hello, world\n", "", " inputfile not in packable format\n", 1,
         "rebuilt", false},
        {"no listing line, two spaces first", "  hello, world", "",
         " inputfile not in packable format\n"
         "If translation follows data, 2 spaces after data\n"
         "Address must precede data if address field is present;\n"
         "Address is only used for repetition of bytes in compressed file\n"
         "\tA space must precede address, 2 spaces after address\n",
         1, "rebuilt", false},
        {"an empty text", "", "", "", 0},
    });
}

// A listing whose last line lost its line end has the next prompt glued to
// it: once the bytes reach the count, digits that run into other text are
// the prompt's.
TEST_F(KnownTexts, PromptGluedToTheLastLineIsNoData)
{
    expect_rows({
        {"with the count, after a full line",
         "\nMORVEL 1.0 in.bin 0x10\n 0000000  4142 4344 4142 4344 4142 4344 4142 4344cafe:~# ",
         "ABCDABCDABCDABCD", "  ", 0},
        // A last line that is not full ends with its line end: what follows
        // its digits on it is no prompt.
        {"with the count, after a line that is not full",
         "\nMORVEL 1.0 in.bin 0x4\n 0000000  4142 4344cafe:~# ", "ABCD\xca\xfe",
         "   rebuilt 0x6 bytes, listed 0x4: 0x2 bytes too many\n", 1},
        {"without a count they are data", "\n 0000000  4142 4344cafe:~# ", "ABCD\xca\xfe", "  ", 0},
    });
}

// A repeat line's run is written once the listing confirms where it ends:
// by the next address (of the next data line, or in the bare layout the
// next block address), or where the text ends first, by the count or by
// the repeat line's shape. A run that the next address contradicts, or
// that nothing confirms and whose line is not in the writers' shape,
// expands nothing.
TEST_F(KnownTexts, RepeatLinesExpandOnlyWhatTheListingConfirms)
{
    const std::string head =
        "\n 0000000  4142 4344 4142 4344 4142 4344 4142 4344  ABCDABCDABCDABCD";
    const std::string abcd = "ABCDABCDABCDABCD";
    const std::string run = abcd + std::string(0x20, '\0');
    const std::string a_head =
        "\n 0000000  4141 4141 4141 4141 4141 4141 4141 4141  AAAAAAAAAAAAAAAA";
    const std::string bare_head =
        "\n54686520 71756963 6b206272 6f776e20 666f7820 6a756d70  The quick brown fox jump"
        "\n73206f76 65720000 00000000 00000000 00000000 00000000  s over~~~~~~~~~~~~~~~~~~";
    const std::string fox = "The quick brown fox jumps over";
    const std::string bare_tail =
        "\n00000000 00000000 00000000 00000000 00000000 00000000  ~~~~~~~~~~~~~~~~~~~~~~~~"
        "\n00000000 00007468 65206c61 7a792064 6f67  ~~~~~~the lazy dog\n";
    const std::string after_run = std::string(30, '\0') + "the lazy dog";
    // A line of the layout of 32 without translation, of the digit c.
    auto k3_line = [](char c) {
        std::string line = "\n";
        line.append(64, c);
        return line;
    };
    // Lines of the layout of 32 without translation, of the byte 0x22.
    auto k3_lines = [](int n) {
        std::string lines;
        for (int i = 0; i < n; i++)
            lines += "\n" + std::string(64, '2');
        return lines + "\n";
    };
    expect_rows({
        {"confirmed by the next line's address",
         head + "\n      *  00  0000010-0000030\n 0000030  4546  EF\n", run + "EF", "  ", 0},
        {"contradicted by the next line's address",
         head + "\n      *  00  0000010-0000040\n 0000030  4546  EF\n", abcd + "EF",
         " address 0x30 where 0x40 was due: 0x10 bytes too many before line 4\n  ", 1},
        {"at the text's end, confirmed by the count",
         "\nMORVEL 1.0 in.bin 0x30" + head + "\n      *  00  0000010-0000030\n", run, " ", 0},
        {"at the text's end, beyond the count",
         "\nMORVEL 1.0 in.bin 0x20" + head + "\n      *  00  0000010-0000030\n", abcd,
         "  rebuilt 0x10 bytes, listed 0x20: 0x10 bytes lost\n", 1},
        {"at the text's end, in the writers' shape", head + "\n      *  00  0000010-0000030\n", run,
         " ", 0},
        // A fill byte that lost a digit is the byte before the line, which
        // the writers fold, where the digit left is one of its own; here it
        // is not ("D" is 0x44), and the run's byte is not known.
        {"at the text's end, its fill digit dropped", head + "\n      *  0  0000010-0000030\n",
         abcd, " repeat line at 0x10 not as listed on line 3\n ", 1},
        {"its fill digit dropped, the next line's address after it",
         head + "\n      *  0  0000010-0000030\n 0000030  4546  EF\n", abcd + "EF",
         " repeat line at 0x10 not as listed on line 3\n  ", 1},
        {"its fill digit dropped after a zero byte, confirmed by the next line's address",
         "\n 0000000  4142 4344 4142 4344 4142 4344 4142 4300  ABCDABCDABCDABC~"
         "\n      *  0  0000010-0000030\n 0000030  4546  EF\n",
         "ABCDABCDABCDABC" + std::string(0x21, '\0') + "EF", "  ", 0},
        {"its fill digit dropped, the high digit of the byte before left",
         a_head + "\n      *  4  0000010-0000030\n 0000030  42  B\n", std::string(0x30, 'A') + "B",
         "  ", 0},
        {"its fill digit dropped, the low digit of the byte before left",
         a_head + "\n      *  1  0000010-0000030\n 0000030  42  B\n", std::string(0x30, 'A') + "B",
         "  ", 0},
        {"its start address wrong", head + "\n      *  00  0000020-0000030\n 0000030  4546  EF\n",
         abcd + "EF", " address 0x20 where 0x10 was due: 0x10 bytes lost before line 3\n  ", 1},
        {"a carriage return after its start address: no run",
         head + "\n      *  00  0000010\r\n 0000010  4546  EF\n", abcd + "EF", "  ", 0},
        {"a carriage return after a wrong start address",
         head + "\n      *  00  0000020\r\n 0000020  4546  EF\n", abcd + "EF",
         " address 0x20 where 0x10 was due: 0x10 bytes lost before line 3\n  ", 1},
        {"no digits in its addresses",
         head + "\n      *  00  xxxxxxx-xxxxxxx\n 0000010  4546  EF\n", abcd + "EF", "  ", 0},
        {"its start address read as \"%7lx\" reads it, a space for a zero",
         head + "\n      *  00   000010-0000030\n 0000030  4546  EF\n", run + "EF", "  ", 0},
        // A repeat line that makes no run, and that nothing after it
        // confirms, is told.
        {"the text ends inside its fields", head + "\n      *  00  0000010-00000", abcd,
         " repeat line at 0x10 not as listed on line 3\n", 1},
        {"an end address grown past seven digits",
         "\n ffffff0  4142 4344 4142 4344 4142 4344 4142 4344  ABCDABCDABCDABCD"
         "\n      *  00  10000000-10000020\n 10000020  4546  EF\n",
         run + "EF", "  ", 0},
        {"the first listing line, of the bare layout",
         "\n      *  00  0000000-0000200\n  000000200\n41424344  ABCD\n",
         std::string(0x200, '\0') + "ABCD", "  ", 0},
        {"the first listing line, of the addressed layout",
         "\n      *  00  0000000-0000010\n 0000010  4142  AB\n", std::string(0x10, '\0') + "AB",
         "  ", 0},
        {"confirmed by a block-end line's address",
         bare_head +
             "\n      *  00  0000030-00003f0\n00000000 00000000 00000000 00000000  "
             "~~~~~~~~~~~~~~~~    000000400" +
             bare_tail,
         fox + std::string(0x3f0 - 30, '\0') + std::string(16, '\0') + after_run, "  ", 0},
        {"contradicted by a block-end line's address",
         bare_head +
             "\n      *  00  0000030-00005f0\n00000000 00000000 00000000 00000000  "
             "~~~~~~~~~~~~~~~~    000000400" +
             bare_tail,
         fox + std::string(0x30 - 30, '\0') + std::string(16, '\0') + after_run,
         " address 0x400 where 0x600 was due: 0x200 bytes too many before line 5\n  ", 1},
        {"confirmed by a block-end line's address at the text's end",
         "\n54686520 71756963 6b206272 6f776e20 666f7820 6a756d70\n73206f76 65720000 00000000 "
         "00000000 00000000 00000000"
         "\n      *  00  0000030-00003f0\n00000000 00000000 00000000 00000000   000000400",
         fox + std::string(0x400 - 30, '\0'), "  ", 0},
        {"contradicted by a block-end line's address at the text's end",
         "\n54686520 71756963 6b206272 6f776e20 666f7820 6a756d70\n73206f76 65720000 00000000 "
         "00000000 00000000 00000000"
         "\n      *  00  0000030-00005f0\n00000000 00000000 00000000 00000000   000000400",
         fox + std::string(0x40 - 30, '\0'),
         "   address 0x400 where 0x600 was due: 0x200 bytes too many before line 5\n", 1},
        // A block's lines after it, and no block address: its shape decides.
        {"unconfirmed within a block, in the writers' shape",
         k3_line('1') + "\n      *  00  0000020-0000040" + k3_lines(18),
         std::string(32, '\x11') + std::string(32, '\0') + std::string(18 * 32, '\x22'), " ", 0},
        {"unconfirmed within a block, its fill digit dropped",
         k3_line('1') + "\n      *  0  0000020-0000040" + k3_lines(18),
         std::string(32, '\x11') + std::string(18 * 32, '\x22'),
         " repeat line at 0x20 not as listed on line 3\n ", 1},
        {"written a block after it, though a later address contradicts it",
         k3_line('1') + "\n      *  00  0000020-0000040" + k3_lines(18) + "  000000400\n",
         std::string(32, '\x11') + std::string(32, '\0') + std::string(18 * 32, '\x22'),
         " address 0x400 where 0x280 was due: 0x180 bytes lost before line 22\n  ", 1},
    });
}

// A data line's hex field: pairs of digits are bytes, a character that no
// data step can use ends it, a carriage return ends it in the addressed
// layout; the address before it, or in the bare layout the block address,
// is where the bytes rebuilt put it; the translation column shows the
// bytes, letters in either case, "~" for a byte no character shows.
TEST_F(KnownTexts, EachDataLineIsCheckedAsItIsRead)
{
    const std::string abcd = "ABCDABCDABCDABCD";
    const std::string k1_line = "\n 0000000  4142 4344 4142 4344 4142 4344 4142 4344";
    const std::string k3 = listing("-k3", pangrams(0x220));
    expect_rows({
        {"a character that is no digit ends the hex field",
         "\n 0000000  4142 g344 4546  AB\n 0000006  4748  GH\n", "ABGH",
         " address 0x6 where 0x2 was due: 0x4 bytes lost before line 3\n  ", 1},
        {"a carriage return ends an addressed line's data",
         "\n 0000000  4142\r4344\n 0000002  4546\n", "ABEF", " ", 0},
        {"a bare line passes over a carriage return", "\n4142\r4344\n", "ABCD", " ", 0},
        {"an address after bytes lost", "\n 0000000  4142  AB\n 0000004  4344  CD\n", "ABCD",
         " address 0x4 where 0x2 was due: 0x2 bytes lost before line 3\n  ", 1},
        {"an address after bytes too many", "\n 0000000  4142  AB\n 0000001  4344  CD\n", "ABCD",
         " address 0x1 where 0x2 was due: 0x1 bytes too many before line 3\n  ", 1},
        {"after a finding the addresses are followed, and confirm a run",
         "\n 0000000  4142  AB\n 0000010  4142 4344 4142 4344 4142 4344 4142 4344  ABCDABCDABCDABCD"
         "\n      *  00  0000020-0000030\n 0000030  4546  EF\n",
         "AB" + abcd + std::string(0x10, '\0') + "EF",
         " address 0x10 where 0x2 was due: 0xe bytes lost before line 3\n  ", 1},
        {"a grown address where seven digits were due",
         "\n ffffff0  4142 4344 4142 4344 4142 4344 4142 4344  ABCDABCDABCDABCD\n 10000000  4546  "
         "EF\n",
         abcd + "EF", "  ", 0},
        {"the bare layout begins at the multiple of 0x200 below its first address",
         "\n41424344  ABCD\n  000000400\n", "ABCD",
         " address 0x400 where 0x204 was due: 0x1fc bytes lost before line 3\n  ", 1},
        {"the bare layout's start from its first address", "\n41424344  ABCD\n  000000204\n",
         "ABCD", "  ", 0},
        {"a block-end line's address at the text's end is checked there",
         "\n41424344 45464748   000000200", "ABCDEFGH",
         "   address 0x200 where 0x8 was due: 0x1f8 bytes lost before line 2\n", 1},
        {"a last line with its line end holds no block address",
         "\n41424344 45464748   000000200\n", "ABCDEFGH", "  ", 0},
        // Two lines joined where a line end was lost.
        {"an address joined to the line before, untranslated", k1_line + " 0000010  4142 \n",
         abcd + std::string("\0\0\x01", 3) + "AB",
         " address 0x10 where 0x13 was due: 0x3 bytes too many before line 2\n  ", 1},
        {"a grown address field at the text's end is checked", "\n 0000000  4142\n 10000000  ",
         "AB", " address 0x10000000 where 0x2 was due: 0xffffffe bytes lost before line 3\n", 1},
        {"an address joined to the line before, after a translation",
         "\n 0000000  4142  AB\n 0000002  4344 0000004  4546\n", "ABCD" + std::string(3, '\0'),
         " byte 0x2 shown as 0x34 '4' on line 3\n  ", 1},
        {"a grown address joined to the line before, untranslated",
         "\n 0000000  4142 10000000  4344\n", std::string("AB\x10\0\0\0CD", 8),
         " address 0x10000000 where 0x6 was due: 0xffffffa bytes lost before line 2\n ", 1},
        {"seven digits below the grown addresses, joined", "\n 0000000  4142 0ffffff  4344\n",
         "AB\x0f\xff\xff"
         "CD",
         " address 0xffffff where 0x5 was due: 0xfffffa bytes lost before line 2\n ", 1},
        {"a repeat line joined to the line before",
         k1_line + "      *  00  0000010-0000030\n 0000030  4546 \n", abcd + "EF",
         " address 0x30 where 0x10 was due: 0x20 bytes lost before line 3\n  ", 1},
        {"six spaces and a star that head no repeat line, joined",
         k1_line + "      *x\n 0000010  4546\n", abcd + "EF",
         " byte 0x0 shown as 0x20 ' ' on line 2\n ", 1},
        {"a block address line joined to the line before",
         changed(k3, "\n  000000200\n", "  000000200\n"), pangrams(0x220), " ", 0},
        // The translation column.
        // A column that shows no character, its line ending after the two
        // spaces, shows no translation: the next line is read as untranslated.
        {"a full line whose column shows nothing",
         "0000000  4142 4344 4142 4344 4142 4344 4142 4344  \n0000018  0000010  20",
         abcd + std::string("\0\0\x01 ", 4),
         " address 0x18 where 0x10 was due: 0x8 bytes lost before line 2\n ", 1},
        {"a column that shows another character", "\n 0000000  4142 4344  ABXD\n", "ABCD",
         " byte 0x2 shown as 0x58 'X' on line 2\n  ", 1},
        {"a column that shows a character no listing shows",
         "\n 0000000  4142 4344  AB\x7f"
         "D\n",
         "ABCD", " byte 0x2 shown as 0x7f on line 2\n  ", 1},
        {"a byte that no character shows is \"~\"", "\n 0000000  0041 0a42  ~A~B\n",
         std::string("\0A\nB", 4), "  ", 0},
        {"a byte that no character shows, shown as \".\"", "\n 0000000  0041  .A\n",
         std::string("\0A", 2), " byte 0x0 shown as 0x2e '.' on line 2\n  ", 1},
        {"letters in either case", "\n 0000000  6162 4344  ABcd\n", "abCD", "  ", 0},
        {"a tab ends the comparison", "\n 0000000  4142 4344  A\tXX\n", "ABCD", "  ", 0},
        {"a shorter column is compared as far as it goes", "\n 0000000  4142 4344  AB\n", "ABCD",
         "  ", 0},
        {"a bare column of a space and digits is not compared", "\n41424344   12345\n", "ABCD",
         "  ", 0},
        {"an addressed column of a space and digits is compared", "\n 0000000  4142 4344   1234\n",
         "ABCD", " byte 0x0 shown as 0x20 ' ' on line 2\n  ", 1},
        {"nothing rebuilt", "\n 0000000  \n", "", "  nothing rebuilt\n", 1},
        {"one finding a run", "\n 0000000  4142  AB\n 0000004  4344  XY\n", "ABCD",
         " address 0x4 where 0x2 was due: 0x2 bytes lost before line 3\n  ", 1},
    });
}

// A checksum line of the session (md5sum, sha1sum, ..., b2sum; --tag;
// "*NAME"; a carriage return) for the banner line's file, when the banner
// line lists the whole file: the last before the banner line, else the
// first after the listing, must be the digest of the bytes rebuilt.
TEST_F(KnownTexts, ChecksumLinesForTheListedFileAreChecked)
{
    const std::string md5 = "cb08ca4a7bb5f9683c19133a84872ca7";  // of "ABCD"
    const std::string other_md5 = "6b011b774af5377cba2ec2b8ecd0b63b";
    const std::string sha1 = "fb2f85c88567f3c8ce9b799c7c54642d0c7b41f6";
    const std::string sha256 = "e12e115acf4552b2568b55e93cbd39394c4ef81c82447fafc997882a02d23677";
    const std::string b2 =
        "f869f311076ebb20501cce733fdef2d4d9724318c00cc7b318674ce3a514de461f29fc00c66c433b4dba482714"
        "0831b3d10fb6d78dc3"
        "e6d0a716a0d6ab7e40e6";
    const std::string listed = "\nMORVEL 1.0 in.bin 0x4\n 0000000  4142 4344  ABCD\n";
    const std::string differs = "   checksum of the bytes rebuilt is not the one listed\n";
    const std::string sha512 =
        "49ec55bd83fcd67838e3d385ce831669e3f815a7f44b7aa5f8d52b5d42354c46d89c8b9d06e47a797ae4fbd222"
        "91be15bcc35b07735c4a"
        "6f92357f93d5a33d9b";
    // Checksum lines for other files.
    auto others = [&](int n) {
        std::string lines;
        for (int i = 0; i < n; i++)
            lines += md5 + "  other" + std::to_string(i) + ".bin\n";
        return lines;
    };
    auto before = [&](const std::string& line) {
        return "$ md5sum in.bin\n" + line + "\n$ morvel -1 in.bin\n" + listed;
    };
    auto after = [&](const std::string& line) {
        return listed + "$ sha1sum in.bin\n" + line + "\n";
    };
    expect_rows({
        {"md5sum before", before(md5 + "  in.bin"), "ABCD", "  ", 0},
        {"md5sum before, another digest", before(other_md5 + "  in.bin"), "ABCD", differs, 1},
        {"sha1sum after", after(sha1 + "  in.bin"), "ABCD", "  ", 0},
        {"sha1sum after, another digest", after("0b2f85c88567f3c8ce9b799c7c54642d0c7b41f6  in.bin"),
         "ABCD", differs, 1},
        {"--tag", after("SHA256 (in.bin) = " + sha256), "ABCD", "  ", 0},
        {"--tag, another digest",
         after(
             "SHA256 (in.bin) = 012e115acf4552b2568b55e93cbd39394c4ef81c82447fafc997882a02d23677"),
         "ABCD", differs, 1},
        {"b2sum", after(b2 + "  in.bin"), "ABCD", "  ", 0},
        {"sha224sum", after("44a1d724940a36e1b7adee6b5c7bafab2368bb02ddda3c90d74f60b6  in.bin"),
         "ABCD", "  ", 0},
        {"sha384sum",
         after("6f17e23899d2345a156baf69e7c02bbdda3be057367849c02add6a4aecbbd039a660ba815c95f2f1458"
               "83600b7e9133d  in.bin"),
         "ABCD", "  ", 0},
        {"sha512sum", after(sha512 + "  in.bin"), "ABCD", "  ", 0},
        {"sha512sum, another digest", after(std::string("0") + sha512.substr(1) + "  in.bin"),
         "ABCD", differs, 1},
        {"a binary file's \"*\"", before(other_md5 + " *in.bin"), "ABCD", differs, 1},
        {"a carriage return", before(other_md5 + "  in.bin\r"), "ABCD", differs, 1},
        {"a name of the same last path component", before(other_md5 + "  /srv/copies/in.bin"),
         "ABCD", differs, 1},
        {"an escaped name is not read", before("\\" + other_md5 + "  in.bin"), "ABCD", "  ", 0},
        // A terminal's control sequences before the line: the marks of
        // bracketed paste, which end with "~", and bash's of leaving it.
        {"after a bracketed paste's mark", after("\x1b[200~" + other_md5 + "  in.bin"), "ABCD",
         differs, 1},
        {"after bash's mark of leaving bracketed paste",
         after("\x1b[?2004l\r" + other_md5 + "  in.bin"), "ABCD", differs, 1},
        {"another file's", before(other_md5 + "  other.bin"), "ABCD", "  ", 0},
        {"63 lines after it", before(other_md5 + "  in.bin\n" + others(63)), "ABCD", differs, 1},
        {"64 lines after it: the last 64 are kept", before(other_md5 + "  in.bin\n" + others(64)),
         "ABCD", "  ", 0},
        {"one before an earlier banner line",
         "$ md5sum in.bin\n" + other_md5 +
             "  in.bin\n\nMORVEL 1.0 a.bin 0x2\n 0000000  4142  AB\n" + listed,
         "ABCD", "  ", 0, "in.bin"},
        {"the last before the banner line", before(other_md5 + "  in.bin\n" + md5 + "  in.bin"),
         "ABCD", "  ", 0},
        {"the last before the banner line, another digest",
         before(md5 + "  in.bin\n" + other_md5 + "  in.bin"), "ABCD", differs, 1},
        {"the first after the listing", after(md5 + "  in.bin\n" + other_md5 + "  in.bin"), "ABCD",
         "  ", 0},
        {"one before the banner line rather than one after",
         before(md5 + "  in.bin") + other_md5 + "  in.bin\n", "ABCD", "  ", 0},
        {"a listing from an offset is no whole file",
         "$ md5sum in.bin\n" + other_md5 +
             "  in.bin\n\nMORVEL 1.0 in.bin 0x8 offset 0x4 processing 0x4 \n 0000004  4142 4344  "
             "ABCD\n",
         "ABCD", "  ", 0},
        {"a listing from an offset below 0x200, which is ignored, is the whole file",
         "$ md5sum in.bin\n" + other_md5 +
             "  in.bin\n\nMORVEL 1.0 in.bin 0x4 offset < 200 is ignored processing 0x4 \n 0000000  "
             "4142 4344  ABCD\n",
         "ABCD", differs, 1},
        {"a pipe's listing is no whole file",
         "$ md5sum in.bin\n" + other_md5 +
             "  in.bin\n\nMORVEL 1.0 in.bin 0x0\n 0000000  4142 4344  ABCD\n",
         "ABCD", "  ", 0},
        {"a checksum line after a bare listing is no data line",
         "\nMORVEL 1.0 in.bin 0x4\n41424344  ABCD\n" + other_md5 + "  in.bin\n", "ABCD", differs,
         1},
        {"another finding is told first",
         "$ md5sum in.bin\n" + other_md5 +
             "  in.bin\n\nMORVEL 1.0 in.bin 0x4\n 0000000  4142  AB\n 0000004  4344  CD\n",
         "ABCD", " address 0x4 where 0x2 was due: 0x2 bytes lost before line 6\n  ", 1},
    });
}

// The first failed write ends the work: nothing more is read, checked or
// written, and a later listing cannot be read in place of the first, which
// it would have to write anew.
TEST_F(KnownTexts, FirstFailedWriteEndsTheWork)
{
    const std::string run =
        "\n 0000000  4142 4344 4142 4344 4142 4344 4142 4344  ABCDABCDABCDABCD"
        "\n      *  00  0000010-0003000\n 0003000  4142  AB\n 0003010  4344  CD\n";
    const struct {
        const char* rule;
        std::string text;
        std::string messages;
        bool created;
    } rows[] = {
        {"at the text's end", "\n 0000000  4142 4344  ABCD\n", "  write errno 28 ", true},
        {"a run's first block, before a finding", run, "write errno 28 ", true},
        {"a later listing", "\n 0000000  4142  AB\n\nMORVEL 1.0 b.bin 0x2\n 0000000  4344  CD\n",
         "write errno 28 ", true},
        {"a text refused", "hello, world\n", " inputfile not in packable format\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule);
        for (bool avx2 : in_process::loop_choices()) {
            in_process::use_loops(avx2);
            in_process::Compressed got = in_process::compress(row.text, true);
            EXPECT_EQ(escaped(got.messages), escaped(row.messages))
                << (avx2 ? "AVX2 loops" : "portable loops");
            EXPECT_EQ(got.exit_code, 1);
            EXPECT_EQ(got.created, row.created);
        }
        in_process::use_loops(false);
        step_rules::Result steps = step_rules::compress(row.text, 28);
        EXPECT_EQ(escaped(steps.messages), escaped(row.messages)) << "the steps";
        EXPECT_EQ(steps.exit_code, 1) << "the steps";
        EXPECT_EQ(steps.created, row.created) << "the steps";
    }
    // With writes that succeed, the run is written and the finding told.
    expect_row({"the run, written", run,
                "ABCDABCDABCDABCD" + std::string(0x3000 - 0x10, '\0') + "ABCD",
                " address 0x3010 where 0x3002 was due: 0xe bytes lost before line 5\n  ", 1});
}

// A repeat line whose start address stands whole on its own line is
// checked when it is read, also where the text ends within its fields: a
// capture cut short after the last repeat line's start, the lines before it
// lost.
TEST_F(KnownTexts, StartAddressOfARepeatLineCutByTheTextsEndIsChecked)
{
    const std::string head =
        "\n 0000000  4142 4344 4142 4344 4142 4344 4142 4344  ABCDABCDABCDABCD";
    const std::string lost = " address 0x20 where 0x10 was due: 0x10 bytes lost before line 3\n";
    expect_rows({
        {"the text's end after it", head + "\n      *  00  0000020", "ABCDABCDABCDABCD", lost, 1},
        {"a line end after it", head + "\n      *  00  0000020\n", "ABCDABCDABCDABCD", lost + " ",
         1},
        {"a carriage return after it", head + "\n      *  00  0000020\r", "ABCDABCDABCDABCD",
         lost + " ", 1},
    });
}

}  // namespace
