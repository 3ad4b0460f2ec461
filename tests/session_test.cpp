// Console sessions as users record them: the prompts and the runs before
// the listing, blank lines, pipes, an empty file, the prompt after the last
// line. Each rebuilds exactly with exit code 0, or its damage is told with
// exit code 1; a text that rebuilds nothing is no success, and no repeat
// line writes a run that the listing cannot hold.
#include <string>
#include <vector>

#include "console_test.h"

namespace {

class Session : public ConsoleTest {
protected:
    std::string pangram = "Pack my box with five dozen liquor jugs.\n";
    std::string empty_name = "empty.bin";

    void SetUp() override
    {
        ConsoleTest::SetUp();
        write_file("pangram.txt", pangram);
        write_file(empty_name, "");
    }
};

// Every form, listed in a session after a mistyped run, with the shell's
// own prompt and with prompts that begin with hexadecimal letters, of a
// file and of an empty file.
TEST_F(Session, ScriptSessionsRebuildExactly)
{
    struct Shell {
        std::string program;
        std::string prompt;
    };
    const std::vector<Shell> shells = {
        {"bash", ""}, {"bash", "cafe:~# "}, {"dash", "deadbeef$ "}, {"dash", "12:01$ "}};
    const std::vector<std::string> forms = {"-1", "-2", "-3", "-21", "-31", "-k1", "-k2", "-k3"};
    for (const Shell& shell : shells) {
        for (const std::string& form : forms) {
            for (const std::string& file : {std::string("sample.bin"), empty_name}) {
                std::string what = shell.program + " '" + shell.prompt + "' " + form + " " + file;
                std::string session = recorded(
                    shell.program, shell.prompt,
                    {"morvel " + form + " " + file.substr(0, 5), "morvel " + form + " " + file});
                ASSERT_NE(session.find("path bad status"), std::string::npos) << what;
                SCOPED_TRACE(what);
                write_file("text.txt", session);
                RunResult r = run({"-c", "text.txt", "rebuilt.bin"});
                EXPECT_EQ(r.code, 0) << escaped(r.out);
                EXPECT_EQ(
                    r.out.find_first_not_of(' ', banner_line("text.txt", session.size()).size()),
                    std::string::npos)
                    << escaped(r.out);
                EXPECT_TRUE(same_bytes(read_file("rebuilt.bin"), file == empty_name ? "" : sample));
            }
            if (HasFailure())
                return;
        }
    }
}

// A run that listed into a file, and the file shown with cat: the banner
// line has the next prompt on it, and the listing comes after the command
// that showed it. Its count is read, even when the prompt begins with
// digits that the count seems to go on with ("0x2d3cafe:~# "): an intact
// session rebuilds exactly, and one that lost its listing's last line
// tells the count listed.
TEST_F(Session, ListingIntoAFileShownLaterIsReadWithItsCount)
{
    struct Shell {
        std::string program;
        std::string prompt;
    };
    const std::vector<Shell> shells = {{"bash", ""}, {"bash", "cafe:~# "}, {"dash", "12:01$ "}};
    for (const Shell& shell : shells) {
        for (const std::string form : {"-1", "-2", "-3", "-21", "-31", "-k1", "-k2", "-k3"}) {
            std::string what = shell.program + " '" + shell.prompt + "' " + form;
            SCOPED_TRACE(what);
            std::string session = recorded(shell.program, shell.prompt,
                                           {"morvel " + form + " sample.bin s.lst", "cat s.lst"});
            size_t banner = session.find("MORVEL 1.0 sample.bin 0x2d3");
            ASSERT_NE(banner, std::string::npos);
            ASSERT_NE(session[banner + 27], '\r')
                << "no prompt on the banner line: " << escaped(session);
            expect_rebuilt("as recorded", session, "  ", 0, sample);
            // The listing's last line lost: the first 0x2d0 bytes or fewer.
            std::string listed = read_file("s.lst");
            size_t last =
                listed.rfind('\n', listed.size() - 2);  // before the line end that ends it
            std::string last_line = with_crlf(listed.substr(last, listed.size() - 1 - last));
            size_t at = session.find(last_line);
            ASSERT_NE(at, std::string::npos) << escaped(last_line);
            std::string cut = session.substr(0, at) + session.substr(at + last_line.size());
            write_file("text.txt", cut);
            RunResult r = run({"-c", "text.txt", "rebuilt.bin"});
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.out.find(" bytes, listed 0x2d3: 0x"), std::string::npos) << escaped(r.out);
            if (HasFailure())
                return;
        }
    }
}

// A pipe, a FIFO or a /proc file shows the size 0x0 whatever it holds: its
// banner line tells no count.
TEST_F(Session, ListingOfAPipeTellsNoCount)
{
    RunOptions piped;
    piped.stdin_data = pangram;
    RunResult listed = run({"-2", "/dev/stdin"}, piped);
    ASSERT_EQ(listed.code, 0);
    ASSERT_EQ(listed.out.compare(0, 27, "\nMORVEL 1.0 /dev/stdin 0x0\n"), 0) << escaped(listed.out);
    expect_rebuilt("the capture", listed.out, "  ", 0, pangram);
    expect_rebuilt("CR LF", with_crlf(listed.out), "  ", 0, pangram);
}

// A serial console logs the line end of the Enter that woke it up, then a
// prompt and the command, before the listing run's banner line.
TEST_F(Session, SessionAfterALineEndAndAPromptIsReadFromItsBanner)
{
    for (std::string form : {"-k3", "-1", "-2", "-k1"}) {
        std::string text = "\r\nbash-5.2# morvel " + form + " pangram.txt\r\n" +
                           with_crlf(console({form, "pangram.txt"}));
        expect_rebuilt(form, text, "  ", 0, pangram);
    }
}

// A serial line that logs each line end as two carriage returns and a line
// feed: the banner line's count is read all the same, so a capture that
// lost its last line is told.
TEST_F(Session, LineEndsWithTwoCarriageReturnsKeepTheCount)
{
    auto doubled_returns = [](const std::string& text) {
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\r\r\n") : std::string(1, c);
        return out;
    };
    std::string shown = console({"-1", "sample.bin"});
    expect_rebuilt("whole", doubled_returns(shown), "  ", 0, sample);
    size_t last = shown.rfind("\n 00002d0  ");
    ASSERT_NE(last, std::string::npos);
    expect_rebuilt("its last line lost", doubled_returns(shown.substr(0, last) + "\n"),
                   "   rebuilt 0x2d0 bytes, listed 0x2d3: 0x3 bytes lost\n", 1,
                   sample.substr(0, 0x2d0));
}

// The banner line of an earlier run (a mistyped one, one whose listing went
// into a file) is passed over: the listing is read from the banner line of
// the run that listed it.
TEST_F(Session, EarlierRunsOfTheSessionArePassedOver)
{
    std::string k3 = console({"-k3", "pangram.txt"});
    std::string into_file = run({"-k3", "pangram.txt", "p.lst"}).out;
    ASSERT_EQ(into_file, "\nMORVEL 1.0 pangram.txt 0x29");
    expect_rebuilt("a mistyped run before",
                   "bash-5.2# morvel -k3 pangram.tx\n\nMORVEL 1.0 path bad status -1 errno 2\n"
                   "bash-5.2# morvel -k3 pangram.txt\n" +
                       k3,
                   " ", 0, pangram);
    expect_rebuilt("a run into a file before",
                   into_file + "bash-5.2# morvel -k3 pangram.txt\n" + k3, " ", 0, pangram);
    // Two listings shown in a session: the first is read, and ends at the
    // second's banner line; the reads after it print nothing.
    expect_rebuilt("a listing of an earlier file before",
                   console({"-k3", "sample.bin"}) + "bash-5.2# morvel -k3 pangram.txt" + k3, "", 0,
                   sample);
}

// Text whose line ends were lost, a paste indented as a block of code: none
// rebuilds the listing, and none is a success.
TEST_F(Session, TextThatRebuildsNothingIsNoSuccess)
{
    const std::string shown = console({"-k3", "sample.bin"});
    struct Case {
        const char* name;
        std::string text;
        std::string printed;
        std::string bytes;  // the rebuilt file
    };
    const std::string refused = " inputfile not in packable format\n";
    const std::vector<Case> cases = {
        {"echo $(morvel -k3 sample.bin)", shell("echo $(cat in.txt)", shown), refused, ""},
        {"paste -s -d' '", through("/usr/bin/paste", {"-s", "-d", " "}, shown), refused, ""},
        // No line's head is a listing line's; the banner line, indented,
        // tells the count.
        {"indented by four spaces", through("/bin/sed", {"s/^/    /"}, shown),
         " rebuilt 0x0 bytes, listed 0x2d3: 0x2d3 bytes lost\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("text.txt", c.text);
        RunResult r = run({"-c", "text.txt", "rebuilt.bin"});
        expect_run(r, banner_line("text.txt", c.text.size()) + c.printed, 1);
        EXPECT_EQ(exists("rebuilt.bin"), c.printed != refused);
        if (c.printed != refused) {
            EXPECT_TRUE(same_bytes(read_file("rebuilt.bin"), c.bytes));
        }
        unlink(path("rebuilt.bin").c_str());
    }
}

// A repeat line is read from its own line, and a run that the listing shows
// wrong, or that would pass the count listed, is not written.
TEST_F(Session, NoRunawayRun)
{
    // A pair that brings a bare line to column 9, and no repeat line there.
    expect_rebuilt(
        "a bare line with two spaces at column 9",
        "\nby a~      copy\n72696768 74206e6f 74696365 20746861 74206973 20696e63  right not\n",
        "  ", 0, "right notice that is inc");
    // The prompt glued to the last repeat line does not grow its end address.
    std::string zeros = "A" + std::string(0x1e811e, '\0');
    write_file("zeros.bin", zeros);
    for (std::string form : {"-1", "-k3"}) {
        std::string shown = console({form, "zeros.bin"});
        ASSERT_EQ(shown.substr(shown.size() - 8), "-01e811f") << form;
        expect_rebuilt(form + " and a glued prompt", shown + "bash-5.2# ", "  ", 0, zeros);
    }
    // A start address that is not where the bytes rebuilt put it.
    const std::string repeat = "\n      *  00  0000020-0000080";
    std::string wrong_start = listing("-1");
    size_t run_at = wrong_start.find(repeat);
    ASSERT_NE(run_at, std::string::npos);
    wrong_start.replace(run_at, repeat.size(), "\n      *  00  0000030-f000080");
    std::string before = sample.substr(0, 0x20);
    std::string after = sample.substr(0x80);
    expect_rebuilt("a wrong start address", wrong_start,
                   " address 0x30 where 0x20 was due: 0x10 bytes lost before line 4\n  ", 1,
                   before + after);
    // An end address past the count listed.
    std::string shown = console({"-1", "sample.bin"});
    run_at = shown.find(repeat);
    ASSERT_NE(run_at, std::string::npos);
    shown.replace(run_at, repeat.size(), "\n      *  00  0000020-f000080");
    expect_rebuilt("an end past the count", shown,
                   " address 0x80 where 0x20 was due: 0x60 bytes lost before line 6\n  ", 1,
                   before + after);
    // tmux and screen wrap the lines of -3 at 80 columns, as fold does.
    std::string folded = through("/usr/bin/fold", {"-w", "80"}, console({"-3", "zeros.bin"}));
    write_file("text.txt", folded);
    RunResult r = run({"-c", "text.txt", "rebuilt.bin"});
    EXPECT_EQ(r.code, 0) << escaped(r.out);
    EXPECT_TRUE(same_bytes(read_file("rebuilt.bin"), zeros));
}

// Blank lines between the banner line and the listing: a serial line that
// doubles its line ends, sed G.
TEST_F(Session, BlankLinesAfterTheBannerArePassedOver)
{
    for (std::string form : {"-1", "-2", "-3", "-k1", "-k2", "-k3"}) {
        std::string doubled = through("/bin/sed", {"G"}, console({form, "sample.bin"}));
        expect_rebuilt(form + " through sed G", doubled, "  ", 0, sample);
        expect_rebuilt(form + " with CR LF", with_crlf(doubled), "  ", 0, sample);
    }
}

// The listing of an empty file in a session: the next prompt joins its
// banner line. A banner line with nothing after it lists an empty file only
// when it tells 0 bytes.
TEST_F(Session, EmptyFileInASession)
{
    std::string banner = run({empty_name}).out;
    ASSERT_EQ(banner, "\nMORVEL 1.0 empty.bin 0x0");
    expect_rebuilt("the next prompt on the banner line", banner + "\033[?2004hroot@vm:~# exit\r\n",
                   "", 0, "");
    expect_rebuilt("bash-5.2# on the banner line", banner + "bash-5.2# ", "", 0, "");
    expect_rebuilt("a saved capture's line end", banner + "\n", "", 0, "");
    for (const std::string& text : {std::string("\nMORVEL 1.0 pangram.txt 0x29\n"),
                                    std::string("\nMORVEL 1.0 path bad status -1 errno 2\n")}) {
        SCOPED_TRACE(text);
        write_file("text.txt", text);
        RunResult r = run({"-c", "text.txt", "rebuilt.bin"});
        expect_run(r, banner_line("text.txt", text.size()) + " inputfile not in packable format\n",
                   1);
        EXPECT_FALSE(exists("rebuilt.bin"));
    }
    // The listing of a pipe into a file, then the file shown: a listing
    // after the banner line is a listing all the same.
    RunOptions piped;
    piped.stdin_data = pangram;
    std::string into_file = run({"-1", "/dev/stdin", "p.lst"}, piped).out;
    ASSERT_EQ(into_file, "\nMORVEL 1.0 /dev/stdin 0x0");
    expect_rebuilt("a pipe listed into a file, then shown",
                   into_file + "bash-5.2# cat p.lst" + read_file("p.lst"), "  ", 0, pangram);
}

// A count whose digits a tool turned into capitals is read all the same.
TEST_F(Session, CountInCapitalsIsRead)
{
    std::string upper = shell("tr a-f A-F < in.txt", console({"-k2", "sample.bin"}));
    ASSERT_NE(upper.find("MORVEL 1.0 sAmplE.Bin 0x2D3\n"), std::string::npos)
        << escaped(upper.substr(0, 40));
    expect_rebuilt("intact", upper, " ", 0, sample);
    std::string from = shell("tr a-f A-F < in.txt", console({"-k2", "sample.bin", "+200"}));
    ASSERT_NE(from.find("oFFsEt 0x200 proCEssing 0xD3 \n"), std::string::npos)
        << escaped(from.substr(0, 80));
    size_t last_line = upper.rfind('\n', upper.size() - 2);
    expect_rebuilt("its last line lost", upper.substr(0, last_line + 1),
                   "  rebuilt 0x2c0 bytes, listed 0x2d3: 0x13 bytes lost\n", 1,
                   sample.substr(0, 0x2c0));
    last_line = from.rfind('\n', from.size() - 2);
    expect_rebuilt("from an offset, its last line lost", from.substr(0, last_line + 1),
                   "  rebuilt 0xc0 bytes, listed 0xd3: 0x13 bytes lost\n", 1,
                   sample.substr(0x200, 0xc0));
}

// A note line of two spaces and eight digits, such as a date, is no block
// address: a -k3 listing with one rebuilds with no finding.
TEST_F(Session, NoteOfEightDigitsIsNoBlockAddress)
{
    std::string k3 = listing("-k3");
    size_t line = k3.find('\n', 1);
    expect_rebuilt("a date after the first line",
                   k3.substr(0, line) + "\n  20261225" + k3.substr(line), " ", 0, sample);
}

}  // namespace
