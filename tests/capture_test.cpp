// A binary moved through a console comes back exact or is reported as
// damaged. Listings of examples/sample.bin go through what users put them
// through: a `script` recording, a copy from a terminal window, a trimmed
// first line, the shell prompt after the last line, `unexpand`, `fold`, a
// line lost or doubled; compress must rebuild the bytes or say where the
// listing went wrong, with exit code 1.
#include <string>
#include <vector>

#include "console_test.h"

namespace {

class Capture : public ConsoleTest {};

// `script` records what the terminal shows, CR LF line ends included, after
// a header line of its own; its trailer follows the listing.
TEST_F(Capture, ScriptRecordingRebuildsExactly)
{
    for (std::string quiet : {"", "-q"}) {
        SCOPED_TRACE("script " + quiet);
        std::vector<std::string> args;
        if (!quiet.empty())
            args.push_back(quiet);
        args.insert(args.end(),
                    {"-c", std::string(MORVEL_BIN) + " -2 sample.bin", "recording.txt"});
        RunOptions options;
        options.program = "/usr/bin/script";
        ASSERT_EQ(run(args, options).code, 0);
        std::string recording = read_file("recording.txt");
        ASSERT_EQ(recording.compare(0, 18, "Script started on "), 0)
            << escaped(recording.substr(0, 80));
        ASSERT_NE(recording.find("\r\nMORVEL 1.0 sample.bin 0x2d3\r\n"), std::string::npos);
        // The trailer's line begins with "S", which opens a line of the
        // bare layout and makes no byte; its final line end is the text's.
        expect_rebuilt("the recording", recording, "  ", 0, sample);
    }
}

TEST_F(Capture, CopiesThatLostTheirFirstLineRebuildExactly)
{
    std::string shown = console({"-1", "sample.bin"});
    ASSERT_EQ(shown.compare(0, 11, "\nMORVEL 1.0"), 0);
    // A copy from a terminal window, from the banner on.
    expect_rebuilt("a copy from MORVEL 1.0", shown.substr(1), "  ", 0, sample);
    // Listing files of the bare layout whose first, empty line was trimmed.
    for (std::string option : {"-2", "-3", "-k2", "-k3"}) {
        std::string text = listing(option);
        ASSERT_EQ(text[0], '\n');
        expect_rebuilt(option + " without its first line end", text.substr(1),
                       option[1] == 'k' ? " " : "  ", 0, sample);
    }
    // A line of the addressed layout that lost its line end and space is
    // read as one: seven digits and two spaces head no bare line, whose
    // digits come in pairs.
    std::string text = listing("-1").substr(2);
    ASSERT_EQ(text.compare(0, 9, "0000000  "), 0);
    expect_rebuilt("-1 without its first line end and space", text, "  ", 0, sample);
}

// The shell prompt that a terminal shows after the listing, on a line of
// its own: session text, whatever its first letters are. A doubled last
// line is damage and is found.
TEST_F(Capture, PromptAfterTheListingIsDropped)
{
    std::string k3 = console({"-k3", "sample.bin"});
    std::string l2 = console({"-2", "sample.bin"});
    size_t last_line = k3.rfind('\n', k3.size() - 2);
    std::string doubled = k3 + k3.substr(last_line + 1);
    expect_rebuilt("bash-5.2# after -k3", k3 + "bash-5.2# ", "  ", 0, sample);
    expect_rebuilt("bash-5.2# exit after -k3", k3 + "bash-5.2# exit\n", "  ", 0, sample);
    expect_rebuilt("12:01$ after -k3", k3 + "12:01$ ", "  ", 0, sample);
    expect_rebuilt("a CR LF capture of -2 and its prompt", with_crlf(l2) + "bash-5.2# ", "  ", 0,
                   sample);
    expect_rebuilt("a prompt of eight bytes", k3 + "deadbeefcafe0123# ", "  ", 0, sample);
    expect_rebuilt("a prompt of nine bytes", k3 + "deadbeefcafe012345# ", "  ", 0, sample);
    expect_rebuilt("a doubled last line and a prompt", doubled + "bash-5.2# ",
                   "   rebuilt 0x2e6 bytes, listed 0x2d3: 0x13 bytes too many\n", 1,
                   sample + sample.substr(0x2c0));
}

// A listing whose last line is full ends without a line end, and the next
// prompt is glued to it, its first letters digits or not: in every form
// the line is the listing's and the prompt session text.
TEST_F(Capture, PromptGluedToAFullLastLineIsDropped)
{
    std::string full;
    while (full.size() < 96)
        full += "Pack my box with five dozen liquor jugs. ";
    full.resize(96);  // 6 lines of 16, 4 of 24, 3 of 32
    write_file("full.txt", full);
    for (std::string form : {"-1", "-2", "-3", "-21", "-31", "-k1", "-k2", "-k3"}) {
        std::string shown = console({form, "full.txt"});
        ASSERT_NE(shown.back(), '\n') << form;
        for (std::string prompt : {"bash-5.2# ", "xyz$ "})
            expect_rebuilt(form + " and " + prompt, with_crlf(shown) + prompt, "  ", 0, full);
    }
}

// A listing into a file ends without a line end after a full last line;
// shown with cat, the next prompt follows its digits on the same line.
// The line is the listing's last, and what follows its bytes is the prompt,
// whether it begins with digits ("ba" of bash-5.2#), with none (bash's
// bracketed-paste mark) or with a run of digits ("cafe:~#"). Where a prompt
// glued to the banner line lengthens its count, the shorter counts that the
// digits allow are no end of the line's data.
TEST_F(Capture, PromptGluedToAFullLastLineIsNoData)
{
    struct Form {
        const char* option;
        size_t line;
    };
    for (Form form : {Form{"-k1", 16}, Form{"-k2", 24}, Form{"-k3", 32}}) {
        for (size_t size : {form.line, size_t{96}}) {
            std::string bytes;
            for (size_t i = 0; i < size; i++)
                bytes += static_cast<char>(i * 37 + 11);
            write_file("f.bin", bytes);
            std::string listed = with_crlf(listing_of(form.option, "f.bin"));
            ASSERT_NE(listed.substr(listed.size() - 2), "\r\n");
            char count[32];
            snprintf(count, sizeof count, "0x%zx", size);
            for (std::string prompt : {"bash-5.2# ", "\x1b[?2004hbash-5.2# ", "cafe:~# "}) {
                std::string text = "bash-5.2# morvel " + std::string(form.option) +
                                   " f.bin out.lst\r\n\r\nMORVEL 1.0 f.bin " + count + prompt +
                                   "cat out.lst\r\n" + listed + prompt + "exit\r\nexit\r\n";
                expect_rebuilt(
                    std::string(form.option) + " of " + count + " then " + escaped(prompt), text,
                    "  ", 0, bytes);
            }
        }
    }
}

// A carriage return before the banner line shows as nothing on a console:
// the line is the banner line all the same, and its count is checked.
TEST_F(Capture, BannerLineAfterACarriageReturnTellsItsCount)
{
    std::string shown = console({"-k3", "sample.bin"});
    ASSERT_EQ(shown.compare(0, 11, "\nMORVEL 1.0"), 0);
    std::string text = "\n\r" + shown.substr(1);
    expect_rebuilt("intact", text, " ", 0, sample);
    size_t last_line = text.rfind('\n', text.size() - 2);
    expect_rebuilt("its last line lost", text.substr(0, last_line + 1),
                   "  rebuilt 0x2c0 bytes, listed 0x2d3: 0x13 bytes lost\n", 1, sample.substr(0, 0x2c0));
}

// unexpand -a turns the repeat line's spaces into tabs: its run is lost,
// and the next block address is not where the bytes rebuilt put it.
TEST_F(Capture, UnexpandedListingIsFound)
{
    std::string text = through("/usr/bin/unexpand", {"-a"}, listing("-2"));
    // Its three repeat lines, for 0x30 to 0x90, 0x120 to 0x180 and 0x290 to
    // 0x2c0, hold a tab after the "*": their runs are lost. The first block
    // address, 0x200, comes when 0x200 - 0x60 - 0x60 bytes are rebuilt.
    for (const char* run :
         {"*\t 00  0000030-0000090", "*\t ff  0000120-0000180", "*\t 00  0000290-00002c0"})
        ASSERT_NE(text.find(run), std::string::npos) << run;
    expect_rebuilt("unexpand -a", text,
                   " address 0x200 where 0x140 was due: 0xc0 bytes lost before line 17\n  ", 1,
                   sample.substr(0, 0x30) + sample.substr(0x90, 0x90) +
                       sample.substr(0x180, 0x110) + sample.substr(0x2c0));
}

// fold -w 80 cuts the 99-character lines of -3: the rest of each line makes
// a line of its own, of translation characters, which is session text, and
// the part of each column on the line agrees with its bytes.
TEST_F(Capture, FoldedCaptureIsFound)
{
    std::string text = through("/usr/bin/fold", {"-w", "80"}, console({"-3", "sample.bin"}));
    expect_rebuilt("fold -w 80", text, "  ", 0, sample);
}

// A line of a -1 listing deleted, or doubled (with sed): the address of the
// line after it, or of the copy, is not where the bytes rebuilt put it,
// and the finding names that line. The line of 0x80 follows a repeat line,
// whose run the address of the line after the deleted one contradicts: it
// is not written.
TEST_F(Capture, LostOrDoubledLineIsFoundWhereItHappened)
{
    std::string text = listing("-1");
    ASSERT_NE(text.find("\n      *  00  0000020-0000080\n 0000080  0000 0000 "), std::string::npos);
    std::string deleted = through("/bin/sed", {"/^ 0000080 /d"}, text);
    expect_rebuilt("the line of 0x80 deleted", deleted,
                   " address 0x90 where 0x80 was due: 0x10 bytes lost before line 5\n  ", 1,
                   sample.substr(0, 0x20) + sample.substr(0x90));
    std::string doubled = through("/bin/sed", {"/^ 0000080 /p"}, text);
    expect_rebuilt("the line of 0x80 doubled", doubled,
                   " address 0x80 where 0x90 was due: 0x10 bytes too many before line 6\n  ", 1,
                   sample.substr(0, 0x90) + sample.substr(0x80));
}

// A listing from a start offset carries the file's addresses, from the
// offset on: no finding, as a file or a capture.
TEST_F(Capture, ListingsFromStartOffsetsAreNotFlagged)
{
    struct Case {
        std::string option;
        std::string offset;
        size_t start;
    };
    for (const Case& c : std::vector<Case>{{"-1", "+12", 0x10},
                                           {"", "+12", 0x12},
                                           {"-21", "+1f5", 0x1f0},
                                           {"-2", "+2c0", 0x200},
                                           {"-k3", "+201", 0x200},
                                           {"-3", "+100", 0}}) {
        std::string from = c.option + " " + c.offset;
        std::vector<std::string> args = {c.option.empty() ? "sample.bin" : c.option};
        if (!c.option.empty())
            args.push_back("sample.bin");
        args.push_back(c.offset);
        std::string shown = console(args);
        std::string text = listing(c.option.empty() ? "-1" : c.option, c.offset);
        if (c.option.empty()) {
            RunResult r = run({"sample.bin", "sample.lst", c.offset});
            ASSERT_EQ(r.code, 0);
            text = read_file("sample.lst");
        }
        for (const std::string& kind : {std::string("file"), std::string("capture")}) {
            SCOPED_TRACE(from + " as a " + kind);
            write_file("text.txt", kind == "file" ? text : shown);
            RunResult r = run({"-c", "text.txt", "rebuilt.bin"});
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.out.find("address"), std::string::npos) << escaped(r.out);
            EXPECT_EQ(r.out.find("rebuilt"), std::string::npos) << escaped(r.out);
            EXPECT_TRUE(same_bytes(read_file("rebuilt.bin"), sample.substr(c.start)));
        }
    }
}

// A capture's banner line whose run failed, or whose name the console
// wrapped, tells no count: a short listing there is not flagged.
TEST_F(Capture, BannerLineOfAnotherFormIsNotChecked)
{
    std::string shown = console({"-1", "sample.bin"});
    std::string head = "\nMORVEL 1.0 sample.bin 0x2d3";
    ASSERT_EQ(shown.compare(0, head.size(), head), 0);
    // The last line, of the bytes from 0x2d0, lost.
    std::string body = shown.substr(head.size());
    size_t last_line = body.rfind("\n 00002d0  ");
    ASSERT_NE(last_line, std::string::npos);
    std::string cut = body.substr(0, last_line);
    std::string short_listing = sample.substr(0, 0x2d0);
    expect_rebuilt("the banner line whole", head + cut,
                   "   rebuilt 0x2d0 bytes, listed 0x2d3: 0x3 bytes lost\n", 1, short_listing);
    // The console wrapped the line before the size, or the run failed.
    expect_rebuilt("a wrapped banner line", "\nMORVEL 1.0 sample.bin\n 0x2d3" + cut, "  ", 0,
                   short_listing);
    expect_rebuilt("a failed run's banner line", head + " read errno 5 " + cut, "  ", 0,
                   short_listing);
}

}  // namespace

namespace {

// A translated listing carries each byte twice, as two digits and as a
// character of its translation column: a digit changed into another digit
// keeps every address and the count, and the column tells it, at that
// byte's address. Where both the old and the new byte show as "~", the
// column cannot tell.
TEST_F(Capture, ChangedDigitIsFoundByItsTranslation)
{
    const std::string pangram = "Pack my box with five dozen liquor jugs.\n";
    std::string changed = pangram;
    changed[0x23] = 'k';
    std::string quick;
    while (quick.size() < 9 * 32)
        quick += "the quick brown fox jumps over t";
    quick += "he lazy dog";
    std::string spaced = "Pack my box with" + std::string("five dozen      ") + "liquor jugs.    ";
    write_file("pangram.txt", pangram);
    write_file("quick.txt", quick);
    write_file("spaced.txt", spaced);
    std::string block = sample.substr(0, 512);
    write_file("block.bin", block);
    std::string ff_sample = sample;
    ff_sample[2] = '\x91';

    struct Case {
        std::string name;
        std::string text;
        std::string printed;
        int code;
        std::string bytes;
    };
    // The column shows "j" where the digits now say "k"; the line of 0x20
    // is the text's fourth (a listing file begins with a line end), the
    // third of -2 and -3, and the fifth of a capture.
    const std::string j_to_k = " byte 0x23 shown as 0x6a 'j' on line 4\n  ";
    const std::string j_to_k_3 = " byte 0x23 shown as 0x6a 'j' on line 3\n  ";
    std::string lost_line =
        through("/bin/sed", {"-e", "/^ 0000010 /d", "-e", "s/6f72 206a/6f72 206b/"},
                console({"-1", "pangram.txt"}));
    const std::vector<Case> cases = {
        {"-1", through("/bin/sed", {"s/6f72 206a/6f72 206b/"}, listing_of("-1", "pangram.txt")),
         j_to_k, 1, changed},
        {"-2", through("/bin/sed", {"s/6f72206a/6f72206b/"}, listing_of("-2", "pangram.txt")),
         j_to_k_3, 1, changed},
        {"-3", through("/bin/sed", {"s/6f72206a/6f72206b/"}, listing_of("-3", "pangram.txt")),
         j_to_k_3, 1, changed},
        {"-1 captured with CR LF",
         with_crlf(through("/bin/sed", {"s/6f72 206a/6f72 206b/"}, console({"-1", "pangram.txt"}))),
         " byte 0x23 shown as 0x6a 'j' on line 5\n  ", 1, changed},
        {"-1 from an offset: the byte's own address",
         through("/bin/sed", {"s/6f72 206a/6f72 206b/"}, listing_of("-1", "pangram.txt", "+12")),
         j_to_k_3, 1, changed.substr(0x10)},
        {"0x90 changed to 0x91: both are shown as ~",
         through("/bin/sed", {"s/4d5a 9000/4d5a 9100/"}, listing_of("-1", "sample.bin")), "  ", 0,
         ff_sample},
        {"a character of the column changed: the digits are written",
         through("/bin/sed", {"s/my box/my fox/"}, listing_of("-1", "pangram.txt")),
         " byte 0x8 shown as 0x66 'f' on line 2\n  ", 1, pangram},
        {"after an address finding, only that", lost_line,
         " address 0x20 where 0x10 was due: 0x10 bytes lost before line 4\n  ", 1,
         pangram.substr(0, 0x10) + changed.substr(0x20)},
        {"trailing spaces dropped", through("/bin/sed", {"s/ *$//"}, console({"-1", "spaced.txt"})),
         "  ", 0, spaced},
        // The last line of -k2 of 512 bytes is a block-end line, whose
        // block address the prompt follows: no translation column.
        {"-k2 of 512 bytes and the prompt", console({"-k2", "block.bin"}) + "bash-5.2# ", "  ", 0,
         block},
        // Each line's rest begins with "n", which starts no line of a
        // listing: the bytes are right, and the first part of each column
        // agrees.
        {"-3 folded at 80 columns",
         through("/usr/bin/fold", {"-w", "80"}, console({"-3", "quick.txt"})), "  ", 0, quick},
    };
    for (const Case& c : cases)
        expect_rebuilt(c.name, c.text, c.printed, c.code, c.bytes);
}

}  // namespace
