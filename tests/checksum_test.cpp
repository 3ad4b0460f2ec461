// Console sessions recorded with `script` in which a checksum command
// printed the listed file's checksum before or after its listing: compress
// holds the bytes it rebuilds against it, so that a digit changed where no
// translation column can show it (a -k form, binary data, whose column
// shows "~") is told, and an intact session rebuilds exactly with exit code
// 0. The line of another file, and a listing of a part of a file (from an
// offset, of a pipe), are not checked; a failed write is the one finding.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console_test.h"

namespace {

const std::string checksum_differs = " checksum of the bytes rebuilt is not the one listed\n";

// The text with its hexadecimal digit at at changed to the one whose value
// differs in its lowest bit, as a noisy line changes one.
std::string digit_changed(std::string text, size_t at)
{
    static const std::string digits = "0123456789abcdef";
    size_t value = digits.find(static_cast<char>(tolower(static_cast<unsigned char>(text[at]))));
    EXPECT_NE(value, std::string::npos)
        << "no digit at " << at << ": " << escaped(text.substr(at, 20));
    if (value != std::string::npos)
        text[at] = digits[value ^ 1];
    return text;
}

std::string without_carriage_returns(std::string text)
{
    std::erase(text, '\r');
    return text;
}

class Checksum : public ConsoleTest {
protected:
    // Random bytes: a -2 column shows those from 0x80 up as "~", whatever a
    // digit of their second half becomes.
    std::string noise;

    void SetUp() override
    {
        ConsoleTest::SetUp();
        noise = random_bytes(700, 24);
        write_file("noise.bin", noise);
    }

    // A bash session of the commands, with bracketed paste off (as before
    // bash 5.1, and as many set it), so that each command's output begins
    // its line; BashSessionWithBracketedPasteIsChecked has it on.
    std::string session_of(const std::vector<std::string>& commands)
    {
        std::vector<std::string> typed = {"bind 'set enable-bracketed-paste off'"};
        typed.insert(typed.end(), commands.begin(), commands.end());
        return recorded("bash", "", typed);
    }

    // A session in which the command check printed a checksum line before
    // or after the command listed printed its listing.
    std::string checked_session(const std::string& check, const std::string& listed, bool before)
    {
        return session_of(before ? std::vector<std::string>{check, listed}
                                 : std::vector<std::string>{listed, check});
    }

    // What the tool prints with the arguments, run in the case's folder.
    std::string printed_by(const std::string& tool, const std::vector<std::string>& args)
    {
        RunOptions options;
        options.program = tool;
        RunResult r = run(args, options);
        EXPECT_EQ(r.code, 0) << tool;
        return r.out;
    }

    // Where the digest printed for the file stands in the session: once.
    size_t digest_at(const std::string& session, const std::string& tool, const std::string& file)
    {
        std::string digest = printed_by(tool, {file});
        digest = digest.substr(0, digest.find(' '));
        size_t at = session.find(digest);
        EXPECT_NE(at, std::string::npos) << tool << " " << file << ": " << escaped(session);
        EXPECT_EQ(session.find(digest, at + 1), std::string::npos) << escaped(session);
        return at;
    }

    // The session with one digit of the first data line of the -2 or -k2
    // listing of noise.bin changed, in a byte from 0x80 up (the -2 column
    // shows it and the byte it becomes as "~"); bytes is then what that
    // line rebuilds.
    std::string first_line_damaged(const std::string& session, const std::string& banner,
                                   std::string& bytes)
    {
        size_t line = session.find(banner);
        EXPECT_NE(line, std::string::npos) << escaped(banner) << " in " << escaped(session);
        if (line == std::string::npos)
            return session;
        line += banner.size();
        size_t byte = 0;
        while (byte < 24 && static_cast<unsigned char>(noise[byte]) < 0x80)
            byte++;
        EXPECT_LT(byte, 24u) << "no byte from 0x80 up on the first line";
        // Four bytes a group, a space after each group; the column after
        // two spaces, where there is one.
        size_t digit = line + byte / 4 * 9 + byte % 4 * 2 + 1;
        size_t column = line + 6 * 9 - 1 + 2 + byte;
        if (session[line + 6 * 9 - 1] == ' ') {
            EXPECT_EQ(session[column], '~') << escaped(session.substr(line, 90));
        }
        bytes = noise;
        bytes[byte] = static_cast<char>(bytes[byte] ^ 1);
        return digit_changed(session, digit);
    }
};

// Every form, with sha256sum before the listing and after it: the session
// as recorded rebuilds exactly with exit code 0; one digit of the digest
// changed is told, and the bytes written stay.
TEST_F(Checksum, EveryFormIsCheckedAgainstTheLineBeforeOrAfterIt)
{
    for (const std::string form : {"-1", "-2", "-3", "-21", "-31", "-k1", "-k2", "-k3"}) {
        for (bool before : {true, false}) {
            std::string what = form + (before ? ", sha256sum before" : ", sha256sum after");
            SCOPED_TRACE(what);
            std::string listed = "morvel " + form + " sample.bin";
            std::string session = checked_session("sha256sum sample.bin", listed, before);
            ASSERT_NE(session.find("\r\nMORVEL 1.0 sample.bin 0x2d3\r\n"), std::string::npos)
                << escaped(session);
            size_t digest = digest_at(session, "/usr/bin/sha256sum", "sample.bin");
            expect_rebuilt("as recorded", session, "  ", 0, sample);
            expect_rebuilt("a digit of the digest changed", digit_changed(session, digest + 10),
                           "  " + checksum_differs, 1, sample);
            if (HasFailure())
                return;
        }
    }
}

// A digit changed in a byte of binary data, on the -k2 form (no column)
// and on -2 (whose column shows "~" for the byte and the one it became):
// nothing but the checksum can tell, and it does.
TEST_F(Checksum, DigitChangedWhereNoColumnShowsItIsTold)
{
    for (const std::string form : {"-k2", "-2"}) {
        for (bool before : {true, false}) {
            SCOPED_TRACE(form + (before ? ", sha256sum before" : ", sha256sum after"));
            std::string listed = "morvel " + form + " noise.bin";
            std::string session = checked_session("sha256sum noise.bin", listed, before);
            expect_rebuilt("as recorded", session, "  ", 0, noise);
            std::string bytes;
            std::string damaged =
                first_line_damaged(session, "MORVEL 1.0 noise.bin 0x2bc\r\n", bytes);
            expect_rebuilt("a digit of the listing changed", damaged, "  " + checksum_differs, 1,
                           bytes);
        }
    }
}

// The line of every checksum command, in its forms: each is read, before
// the listing and after it, with the line ends as recorded (CR LF) and as a
// log that kept line feeds alone.
TEST_F(Checksum, EveryChecksumCommandsLineIsRead)
{
    struct Case {
        std::string command;                          // prints the checksum line
        std::string listed = "morvel -k2 noise.bin";  // lists the file
    };
    const std::vector<Case> cases = {
        {"md5sum noise.bin"},
        {"sha1sum noise.bin"},
        {"sha224sum noise.bin"},
        {"sha256sum noise.bin"},
        {"sha384sum noise.bin"},
        {"sha512sum noise.bin"},
        {"b2sum noise.bin"},
        {"md5sum --tag noise.bin"},
        {"sha1sum --tag noise.bin"},
        {"sha224sum --tag noise.bin"},
        {"sha256sum --tag noise.bin"},
        {"sha384sum --tag noise.bin"},
        {"sha512sum --tag noise.bin"},
        {"b2sum --tag noise.bin"},
        // Binary mode: "DIGEST *NAME".
        {"md5sum -b noise.bin"},
        {"sha256sum -b noise.bin"},
        {"b2sum -b noise.bin"},
        // The same last path component.
        {"sha256sum ./noise.bin"},
        {"sha256sum noise.bin", "morvel -k2 ./noise.bin"},
        {"sha256sum $PWD/noise.bin"},
        // The digest's digits in capitals.
        {"sha256sum noise.bin | sed 's/^[0-9a-f]*/\\U&/'"},
    };
    for (const Case& c : cases) {
        for (bool before : {true, false}) {
            std::string session = checked_session(c.command, c.listed, before);
            std::string banner = c.listed.substr(c.listed.rfind(' ') + 1) + " 0x2bc\r\n";
            for (bool crlf : {true, false}) {
                SCOPED_TRACE(c.command + (before ? " before " : " after ") + c.listed +
                             (crlf ? ", CR LF" : ", LF"));
                std::string text = crlf ? session : without_carriage_returns(session);
                expect_rebuilt("as recorded", text, "  ", 0, noise);
                std::string bytes;
                std::string damaged = first_line_damaged(
                    text, "MORVEL 1.0 " + (crlf ? banner : without_carriage_returns(banner)),
                    bytes);
                expect_rebuilt("a digit of the listing changed", damaged, "  " + checksum_differs,
                               1, bytes);
            }
        }
    }
}

// A checksum line of another file, a listing from an offset (a part of the
// file) and one of a pipe (the size 0x0): nothing is checked, and the
// session rebuilds exactly with exit code 0 though the digest printed is
// not that of the bytes listed.
TEST_F(Checksum, LineOfAnotherFileOrListingOfAPartIsNotChecked)
{
    struct Case {
        const char* what;
        std::vector<std::string> commands;
        std::string bytes;  // rebuilt
    };
    const std::vector<Case> cases = {
        {"another file's line before", {"sha256sum sample.bin", "morvel -k2 noise.bin"}, noise},
        {"another file's line after", {"morvel -k2 noise.bin", "sha256sum sample.bin"}, noise},
        {"a name that begins with the listed one",
         {"cp sample.bin noise.bin.orig", "sha256sum noise.bin.orig", "morvel -k2 noise.bin"},
         noise},
        {"a name that ends with the listed one",
         {"cp sample.bin old-noise.bin", "morvel -k2 noise.bin", "sha256sum old-noise.bin"},
         noise},
        {"from an offset, the line before",
         {"sha256sum noise.bin", "morvel -k2 noise.bin +200"},
         noise.substr(0x200)},
        {"from an offset, the line after",
         {"morvel -2 sample.bin +200", "sha256sum sample.bin"},
         sample.substr(0x200)},
        {"a pipe",
         {"sha256sum /dev/stdin < sample.bin", "cat noise.bin | morvel -k2 /dev/stdin"},
         noise},
    };
    for (const Case& c : cases) {
        std::string session = session_of(c.commands);
        expect_rebuilt(c.what, session, "  ", 0, c.bytes);
    }
}

// A listing has no line end after its last line when that line is full or
// a repeat line: the next prompt follows on it, and the command after it
// (a checksum of this file or another) is echoed there. Its output is
// session text, and the session rebuilds exactly with exit code 0.
TEST_F(Checksum, PromptOnTheListingsLastLineIsSessionText)
{
    const std::string whole = noise.substr(0, 0x280);  // 20 lines of 32 bytes
    const std::string padded = noise.substr(0, 0x100) + std::string(0x100, '\0');
    write_file("whole.bin", whole);
    write_file("padded.bin", padded);
    struct Case {
        std::vector<std::string> commands;
        std::string bytes;  // rebuilt
    };
    const std::vector<Case> cases = {
        {{"sha256sum whole.bin", "morvel -k3 whole.bin"}, whole},
        {{"morvel -k3 whole.bin", "sha256sum whole.bin"}, whole},
        {{"morvel -k3 whole.bin", "sha256sum sample.bin"}, whole},
        {{"morvel -2 padded.bin", "md5sum sample.bin"}, padded},
        {{"morvel -k2 padded.bin", "sha256sum sample.bin"}, padded},
        {{"morvel -3 padded.bin", "sha1sum sample.bin"}, padded},
    };
    for (const Case& c : cases) {
        std::string session = session_of(c.commands);
        expect_rebuilt(c.commands[0] + "; " + c.commands[1], session, "  ", 0, c.bytes);
    }
}

// A write that fails (the output /dev/full) is the run's one finding: the
// checksum is not held against bytes that were not written, intact or not.
TEST_F(Checksum, FailedWriteIsTheOneFinding)
{
    for (bool before : {true, false}) {
        std::string listed = "morvel -k2 noise.bin";
        std::string session = checked_session("sha256sum noise.bin", listed, before);
        std::string bytes;
        const std::vector<std::pair<std::string, std::string>> texts = {
            {"as recorded", session},
            {"a digit of the listing changed",
             first_line_damaged(session, "MORVEL 1.0 noise.bin 0x2bc\r\n", bytes)},
            {"a digit of the digest changed",
             digit_changed(session, digest_at(session, "/usr/bin/sha256sum", "noise.bin") + 10)},
        };
        for (const auto& [what, text] : texts) {
            SCOPED_TRACE(what + (before ? ", sha256sum before" : ", sha256sum after"));
            write_file("text.txt", text);
            RunResult r = run({"-c", "text.txt", "/dev/full"});
            expect_run(r, banner_line("text.txt", text.size()) + "  write errno 28 ", 1);
        }
    }
}

// The recipe's session in bash, whose line editor switches the terminal's
// bracketed paste off before each command's output: the checksum line
// begins with that switch and a carriage return, and the terminal shows
// it as the command printed it.
TEST_F(Checksum, BashSessionWithBracketedPasteIsChecked)
{
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "sha256sum before" : "sha256sum after");
        std::string session = recorded(
            "bash", "",
            before ? std::vector<std::string>{"sha256sum noise.bin", "morvel -k2 noise.bin"}
                   : std::vector<std::string>{"morvel -k2 noise.bin", "sha256sum noise.bin"});
        ASSERT_NE(session.find("\033[?2004l\r"), std::string::npos) << escaped(session);
        expect_rebuilt("as recorded", session, "  ", 0, noise);
        std::string bytes;
        std::string damaged = first_line_damaged(session, "MORVEL 1.0 noise.bin 0x2bc\r\n", bytes);
        expect_rebuilt("a digit of the listing changed", damaged, "  " + checksum_differs, 1,
                       bytes);
    }
}

// `sha256sum *` in a folder of many files: the listed file's line is read
// however many lines of other files follow it.
TEST_F(Checksum, LineAmongManyFilesLinesIsRead)
{
    for (int i = 1; i <= 12; i++)
        write_file("p" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
    std::string session = session_of({"sha256sum *", "morvel -k2 noise.bin"});
    expect_rebuilt("as recorded", session, "  ", 0, noise);
    std::string bytes;
    std::string damaged = first_line_damaged(session, "MORVEL 1.0 noise.bin 0x2bc\r\n", bytes);
    expect_rebuilt("a digit of the listing changed", damaged, "  " + checksum_differs, 1, bytes);
}

// Where the output is no regular file that compress can read back
// (/dev/null, a pipe), the checksum is held against the bytes as they
// were written, before the listing or after it: an intact session is no
// finding, a damaged one is told, and the run ends.
TEST_F(Checksum, OutputThatCannotBeReadBackIsChecked)
{
    RunOptions options;
    options.timeout_seconds = 10;  // a run that waits for the output's pipe
    for (bool before : {true, false}) {
        std::string session =
            checked_session("sha256sum noise.bin", "morvel -k2 noise.bin", before);
        std::string bytes;
        std::string damaged = first_line_damaged(session, "MORVEL 1.0 noise.bin 0x2bc\r\n", bytes);
        struct Text {
            const char* what;
            std::string text;
            std::string told;
            int code;
            std::string bytes;
        };
        for (const Text& t : {Text{"as recorded", session, "", 0, noise},
                              Text{"damaged", damaged, checksum_differs, 1, bytes}}) {
            // The harness reads standard error through a pipe.
            for (const std::string output : {"/dev/null", "/dev/stderr"}) {
                SCOPED_TRACE(std::string(t.what) +
                             (before ? ", sha256sum before" : ", sha256sum after") + ", into " +
                             output);
                write_file("text.txt", t.text);
                RunResult r = run({"-c", "text.txt", output}, options);
                expect_run(r, banner_line("text.txt", t.text.size()) + "  " + t.told, t.code,
                           output == "/dev/null" ? "" : t.bytes);
            }
        }
    }
}

// Into /dev/null the digest of every algorithm is made for a line after the
// listing: each checksum command's line there, in place of sha256sum's in
// the recorded session, agrees when intact and is told with a digit of its
// digest changed.
TEST_F(Checksum, EveryCommandsLineAfterTheListingIsCheckedIntoDevNull)
{
    std::string session = session_of({"morvel -k2 noise.bin", "sha256sum noise.bin"});
    std::string sha256 = printed_by("/usr/bin/sha256sum", {"noise.bin"}).substr(0, 64);
    size_t at = session.find(sha256);
    ASSERT_NE(at, std::string::npos) << escaped(session);
    for (const char* tool :
         {"md5sum", "sha1sum", "sha224sum", "sha256sum", "sha384sum", "sha512sum", "b2sum"}) {
        std::string digest = printed_by(std::string("/usr/bin/") + tool, {"noise.bin"});
        digest = digest.substr(0, digest.find(' '));
        for (bool damaged : {false, true}) {
            SCOPED_TRACE(std::string(tool) + (damaged ? ", a digit changed" : ", intact"));
            std::string text = session;
            text.replace(at, sha256.size(), damaged ? digit_changed(digest, 0) : digest);
            write_file("text.txt", text);
            RunResult r = run({"-c", "text.txt", "/dev/null"});
            expect_run(
                r, banner_line("text.txt", text.size()) + "  " + (damaged ? checksum_differs : ""),
                damaged ? 1 : 0);
        }
    }
}

// Where the output cannot be read back, a checksum line after the listing
// is checked by the digest of every algorithm, made as the bytes go out,
// which takes several times as long as the run: only where the line stands
// in the text's last 64 KiB. A line followed by more session text than that
// is not checked into /dev/null, and is into a file, which is read back.
TEST_F(Checksum, LineAfterTheListingFarFromTheTextsEndIsCheckedOnlyWhereTheOutputIsReadBack)
{
    std::string session = session_of({"morvel -k2 noise.bin", "sha256sum noise.bin"});
    std::string bytes;
    std::string damaged = first_line_damaged(session, "MORVEL 1.0 noise.bin 0x2bc\r\n", bytes);
    std::string later;
    for (int i = 1; later.size() <= 64 * 1024; i++)
        later += "Jan  2 18:00:00 vm kernel: message " + std::to_string(i) + "\r\n";
    struct Case {
        std::string after;
        std::string output;
        std::string told;
        int code;
    };
    for (const Case& c :
         {Case{"", "/dev/null", checksum_differs, 1}, Case{later, "/dev/null", "", 0},
          Case{later, "rebuilt.bin", checksum_differs, 1}}) {
        SCOPED_TRACE(std::to_string(c.after.size()) + " characters after, into " + c.output);
        std::string text = damaged + c.after;
        write_file("text.txt", text);
        RunResult r = run({"-c", "text.txt", c.output});
        expect_run(r, banner_line("text.txt", text.size()) + "  " + c.told, c.code);
        if (c.output == "rebuilt.bin") {
            EXPECT_TRUE(same_bytes(read_file("rebuilt.bin"), bytes));
        }
    }
}

// The same into a file that the run may write but not read (mode 0222),
// which only a user without root's rights cannot read.
TEST_F(Checksum, OutputThatTheRunCannotReadIsChecked)
{
    std::string session = session_of({"morvel -k2 noise.bin", "sha256sum noise.bin"});
    std::string bytes;
    std::string damaged = first_line_damaged(session, "MORVEL 1.0 noise.bin 0x2bc\r\n", bytes);
    RunOptions options;
    UNPRIVILEGED_OR_SKIP(options);
    write_file("text.txt", damaged);
    write_file("rebuilt.bin", "");
    ASSERT_EQ(chmod(path("rebuilt.bin").c_str(), 0222), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    RunResult r = run({"-c", "text.txt", "rebuilt.bin"}, options);
    expect_run(r, banner_line("text.txt", damaged.size()) + "  " + checksum_differs, 1);
    EXPECT_TRUE(same_bytes(read_file("rebuilt.bin"), bytes));
}

}  // namespace
