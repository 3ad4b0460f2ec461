// What compress tells of a damaged transfer names the line of the text
// where it was found, counted from 1 at the text's first character, also
// when compress starts from an offset into the text: a lost or doubled
// line by the address that found it, a changed character by its code and,
// where it is printable, itself, a count by its difference. The texts are
// `script` recordings and console listings, as a user makes them, damaged
// as a transfer does.
#include <cstdio>
#include <string>
#include <vector>

#include "console_test.h"

namespace {

class Findings : public ConsoleTest {
protected:
    std::string pangram = "Pack my box with five dozen liquor jugs.\n";
    // Three blocks of 512 bytes and half of one, without runs to fold:
    // every line of -2 but the block-end lines holds 0x18 bytes, every
    // line of -3 0x20.
    std::string blocks = random_bytes(0x700, 26);

    void SetUp() override
    {
        ConsoleTest::SetUp();
        write_files({{"pangram.txt", pangram}, {"blocks.bin", blocks}});
    }

    // `script` of morvel with the arguments: its header line is the
    // recording's first, the empty line before the banner line its second,
    // and so a listing line of the writer's line n is the recording's
    // line n + 1.
    std::string recorded(const std::vector<std::string>& args)
    {
        std::string command = MORVEL_BIN;
        for (const std::string& a : args)
            command += " " + a;
        RunOptions options;
        options.program = "/usr/bin/script";
        EXPECT_EQ(run({"-c", command, "recording.txt"}, options).code, 0);
        std::string recording = read_file("recording.txt");
        unlink(path("recording.txt").c_str());
        EXPECT_EQ(recording.compare(0, 18, "Script started on "), 0)
            << escaped(recording.substr(0, 80));
        EXPECT_EQ(recording.compare(recording.find('\n') + 1, 13, "\r\nMORVEL 1.0 "), 0)
            << escaped(recording.substr(0, 200));
        return recording;
    }

    // Compress of text (from the start offset, when one is given) prints
    // printed after its console line, ends with exit code 1, and leaves the
    // folder's files as they were but its output, which holds bytes.
    void expect_found(const std::string& what, const std::string& text, const std::string& printed,
                      const std::string& bytes, const std::string& offset = "")
    {
        SCOPED_TRACE(what);
        write_file("text.txt", text);
        Files left = snapshot();
        left["rebuilt.bin"] = bytes;
        std::vector<std::string> args = {"-c", "text.txt", "rebuilt.bin"};
        if (!offset.empty())
            args.push_back(offset);
        expect_run(run(args), banner_line("text.txt", text.size()) + printed, 1);
        expect_files(left);
        unlink(path("rebuilt.bin").c_str());
    }
};

// Where the line of the text begins whose number is line.
size_t line_start(const std::string& text, size_t line)
{
    size_t at = 0;
    for (size_t n = 1; n < line && at != std::string::npos; n++)
        at = text.find('\n', at) + 1;
    return at;
}

std::string line_of(const std::string& text, size_t line)
{
    size_t at = line_start(text, line);
    return text.substr(at, text.find('\n', at) + 1 - at);
}

// A line lost or doubled: the next address that the lines carry is not
// where the bytes rebuilt put it, and the finding names the line that
// carries it. In -1 that is the line after the loss, or the copy; in -2
// and -3, whose data lines carry no address, the block-end line or the
// block address line that ends the block. A line lost after a repeat line
// leaves its run unconfirmed: it is not written.
TEST_F(Findings, LostOrDoubledLineNamesItsLineInTheRecording)
{
    struct Case {
        std::string name;
        std::string option;
        std::string file;
        size_t line;       // the recording's line lost or doubled
        std::string head;  // how that line begins
        bool doubled;
        std::string printed;
        std::string bytes;
    };
    // The hex of a few bytes of blocks.bin, as a line of -2 or -3 begins.
    auto hex = [&](size_t at) {
        char buf[16];
        snprintf(buf, sizeof buf, "%02x%02x%02x%02x", static_cast<unsigned char>(blocks[at]),
                 static_cast<unsigned char>(blocks[at + 1]),
                 static_cast<unsigned char>(blocks[at + 2]),
                 static_cast<unsigned char>(blocks[at + 3]));
        return std::string(buf);
    };
    // -2 of blocks.bin: the recording's lines 4 to 24 hold the first block's
    // data lines, line 25 its block-end line (8 bytes and 000000200), lines
    // 26 to 46 the second block's (0x200 + 0x18 n on line 26 + n), 47 its
    // block-end line. -3: the first block's 16 data lines on lines 4 to 19,
    // its block address line on 20; the second's on 21 to 36 (0x200 + 0x20 n
    // on line 21 + n), and 37.
    const std::vector<Case> cases = {
        {"-1, the line of 0x100 lost", "-1", "sample.bin", 15, " 0000100  ", false,
         " address 0x110 where 0x100 was due: 0x10 bytes lost before line 15\n  ",
         sample.substr(0, 0x100) + sample.substr(0x110)},
        {"-1, the line of 0x80 after a repeat line lost", "-1", "sample.bin", 7, " 0000080  ",
         false, " address 0x90 where 0x80 was due: 0x10 bytes lost before line 7\n  ",
         sample.substr(0, 0x20) + sample.substr(0x90)},
        {"-1, the line of 0x100 doubled", "-1", "sample.bin", 15, " 0000100  ", true,
         " address 0x100 where 0x110 was due: 0x10 bytes too many before line 16\n  ",
         sample.substr(0, 0x110) + sample.substr(0x100)},
        {"-1, the line of 0x80 after a repeat line doubled", "-1", "sample.bin", 7, " 0000080  ",
         true, " address 0x80 where 0x90 was due: 0x10 bytes too many before line 8\n  ",
         sample.substr(0, 0x90) + sample.substr(0x80)},
        {"-2, the line of 0x290 lost", "-2", "blocks.bin", 32, hex(0x290), false,
         " address 0x400 where 0x3e8 was due: 0x18 bytes lost before line 46\n  ",
         blocks.substr(0, 0x290) + blocks.substr(0x2a8)},
        {"-2, the line of 0x290 doubled", "-2", "blocks.bin", 32, hex(0x290), true,
         " address 0x400 where 0x418 was due: 0x18 bytes too many before line 48\n  ",
         blocks.substr(0, 0x2a8) + blocks.substr(0x290)},
        {"-2, the first line lost", "-2", "blocks.bin", 4, hex(0), false,
         " address 0x200 where 0x1e8 was due: 0x18 bytes lost before line 24\n  ",
         blocks.substr(0x18)},
        {"-3, the line of 0x2c0 lost", "-3", "blocks.bin", 27, hex(0x2c0), false,
         " address 0x400 where 0x3e0 was due: 0x20 bytes lost before line 36\n  ",
         blocks.substr(0, 0x2c0) + blocks.substr(0x2e0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string recording = recorded({c.option, c.file});
        if (c.file == "blocks.bin") {
            ASSERT_EQ(recording.find("\n      *"), std::string::npos) << "a run in " << c.file;
        }
        std::string line = line_of(recording, c.line);
        ASSERT_EQ(line.compare(0, c.head.size(), c.head), 0) << escaped(line);
        std::string damaged = recording;
        damaged.replace(line_start(recording, c.line), line.size(), c.doubled ? line + line : "");
        expect_found(c.name, damaged, c.printed, c.bytes);
    }
}

// A character of the recording changed: the byte its digits make is not
// the one its translation column shows. The finding names the byte's
// address, the character shown by its code, and, where it is printable,
// the character itself in quotes. The bytes written are the digits'.
TEST_F(Findings, ChangedCharacterIsToldByItsCodeAndItself)
{
    struct Case {
        std::string name;
        std::string option;
        std::string from;
        std::string to;
        std::string printed;
        std::string bytes;
    };
    std::string e3_is_45 = sample;
    e3_is_45[0xe3] = 0x45;
    // The byte 0xe3 of sample.bin is "D", on the line of 0xe0 of -1 (the
    // writer's line 12, the recording's 13) and on that of 0xd8 of -2 (the
    // recording's line 10).
    const std::vector<Case> cases = {
        {"-1, the column's D turned into k", "-1", "  ABCDEFGH", "  ABCkEFGH",
         " byte 0xe3 shown as 0x6b 'k' on line 13\n  ", sample},
        {"-1, the digits of D turned into those of E", "-1", "4142 4344 4546", "4142 4345 4546",
         " byte 0xe3 shown as 0x44 'D' on line 13\n  ", e3_is_45},
        {"-1, the column's D turned into ~", "-1", "  ABCDEFGH", "  ABC~EFGH",
         " byte 0xe3 shown as 0x7e '~' on line 13\n  ", sample},
        {"-1, the column's D with its high bit set", "-1", "  ABCDEFGH",
         "  ABC\xc4"
         "EFGH",
         " byte 0xe3 shown as 0xc4 on line 13\n  ", sample},
        {"-1, the column's D turned into a control character", "-1", "  ABCDEFGH",
         "  ABC\x01"
         "EFGH",
         " byte 0xe3 shown as 0x01 on line 13\n  ", sample},
        {"-2, the column's D turned into k", "-2", "@ABCDEFG", "@ABCkEFG",
         " byte 0xe3 shown as 0x6b 'k' on line 10\n  ", sample},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string recording = recorded({c.option, "sample.bin"});
        size_t at = recording.find(c.from);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(recording.find(c.from, at + 1), std::string::npos);
        recording.replace(at, c.from.size(), c.to);
        expect_found(c.name, recording, c.printed, c.bytes);
    }
}

// A listing whose lines carry no address after its last block address (-k3,
// -2) or whose last line goes (-1): the count that the banner line tells
// is not the count rebuilt, and the finding says by how much.
TEST_F(Findings, CountShortOrOverByALineTellsTheDifference)
{
    struct Case {
        std::string name;
        std::string option;
        std::string last_line;  // the head of the listing's last line
        bool doubled;
        std::string printed;
        std::string bytes;
    };
    // sample.bin's last 0x13 bytes are the last line of -k3, -2 and -1
    // alike, from 0x2c0 (-1: the last 3, from 0x2d0).
    const std::vector<Case> cases = {
        {"-k3, the last line lost", "-k3", "000000000000656e", false,
         "   rebuilt 0x2c0 bytes, listed 0x2d3: 0x13 bytes lost\n", sample.substr(0, 0x2c0)},
        {"-k3, the last line doubled", "-k3", "000000000000656e", true,
         "   rebuilt 0x2e6 bytes, listed 0x2d3: 0x13 bytes too many\n",
         sample + sample.substr(0x2c0)},
        {"-2, the last line lost", "-2", "00000000 0000656e", false,
         "   rebuilt 0x2c0 bytes, listed 0x2d3: 0x13 bytes lost\n", sample.substr(0, 0x2c0)},
        {"-1, the last line lost", "-1", " 00002d0  ", false,
         "   rebuilt 0x2d0 bytes, listed 0x2d3: 0x3 bytes lost\n", sample.substr(0, 0x2d0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string recording = recorded({c.option, "sample.bin"});
        size_t at = recording.find("\n" + c.last_line);
        ASSERT_NE(at, std::string::npos);
        size_t end = recording.find('\n', at + 1);
        ASSERT_EQ(recording.compare(end + 1, 13, "\nScript done "), 0)
            << escaped(recording.substr(at));
        std::string line = recording.substr(at + 1, end - at);
        recording.replace(at + 1, line.size(), c.doubled ? line + line : "");
        expect_found(c.name, recording, c.printed, c.bytes);
    }
}

// Two lines of -k1 joined into one: the second's address follows the
// first's last pair, where no translation column was ever shown. Its seven
// digits are read as three pairs and a digit before the two spaces show
// them an address, 0x10, where 16 + 3 bytes put 0x13: the address finding
// of the joined line, the text's third, and no column comparison.
TEST_F(Findings, JoinedLinesOfAListingWithoutColumnGiveTheAddressFinding)
{
    std::string joined = through("/bin/sed", {"3{N;s/\\n//}"}, console({"-k1", "pangram.txt"}));
    ASSERT_EQ(line_of(joined, 3).substr(0, 59),
              " 0000000  5061 636b 206d 7920 626f 7820 7769 7468 0000010  ");
    expect_found("sed '3{N;s/\\n//}'", joined,
                 " address 0x10 where 0x13 was due: 0x3 bytes too many before line 3\n ",
                 pangram.substr(0, 0x10) + std::string("\0\0\x01", 3) + pangram.substr(0x10));
}

// Compress from a start offset into the text reads from there, and still
// counts the lines from the file's first character: a session that listed
// hello.txt, then sample.bin with its line of 0x100 lost (or a column's
// character changed), read from the second listing's command line or from
// the middle of the first listing's line.
TEST_F(Findings, LineNumbersCountFromTheFilesStartWithAStartOffset)
{
    write_file("hello.txt", "Hello, world\n");
    const std::string first = "bash-5.2# morvel -1 hello.txt\n" + console({"-1", "hello.txt"});
    const std::string second = "bash-5.2# morvel -1 sample.bin\n" + console({"-1", "sample.bin"});
    // Lines 1 to 4: the first command, the empty line, the banner line and
    // the data line of hello.txt; 5 to 7 the second's; from 8 on the data
    // lines of sample.bin, so that the line of 0x100 (the writer's 14th) is
    // the text's 19th, and that of 0xe0 its 17th.
    ASSERT_EQ(first.substr(first.rfind('\n', first.size() - 2)),
              "\n 0000000  4865 6c6c 6f2c 2077 6f72 6c64 0a  Hello, world~\n");
    size_t lost_at = second.find("\n 0000100  ");
    size_t lost_end = second.find('\n', lost_at + 1);
    const std::string lost = first + second.substr(0, lost_at) + second.substr(lost_end);
    std::string changed = first + second;
    changed.replace(changed.find("  ABCDEFGH"), 10, "  ABCkEFGH");
    struct Case {
        std::string name;
        std::string text;
        size_t start;
        std::string finding;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"a line lost, from the second command", lost, first.size(),
         " address 0x110 where 0x100 was due: 0x10 bytes lost before line 19\n  ",
         sample.substr(0, 0x100) + sample.substr(0x110)},
        {"a line lost, from the middle of line 4", lost, first.size() - 20,
         " address 0x110 where 0x100 was due: 0x10 bytes lost before line 19\n  ",
         sample.substr(0, 0x100) + sample.substr(0x110)},
        {"a character changed, from the second command", changed, first.size(),
         " byte 0xe3 shown as 0x6b 'k' on line 17\n  ", sample},
    };
    for (const Case& c : cases) {
        char offset[32];
        snprintf(offset, sizeof offset, "+%zx", c.start);
        char told[96];
        snprintf(told, sizeof told, " offset 0x%zx processing 0x%zx ", c.start,
                 c.text.size() - c.start);
        expect_found(c.name, c.text, told + c.finding, c.bytes, offset);
    }
}

}  // namespace
