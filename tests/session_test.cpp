// Console sessions as users record them: the prompts and the runs before
// the listing, blank lines, pipes, an empty file, the prompt after the last
// line. Each rebuilds exactly with exit code 0, or its damage is told with
// exit code 1; a text that rebuilds nothing is no success, and no repeat
// line writes a run that the listing cannot hold.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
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

    // A PATH on which the shell finds the built morvel.
    static std::string path_with_morvel()
    {
        std::string bin_dir = std::string(MORVEL_BIN).substr(0, std::string(MORVEL_BIN).rfind('/'));
        return "PATH=" + bin_dir + ":/usr/bin:/bin";
    }

    // The files of examples/, by name.
    static Files examples()
    {
        Files files;
        const std::string folder = std::string(MORVEL_SOURCE_DIR) + "/examples";
        for (const char* name : {"blocks.bin", "hello.txt", "pangram.txt", "sample.bin"}) {
            std::ifstream f(folder + "/" + name, std::ios::binary);
            std::ostringstream s;
            s << f.rdbuf();
            files[name] = s.str();
        }
        return files;
    }

    // Shell commands that make a text in a copy of examples/, with morvel
    // on their PATH, then compress of that text into output: it prints
    // printed after its console line, ends with code, and of the folder's
    // files changes only output, which holds bytes.
    struct Recipe {
        std::string name;
        std::string commands;
        std::string text;
        std::string output;
        std::string printed;
        int code;
        std::string bytes;
    };

    void expect_recipes(const std::vector<Recipe>& recipes)
    {
        for (const Recipe& r : recipes) {
            SCOPED_TRACE(r.name);
            fresh_dir();
            write_files(examples());
            RunOptions in_shell;
            in_shell.program = "/bin/sh";
            in_shell.env = {path_with_morvel()};
            RunResult made = run({"-c", r.commands}, in_shell);
            ASSERT_EQ(made.code, 0) << made.err;
            Files left = snapshot();
            ASSERT_EQ(left.count(r.text), 1u);
            uint64_t size = left[r.text].size();
            left[r.output] = r.bytes;
            expect_run(run({"-c", r.text, r.output}), banner_line(r.text, size) + r.printed,
                       r.code);
            expect_files(left);
        }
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

// A capture whose banner line stands after long output of other commands,
// past the first chunk of the text: the listing is read from it.
TEST_F(Session, LongSessionBeforeTheListingIsPassedOver)
{
    const std::string log = "seq -f 'Jan  2 18:00:00 vm kernel: message %g' 1 ";
    expect_recipes({
        {"300 log lines, -k3", "{ " + log + "300; morvel -k3 pangram.txt; } > f2.txt", "f2.txt",
         "out.bin", " ", 0, pangram},
        {"300 log lines, -1", "{ " + log + "300; morvel -1 pangram.txt; } > f2.txt", "f2.txt",
         "out.bin", "  ", 0, pangram},
        {"300 log lines, -2", "{ " + log + "300; morvel -2 pangram.txt; } > f2.txt", "f2.txt",
         "out.bin", "  ", 0, pangram},
        {"3000 log lines, -1 of sample.bin", "{ " + log + "3000; morvel -1 sample.bin; } > f2.txt",
         "f2.txt", "out.bin", "  ", 0, sample},
    });
}

// A session that lists two files: the listing of the output's name is read
// (its last path component), else the first; the other's bytes are never
// written, and an empty file's listing rebuilds the empty file.
TEST_F(Session, OfSeveralListingsTheOutputsOwnIsRead)
{
    const std::string hello = "Hello, world\n";
    auto two = [](const std::string& first, const std::string& second, const std::string& text) {
        return "{ morvel -2 " + first + "; printf 'root@vm:~# morvel -2 " + second +
               "\\n'; morvel -2 " + second + "; printf 'root@vm:~# exit\\n'; } > " + text;
    };
    const std::string w4b = two("hello.txt", "pangram.txt", "w4b.txt");
    const std::string w4e = ": > empty.bin; " + two("hello.txt", "empty.bin", "w4e.txt");
    expect_recipes({
        {"the first, into out.bin", w4b, "w4b.txt", "out.bin", "", 0, hello},
        {"the first, by its name", w4b, "w4b.txt", "hello.txt", "", 0, hello},
        {"the second, by its name", w4b, "w4b.txt", "pangram.txt", "  ", 0, pangram},
        {"the second, listed as ./pangram.txt", two("hello.txt", "./pangram.txt", "w4c.txt"),
         "w4c.txt", "pangram.txt", "  ", 0, pangram},
        {"the first of pangram.txt and hello.txt", two("pangram.txt", "hello.txt", "w4d.txt"),
         "w4d.txt", "out.bin", "", 0, pangram},
        {"hello.txt after pangram.txt, by its name", two("pangram.txt", "hello.txt", "w4d.txt"),
         "w4d.txt", "hello.txt", "  ", 0, hello},
        {"an empty second file, into out.bin", w4e, "w4e.txt", "out.bin", "", 0, hello},
        {"an empty second file, by its name", w4e, "w4e.txt", "empty.bin", "", 0, ""},
        {"hello.txt before an empty file, by its name", w4e, "w4e.txt", "hello.txt", "", 0, hello},
    });
}

// `script -c` of an empty file's listing: the recording's footer line, and
// a prompt after it, follow the banner line of 0 bytes, which rebuilds the
// empty file.
TEST_F(Session, EmptyFileRecordedByScriptRebuildsEmpty)
{
    const std::string recorded =
        ": > empty.bin; script -q -c \"morvel -k3 empty.bin\" cap.txt > /dev/null";
    expect_recipes({
        {"script -q -c", recorded, "cap.txt", "out.bin", "", 0, ""},
        {"and a prompt after it", recorded + "; printf 'bash-5.2# ' >> cap.txt", "cap.txt",
         "out.bin", "", 0, ""},
    });
}

// The prompt and command before a listing whose count was not kept (the
// banner line cut off, wrapped, or a listing file shown with cat) are
// session text: its "ba" makes no byte.
TEST_F(Session, PromptBeforeAListingWithoutItsCountMakesNoByte)
{
    const std::string typed =
        "printf '\\r\\nbash-5.2# morvel -1 pangram.txt\\r\\n'; morvel -1 pangram.txt";
    const std::string mistyped =
        "morvel -1 pangram.txt p.lst > /dev/null; { printf 'bash-5.2# morvel -1 nosuch.bin\\n\\n"
        "MORVEL 1.0 path bad status -1 errno 2\\nbash-5.2# morvel -1 pangram.txt\\n'; cat p.lst; ";
    expect_recipes({
        {"the banner line cut off", "{ " + typed + " | sed 1,2d | sed 's/$/\\r/'; } > w1.txt",
         "w1.txt", "out.bin", "  ", 0, pangram},
        {"and a prompt after it",
         "{ " + typed + " | sed 1,2d | sed 's/$/\\r/'; printf 'bash-5.2# '; } > w1.txt", "w1.txt",
         "out.bin", "  ", 0, pangram},
        {"the banner line wrapped before its size, then cut off",
         "{ " + typed + " | sed 's/ 0x29/\\n 0x29/' | sed 1,2d | sed 's/$/\\r/'; } > w1.txt",
         "w1.txt", "out.bin", "  ", 0, pangram},
        {"the banner line wrapped before its size",
         "{ " + typed + " | sed 's/ 0x29/\\n 0x29/' | sed 's/$/\\r/'; } > w1.txt", "w1.txt",
         "out.bin", "  ", 0, pangram},
        {"a listing file shown after a mistyped run", mistyped + "} > w1.txt", "w1.txt", "out.bin",
         "  ", 0, pangram},
        {"and a prompt after it", mistyped + "printf 'bash-5.2# '; } > w1.txt", "w1.txt", "out.bin",
         "  ", 0, pangram},
    });
}

// A listing that lost its last line, and the next prompt, whose first pair
// of digits ("ba") is as many bytes as were lost: the count tells the loss.
TEST_F(Session, PromptNeverMakesUpALostLine)
{
    auto last_line_lost = [](const std::string& form, const std::string& file) {
        return "{ printf 'bash-5.2# morvel " + form + " " + file + "\\r\\n'; morvel " + form + " " +
               file + " | sed 's/$/\\r/' | sed '$d'; printf 'bash-5.2# exit\\r\\n'; } > d7.txt";
    };
    expect_recipes({
        {"-2 of one byte", "printf x > one.txt; " + last_line_lost("-2", "one.txt"), "d7.txt",
         "out.bin", " rebuilt 0x0 bytes, listed 0x1: 0x1 bytes lost\n", 1, ""},
        // The last line of -k3 of 513 bytes holds the byte of 0x200 alone.
        {"-k3 of 513 bytes",
         "head -c 513 sample.bin > s513.bin; " + last_line_lost("-k3", "s513.bin"), "d7.txt",
         "out.bin", "   rebuilt 0x200 bytes, listed 0x201: 0x1 bytes lost\n", 1,
         sample.substr(0, 0x200)},
    });
}

// A checksum command and its line after the listing, and the prompts, are
// session text: none is read as a data line.
TEST_F(Session, CommandsAfterTheListingAreSessionText)
{
    auto checked = [](const std::string& form) {
        return "{ morvel " + form +
               " pangram.txt; printf 'root@vm:~# sha256sum pangram.txt\\n'; sha256sum pangram.txt; "
               "printf 'root@vm:~# \\n'; } > f3.txt";
    };
    expect_recipes({
        {"-k3", checked("-k3"), "f3.txt", "out.bin", "  ", 0, pangram},
        {"-2", checked("-2"), "f3.txt", "out.bin", "  ", 0, pangram},
        {"-1", checked("-1"), "f3.txt", "out.bin", "  ", 0, pangram},
    });
}

// Blank lines before and among a listing file's lines are passed over; a
// one-line listing file read from its first character needs no line end
// before it.
TEST_F(Session, ListingFileWithBlankLinesOrNoneBeforeIsRead)
{
    const std::string listed = "morvel -2 sample.bin s.lst > /dev/null; ";
    expect_recipes({
        {"sed G", listed + "sed G s.lst > dbl.lst", "dbl.lst", "out.bin", "  ", 0, sample},
        {"a blank line before", listed + "{ echo; cat s.lst; } > dbl.lst", "dbl.lst", "out.bin",
         "  ", 0, sample},
        {"three blank lines before", listed + "{ echo; echo; echo; cat s.lst; } > dbl.lst",
         "dbl.lst", "out.bin", "  ", 0, sample},
        {"a space's listing without its first line end",
         "printf ' ' > sp.txt; morvel -2 sp.txt sp.lst > /dev/null; tail -c +2 sp.lst > sp2.lst",
         "sp2.lst", "out.bin", "  ", 0, " "},
        {"41  A", "printf '41  A\\n' > a.lst", "a.lst", "out.bin", "  ", 0, "A"},
    });
}

// A serial line that flips a bit of a digit or of a grouping space makes
// one of ":;<=>?@`", which is no digit: the line is read as damaged and
// the loss is told, never a wrong byte with exit code 0.
TEST_F(Session, CharactersNextToTheDigitsAreNoDigits)
{
    expect_recipes({
        {"a grouping space of -k1 turned into `",
         "morvel -k1 pangram.txt | sed 's/636b 206d/636b`206d/' > s1.txt", "s1.txt", "out.bin",
         " address 0x10 where 0x4 was due: 0xc bytes lost before line 4\n ", 1,
         pangram.substr(0, 4) + pangram.substr(0x10)},
    });
    struct Case {
        std::string form;
        std::string from;  // the text changed, where "?" stands for the character
        std::string to;
        std::string printed;
        std::string bytes;
    };
    // The hex field ends at the character: the bytes before it on the line
    // are rebuilt, and the next line's address tells the rest lost. A line
    // of -2 whose head is no data line's is session text: the count tells.
    const std::vector<Case> cases = {
        {"-k1", "636b 206d", "636b?206d",
         " address 0x10 where 0x4 was due: 0xc bytes lost before line 4\n ",
         pangram.substr(0, 4) + pangram.substr(0x10)},
        {"-k1", "636b 206d", "6?6b 206d",
         " address 0x10 where 0x2 was due: 0xe bytes lost before line 4\n ",
         pangram.substr(0, 2) + pangram.substr(0x10)},
        {"-1", "636b 206d", "636b?206d",
         " address 0x10 where 0x4 was due: 0xc bytes lost before line 4\n  ",
         pangram.substr(0, 4) + pangram.substr(0x10)},
        {"-1", " 0000010 ", " 000001? ",
         " address 0x20 where 0x10 was due: 0x10 bytes lost before line 5\n  ",
         pangram.substr(0, 0x10) + pangram.substr(0x20)},
        {"-2", "636b 206d", "636b?206d", "   rebuilt 0x11 bytes, listed 0x29: 0x18 bytes lost\n",
         pangram.substr(0x18)},
    };
    for (const Case& c : cases) {
        std::string shown = console({c.form, "pangram.txt"});
        size_t at = shown.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.form << " " << c.from;
        for (char flipped : std::string(":;<=>?@`")) {
            std::string to = c.to;
            to[to.find('?')] = flipped;
            std::string text = shown;
            text.replace(at, c.from.size(), to);
            expect_rebuilt(c.form + " " + to, text, c.printed, 1, c.bytes);
        }
    }
}

// The last n lines of text, as a terminal's history keeps them.
std::string last_lines(const std::string& text, size_t n)
{
    size_t at = text.size();
    for (size_t lines = 0; lines < n && at > 0; lines++)
        at = text.rfind('\n', at - 2) + 1;  // after the line end before the line
    return text.substr(at);
}

// A terminal whose history kept the last lines of a long listing: no
// banner line, a first address above 0, and the session's lines after the
// listing (the prompt glued to the last line, as the listing of a file of
// whole lines ends without a line end, a command and what it printed). The
// start is not in the text: the finding names the first listing line.
TEST_F(Session, HeadLostFromTheScrollbackIsFound)
{
    const std::string big = random_bytes(0x19000, 8);
    write_file("big.bin", big);
    auto shown = [&](const std::string& form) {
        std::string listed = console({form, "big.bin"});
        EXPECT_EQ(listed.find("\n      *"), std::string::npos)
            << form << ": a run in the random bytes";
        // A copy from the terminal: no spaces at the lines' ends.
        return without_trailing_spaces("root@vm:~# morvel " + form + " big.bin\n" + listed +
                                       "root@vm:~# echo listed\nlisted\nroot@vm:~# \n");
    };
    const std::string l1 = shown("-1");
    const std::string k3 = shown("-k3");
    // -1 lists 16 bytes a line, 6400 lines; of the last 2000 lines of the
    // text, 1998 are data lines, from 0x19000 - 1998 * 0x10 = 0x11320. -k3
    // lists 32 bytes a line and a block address line after each 16 lines:
    // the last 100 blocks are 1700 lines, from 0x19000 - 100 * 0x200.
    struct Case {
        std::string name;
        std::string text;
        std::string printed;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"-1, its last 2000 lines", last_lines(l1, 2000),
         "   listing begins at 0x11320 on line 1: its start is not in the text\n",
         big.substr(0x11320)},
        {"-1, after a console message", "[  123.456] usb 1-1: new device\n" + last_lines(l1, 2000),
         "   listing begins at 0x11320 on line 2: its start is not in the text\n",
         big.substr(0x11320)},
        {"-k3, its last 100 blocks", last_lines(k3, 1702),
         "   listing begins at 0xc800 on line 1: its start is not in the text\n",
         big.substr(0xc800)},
    };
    for (const Case& c : cases)
        expect_rebuilt(c.name, c.text, c.printed, 1, c.bytes);
    // The listing's lines alone are a listing file from an offset.
    std::string lines_alone = last_lines(l1, 2000);
    lines_alone.resize(lines_alone.find("root@vm"));
    expect_rebuilt("-1, the listing lines alone", lines_alone, "  ", 0, big.substr(0x11320));
}

// The same in tmux, whose history of 2,000 lines (history-limit, set
// before the pane is made) loses the head of a 100 KB listing: the whole
// history's capture begins with a data line.
TEST_F(Session, TmuxHistoryThatLostTheHeadIsFound)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    const std::string big = random_bytes(0x19000, 8);
    write_files({{"big.bin", big}, {"tmux.conf", "set -g history-limit 2000\n"}});
    const std::string listed = console({"-1", "big.bin"});
    const std::string last_line = listed.substr(listed.rfind('\n') + 1);
    RunOptions in_tmux;
    in_tmux.program = "/usr/bin/tmux";
    in_tmux.env = {"TMUX=", "ENV=", path_with_morvel()};
    const std::string socket = path("tmux.socket");
    ASSERT_EQ(run({"-S", socket, "-f", path("tmux.conf"), "new-session", "-d", "-x", "100", "-y",
                   "30", "-c", dir, "env PS1='root@vm:~# ' sh -i"},
                  in_tmux)
                  .code,
              0);
    // The shell answers when it will: the screen is read until it shows
    // the line, for a minute at most, and only then is the next command
    // typed, so that no key is echoed into the listing.
    auto typed_then_shown = [&](const std::string& keys, const std::string& line) {
        if (!keys.empty()) {
            EXPECT_EQ(run({"-S", socket, "send-keys", keys, "Enter"}, in_tmux).code, 0);
        }
        std::string screen;
        for (int tries = 0; tries < 1200; tries++) {
            screen = "\n" + run({"-S", socket, "capture-pane", "-p"}, in_tmux).out;
            if (screen.find("\n" + line + "\n") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no line \"" << line << "\" on the screen:" << screen;
        return false;
    };
    bool shown = typed_then_shown("", "root@vm:~#") &&
                 typed_then_shown("morvel -1 big.bin", last_line + "root@vm:~#") &&
                 typed_then_shown("echo listed", "listed");
    std::string capture = run({"-S", socket, "capture-pane", "-J", "-p", "-S", "-"}, in_tmux).out;
    run({"-S", socket, "kill-server"}, in_tmux);
    ASSERT_TRUE(shown);
    // Its lines from the first to the glued prompt are the listing's last.
    ASSERT_EQ(capture.compare(0, 3, " 00"), 0) << escaped(capture.substr(0, 80));
    size_t data_lines = 0;
    for (size_t at = 0; at != std::string::npos && capture.compare(at, 3, " 00") == 0;
         at = capture.find('\n', at) + 1)
        data_lines++;
    uint64_t first = 0x19000 - 0x10 * data_lines;
    ASSERT_EQ(std::stoull(capture.substr(1, 7), nullptr, 16), first) << data_lines;
    char printed[96];
    snprintf(printed, sizeof printed,
             "   listing begins at 0x%llx on line 1: its start is not in the text\n",
             static_cast<unsigned long long>(first));
    expect_rebuilt("tmux capture-pane -J -p -S -", capture, printed, 1, big.substr(first));
}

// Bytes of every kind: random stretches, and runs of 0x00, 0xff and "A"
// long enough to fold into repeat lines.
std::string mixed_bytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes;
    const char run_bytes[] = {'\0', '\xff', 'A'};
    while (bytes.size() < n) {
        for (unsigned i = 50 + random() % 650; i > 0; i--)
            bytes += static_cast<char>(random() & 0xff);
        bytes.append(40 + random() % 260, run_bytes[random() % 3]);
    }
    bytes.resize(n);
    return bytes;
}

// A data line of either layout, by its first characters.
bool is_data_line(const std::string& line)
{
    size_t digit = line.compare(0, 1, " ") == 0 ? 1 : 0;
    return line.size() > digit && std::isxdigit(static_cast<unsigned char>(line[digit]));
}

// A serial console prints a kernel message among the listing's lines:
// session text, which leaves the listing exact, between two data lines,
// after a repeat line whose run the next line confirms, and after a block
// address line.
TEST_F(Session, KernelMessageAmongTheListingLinesLeavesItExact)
{
    const std::string mixed = mixed_bytes(20 * 1024, 3);
    write_file("mixed.bin", mixed);
    // The lines of the text, as a pair: the line the message follows, and
    // the next (without their carriage returns).
    using Lines = bool (*)(const std::string& line, const std::string& next);
    struct Place {
        std::string name;
        Lines lines;
    };
    const std::vector<Place> places = {
        {"between two data lines",
         [](const std::string& line, const std::string& next) {
             return is_data_line(line) && is_data_line(next);
         }},
        {"after a repeat line",
         [](const std::string& line, const std::string&) {
             return line.compare(0, 7, "      *") == 0;
         }},
        {"after a block address line",
         [](const std::string& line, const std::string&) {
             return line.size() == 11 && line.compare(0, 3, "  0") == 0;
         }},
    };
    for (const std::string form : {"-1", "-k2"}) {
        const std::string session =
            recorded("bash", "bash-5.2# ", {"morvel " + form + " mixed.bin"});
        size_t banner = session.find("\r\nMORVEL 1.0 mixed.bin 0x5000\r\n");
        ASSERT_NE(banner, std::string::npos) << escaped(session.substr(0, 200));
        std::vector<std::string> lines;  // from the banner line on, each without its CR LF
        for (size_t at = banner + 2; at < session.size();) {
            size_t end = session.find("\r\n", at);
            if (end == std::string::npos)
                break;
            lines.push_back(session.substr(at, end - at));
            at = end + 2;
        }
        for (const Place& place : places) {
            // After the first such line past the listing's first lines.
            size_t found = std::string::npos;
            size_t at = banner + 2;
            for (size_t i = 0; i + 1 < lines.size(); i++) {
                at += lines[i].size() + 2;
                if (i > 4 && place.lines(lines[i], lines[i + 1])) {
                    found = at;
                    break;
                }
            }
            if (form == "-1" && place.name == "after a block address line") {
                EXPECT_EQ(found, std::string::npos);  // the addressed layout has none
                continue;
            }
            ASSERT_NE(found, std::string::npos) << form << " " << place.name;
            for (const std::string& line_end : {std::string("\r\n"), std::string("\n")}) {
                std::string text = session;
                text.insert(found, "[  123.456] usb 1-1: new device" + line_end);
                expect_rebuilt(form + " " + place.name + (line_end == "\n" ? ", LF" : ", CR LF"),
                               text, "  ", 0, mixed);
            }
        }
    }
}

}  // namespace
