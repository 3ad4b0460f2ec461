// The compressor, run in process, against the step rules (fuzz/step_rules.h)
// on thousands of seeded texts: listings of every form as files and console
// captures, damaged at random; the sessions a console records around
// them; their repeat lines damaged field by field; texts made of a
// listing's characters; and every input kept in the fuzz corpus. Each text
// is compressed once with writes that succeed and once with writes that
// fail, and must give the same rebuilt bytes, every message, the exit code
// and whether the output was created, as the steps give.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "damage.h"
#include "driver/cpu.h"
#include "driver/run_state.h"
#include "fuzz/step_rules.h"
#include "harness.h"
#include "in_process.h"

namespace {

// What went wrong with text on the loops chosen, or "" when the program
// gives what the steps give.
std::string difference_on(const std::string& text, const std::string& output,
                          const step_rules::Result& want, const step_rules::Result& want_failing,
                          in_process::Compressed& first)
{
    in_process::Compressed got = in_process::compress(text, false, output);
    first = got;
    if (want.most_written <= in_process::compare_cap) {
        if (got.bytes != want.bytes)
            return "rebuilt " + std::to_string(got.bytes.size()) + " bytes, the steps " +
                   std::to_string(want.bytes.size()) +
                   (got.bytes.size() == want.bytes.size() ? " (other bytes)" : "");
        if (got.messages != want.messages)
            return "printed \"" + escaped(got.messages) + "\", the steps \"" +
                   escaped(want.messages) + "\"";
        if (got.exit_code != want.exit_code)
            return "exit code " + std::to_string(got.exit_code);
    }
    if (got.created != want.created)
        return got.created ? "created the output" : "created no output";

    got = in_process::compress(text, true, output);
    if (got.messages != want_failing.messages)
        return "with failing writes printed \"" + escaped(got.messages) + "\", the steps \"" +
               escaped(want_failing.messages) + "\"";
    if (got.exit_code != want_failing.exit_code)
        return "with failing writes exit code " + std::to_string(got.exit_code);
    if (got.created != want_failing.created)
        return "with failing writes " +
               std::string(got.created ? "created the output" : "created no output");
    return "";
}

// The same on every loop the processor can run, with the output named
// output (where writes fail, it is /dev/full); got is what the portable
// loops gave.
std::string difference(const std::string& text, const std::string& output,
                       in_process::Compressed& got)
{
    step_rules::Result want = step_rules::compress(text, 0, in_process::compare_cap, output);
    step_rules::Result want_failing = step_rules::compress(text, 28, UINT64_MAX, "/dev/full");
    std::string found;
    for (bool avx2 : in_process::loop_choices()) {
        in_process::use_loops(avx2);
        in_process::Compressed first;
        found = difference_on(text, output, want, want_failing, first);
        if (!avx2)
            got = first;
        if (!found.empty()) {
            found = (avx2 ? "AVX2 loops: " : "portable loops: ") + found;
            break;
        }
    }
    in_process::use_loops(false);
    return found;
}

std::string difference(const std::string& text)
{
    in_process::Compressed got;
    return difference(text, "rebuilt", got);
}

// The text is made once: a damaged one is drawn from the generator.
#define EXPECT_AS_THE_STEPS(what, text)                                                      \
    do {                                                                                     \
        const std::string text_once = (text);                                                \
        std::string d = difference(text_once);                                               \
        if (!d.empty() && getenv("MORVEL_DUMP")) {                                           \
            FILE* f = fopen(getenv("MORVEL_DUMP"), "wb");                                    \
            fwrite(text_once.data(), 1, text_once.size(), f);                                \
            fclose(f);                                                                       \
        }                                                                                    \
        EXPECT_EQ(d, "") << what << ": text \"" << escaped(text_once.substr(0, 600)) << "\"" \
                         << (text_once.size() > 600 ? "..." : "");                           \
    } while (0)

class Differential : public ::testing::Test {
protected:
    void SetUp() override { in_process::limit_output_size(); }
};

// Bytes made of stretches of random values, runs of one value and text, so
// that listings hold data lines, repeat lines and translation columns with
// two spaces and "*" in them.
std::string mixed_bytes(size_t n, std::mt19937& gen)
{
    static const std::string words = "the 0123 abcdef ABCDEF  * ~ % \t Zz  *  ";
    std::string s;
    while (s.size() < n) {
        size_t len = 1 + gen() % 300;
        switch (gen() % 4) {
        case 0:
            for (size_t i = 0; i < len; i++)
                s += static_cast<char>(gen());
            break;
        case 1:
            s.append(len, static_cast<char>(gen() % 3 == 0 ? 0 : gen()));
            break;
        case 2:
            for (size_t i = 0; i < len; i++)
                s += words[gen() % words.size()];
            break;
        default:
            s.append(len % 70, s.empty() ? '\0' : s.back());  // a run of the byte before
        }
    }
    s.resize(n);
    return s;
}

const char* const forms[] = {"-1", "-2", "-3", "-21", "-31", "-k1", "-k2", "-k3"};

// What a console session holds around a capture: a run that listed into a
// file and a cat of the file, a serial console's line end and prompt
// before it, a mistyped run before it, line ends doubled (a serial line
// with icrnl, sed G), digits in capitals (tr a-f A-F), the next prompt
// after it, and a copy from a terminal window.
std::vector<std::string> sessions_of(const std::string& capture, const std::string& form,
                                     size_t listed, std::mt19937& gen)
{
    static const char* const prompts[] = {"bash-5.2# ", "12:01$ ", "\033[?2004hroot@vm:~# ",
                                          "cafe:~# exit\n"};
    std::string doubled, upper = capture;
    for (char c : capture)
        doubled += c == '\n' ? std::string("\n\n") : std::string(1, c);
    for (char& c : upper)
        c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c;
    std::string prompt = prompts[gen() % 4];
    size_t banner_end = capture.find('\n', 1);
    std::string banner = capture.substr(0, banner_end);
    std::string shown = banner_end == std::string::npos ? "" : capture.substr(banner_end);
    std::vector<std::string> sessions = {
        with_crlf("\nbash-5.2# morvel " + form + " in.bin" + capture),
        "bash-5.2# morvel " + form +
            " in.bi\n\nMORVEL 1.0 path bad status -1 errno 2\nbash-5.2# morvel " + form +
            " in.bin" + capture,
        doubled,
        upper,
        capture + prompt,
        with_crlf(capture) + prompt,
        without_trailing_spaces(with_crlf(capture)),
    };
    // Listed into a file, then shown with cat: the next prompt on the banner
    // line. The listing is found by its first line, which a bare listing of
    // fewer than 8 bytes does not make.
    if (listed >= 8)
        sessions.push_back(banner + prompt + "cat out.lst\n" + shown + prompt);
    return sessions;
}

// The start offset that the driver makes of offset for the form.
uint64_t aligned(const char* form, uint64_t offset)
{
    std::string f = form;
    if (f == "-1" || f == "-21" || f == "-31")
        return offset & ~uint64_t{0xf};
    return offset & ~uint64_t{0x1ff};
}

// The sha256 of bytes as sha256sum prints it.
std::string sha256_digits(const std::string& bytes)
{
    std::string digest = step_rules::digest_of(8, bytes), digits;
    char pair[3];
    for (char c : digest) {
        snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        digits += pair;
    }
    return digits;
}

// A session around a listing, with what it must rebuild.
struct Session {
    std::string what;
    std::string text;
    std::string output;   // the output's name, which chooses among the listings
    std::string bytes;    // the bytes it rebuilds
    std::string finding;  // what is told after the spaces printed; "" when intact
};

// The listing of one input in a session: the console's capture of its run.
struct Shown {
    std::string form;
    std::string name;     // the input's name on the banner line
    std::string capture;  // the banner line and the listing, with CR LF line ends
    std::string bytes;    // the bytes listed
    bool whole = false;   // the banner line lists the whole file: a checksum applies
};

// The capture of the listing of bytes from start in form, as a console
// shows it: CR LF line ends, and no line end after the last line.
Shown shown_as(const std::string& form, const std::string& name, const std::string& bytes,
               uint64_t start, bool offset_given)
{
    std::string listing = in_process::list(form, bytes, start).listing;
    std::string capture = with_crlf(as_capture(listing, bytes.size(), start, offset_given, false));
    capture.replace(capture.find("MORVEL 1.0 in.bin "), 18, "MORVEL 1.0 " + name + " ");
    return {form, name, capture, bytes.substr(start), start == 0 && !bytes.empty()};
}

std::string command(const Shown& s) { return "bash-5.2# morvel " + s.form + " " + s.name; }

// The capture with line inserted after a line end of the listing (not the
// banner line's), the one after line_end when given.
std::string inserted(const std::string& capture, const std::string& line, std::mt19937& gen,
                     size_t line_end = std::string::npos)
{
    size_t banner_end = capture.find('\n', 2);
    if (line_end == std::string::npos) {
        std::vector<size_t> ends;
        for (size_t at = capture.find('\n', banner_end + 1); at != std::string::npos;
             at = capture.find('\n', at + 1))
            ends.push_back(at);
        if (ends.empty())
            return capture;
        line_end = ends[gen() % ends.size()];
    }
    return capture.substr(0, line_end + 1) + line + capture.substr(line_end + 1);
}

// Sessions of the kinds a console records around a listing: a long session
// before it, two listings (chosen by the output's name), prompts before,
// among and after its lines, a kernel message inside it, a recording's
// header and footer, the file's checksum before or after it, right or
// wrong.
// A lower-case hexadecimal digit, as the writers print them.
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The line end (its "\n") of the first line from from on that ends with a
// block address: nine digits at the line's start or after a space, then
// "\r\n" (crlf) or "\n", or for a text without CR the text's end. npos
// where there is none.
size_t block_address_line_end(const std::string& text, size_t from, bool crlf)
{
    for (size_t at = from;; at++) {
        size_t end = text.find('\n', at);
        size_t stop = end == std::string::npos ? text.size() : end;
        size_t digits_end = stop;
        if (crlf) {
            if (end == std::string::npos || stop == at || text[stop - 1] != '\r')
                digits_end = std::string::npos;
            else
                digits_end = stop - 1;
        }
        if (digits_end != std::string::npos && digits_end >= at + 9) {
            size_t first = digits_end - 9;
            bool digits = true;
            for (size_t i = first; i < digits_end; i++)
                digits = digits && lower_hex(text[i]);
            if (digits && (first == at || text[first - 1] == ' '))
                return end == std::string::npos ? (crlf ? std::string::npos : text.size()) : end;
        }
        if (end == std::string::npos)
            return std::string::npos;
        at = end;
    }
}

std::vector<Session> sessions_around(const Shown& in, const Shown& other, std::mt19937& gen)
{
    static const char* const prompts[] = {"bash-5.2# ", "12:01$ ", "\033[?2004hroot@vm:~# ",
                                          "cafe:~# exit"};
    const std::string prompt = prompts[gen() % 4];
    const std::string kernel = "[  123.456] usb 1-1: new device\r\n";
    std::string earlier;
    for (int i = 1; i <= 300; i++)
        earlier += "Jan  2 18:00:00 vm kernel: message " + std::to_string(i) + "\r\n";
    const std::string session = command(in) + in.capture + prompt;
    const std::string two = command(in) + in.capture + command(other) + other.capture + prompt;
    const std::string sum = sha256_digits(in.bytes);
    std::string wrong_sum = sum;
    char& digit = wrong_sum[gen() % 64];
    digit = digit == '0' ? '1' : '0';
    auto sum_lines = [&](const std::string& digits) {
        return "bash-5.2# sha256sum " + in.name + "\r\n" + digits + "  " + in.name + "\r\n";
    };
    const std::string wrong =
        in.whole ? " checksum of the bytes rebuilt is not the one listed\n" : "";
    std::vector<Session> sessions = {
        {"a long session before", earlier + session, "rebuilt", in.bytes, ""},
        {"two listings, the first by default", two, "rebuilt", in.bytes, ""},
        {"two listings, the first by its name", two, in.name, in.bytes, ""},
        {"two listings, the second by its name", two, other.name, other.bytes, ""},
        {"two listings, the second by its name, the other first",
         command(other) + other.capture + command(in) + in.capture + prompt, in.name, in.bytes, ""},
        {"a prompt between the banner line and the listing",
         command(in) + inserted(in.capture, prompt + "\r\n", gen, in.capture.find('\n', 2)) +
             prompt,
         "rebuilt", in.bytes, ""},
        {"a prompt among the lines",
         command(in) + inserted(in.capture, prompt + "ls\r\n", gen) + prompt, "rebuilt", in.bytes,
         ""},
        {"a kernel message among the lines",
         command(in) + inserted(in.capture, kernel, gen) + prompt, "rebuilt", in.bytes, ""},
        {"a recording's header and footer",
         "Script started on 2027-01-02 18:00:00+00:00 [COMMAND=\"morvel " + in.form + " " +
             in.name + "\" <not executed on terminal>]\n" + in.capture +
             "\nScript done on 2027-01-02 18:00:01+00:00 [COMMAND_EXIT_CODE=\"0\"]\n",
         "rebuilt", in.bytes, ""},
        {"the file's sha256 before", sum_lines(sum) + session, "rebuilt", in.bytes, ""},
        {"the file's sha256 after",
         command(in) + in.capture + prompt + "\r\n" + sum_lines(sum) + prompt, "rebuilt", in.bytes,
         ""},
        {"a wrong sha256 before", sum_lines(wrong_sum) + session, "rebuilt", in.bytes, wrong},
        {"a wrong sha256 after",
         command(in) + in.capture + prompt + "\r\n" + sum_lines(wrong_sum) + prompt, "rebuilt",
         in.bytes, wrong},
    };
    // A kernel message after a block address: the line that ends with one.
    size_t line_end = block_address_line_end(in.capture, 0, true);
    if (line_end != std::string::npos)
        sessions.push_back({"a kernel message after a block address",
                            command(in) + inserted(in.capture, kernel, gen, line_end) + prompt,
                            "rebuilt", in.bytes, ""});
    return sessions;
}

TEST_F(Differential, SessionsAroundListingsOfEveryFormGiveTheirBytes)
{
    std::mt19937 gen(20270102);
    for (int round = 0; round < 24; round++) {
        // Lengths whose last lines are full in every form, and others.
        size_t n = round % 4 == 0 ? 96 * (1 + gen() % 8) : gen() % 1200;
        std::string bytes = mixed_bytes(n, gen);
        std::string other_bytes = mixed_bytes(1 + gen() % 300, gen);
        for (const char* form : forms) {
            bool offset_given = round % 3 == 1;
            uint64_t start = offset_given && n > 0 ? aligned(form, gen() % n) : 0;
            Shown in = shown_as(form, "in.bin", bytes, start, offset_given);
            Shown other = shown_as(forms[gen() % 8], "other.bin", other_bytes, 0, false);
            for (const Session& s : sessions_around(in, other, gen)) {
                std::string what = std::string(form) + " from " + std::to_string(start) + ", " +
                                   s.what + ", output " + s.output;
                in_process::Compressed got;
                std::string d = difference(s.text, s.output, got);
                EXPECT_EQ(d, "") << what << ": text \"" << escaped(s.text.substr(0, 600)) << "\"";
                // As the writer made it, the listing rebuilds its bytes, and
                // only a wrong checksum is told.
                EXPECT_TRUE(same_bytes(got.bytes, s.bytes)) << what;
                size_t told = got.messages.find_first_not_of(' ');
                EXPECT_EQ(escaped(told == std::string::npos ? "" : got.messages.substr(told - 1)),
                          escaped(s.finding))
                    << what;
                EXPECT_EQ(got.exit_code, s.finding.empty() ? 0 : 1) << what;
                if (HasFailure())
                    return;
            }
        }
    }
}

// One character of a repeat line's fields changed, dropped or doubled, or a
// digit of an address changed into another digit.
struct RepeatDamage {
    std::string what;
    std::string fields;  // the 19 characters after the repeat head's "*  "
    // The listing cannot tell it: a fill digit changed into another digit,
    // which no other character shows, or an address changed into another
    // one where nothing after the line confirms its run (in a text without
    // a count).
    bool undetectable_where_unconfirmed = false;
    bool start_changed = false;  // into another digit: as if listed from another offset
    bool fill_undetectable = false;
};

std::vector<RepeatDamage> damages_of(const std::string& fields, std::mt19937& gen)
{
    static const std::string others = "0123456789abcdefABCDEF -+*\t\r\nxg:";
    static const struct {
        const char* name;
        size_t from, to;
    } parts[] = {{"the fill byte", 0, 2},
                 {"the separators", 2, 4},
                 {"the start address", 4, 11},
                 {"the \"-\"", 11, 12},
                 {"the end address", 12, 19}};
    std::vector<RepeatDamage> out;
    auto is_digit = [](char c) {
        return step_rules::plain_digit(static_cast<unsigned char>(c)) >= 0;
    };
    for (const auto& part : parts) {
        size_t at = part.from + gen() % (part.to - part.from);
        char c = others[gen() % others.size()];
        if (c == fields[at])
            c = c == ' ' ? 'x' : ' ';
        std::string where = std::string(part.name) + " at " + std::to_string(at);
        bool address = part.from == 4 || part.from == 12;
        RepeatDamage changed{
            "a character of " + where + " changed to \"" + escaped(std::string(1, c)) + "\"",
            fields.substr(0, at) + c + fields.substr(at + 1)};
        changed.fill_undetectable = part.from == 0 && is_digit(c);
        changed.undetectable_where_unconfirmed = address && is_digit(c);
        changed.start_changed = part.from == 4 && is_digit(c);
        out.push_back(changed);
        // A fill byte that lost a digit is read as the byte before the line,
        // which the writers fold, where the digit left is one of its own.
        out.push_back({"a character of " + where + " dropped",
                       fields.substr(0, at) + fields.substr(at + 1)});
        out.push_back(
            {"a character of " + where + " doubled", fields.substr(0, at + 1) + fields.substr(at)});
        if (address) {
            at = part.from + gen() % 7;
            char digit = "0123456789abcdef"[gen() % 16];
            if (digit == fields[at])
                digit = digit == '0' ? '1' : '0';
            RepeatDamage other{"a digit of " + where + " changed to " + std::string(1, digit),
                               fields.substr(0, at) + digit + fields.substr(at + 1)};
            other.undetectable_where_unconfirmed = true;
            other.start_changed = part.from == 4;
            out.push_back(other);
        }
    }
    return out;
}

// Whether an address after the repeat line at line_end (its line end)
// confirms its run: a data line's address in the addressed layout, a block
// address in the bare layout.
bool confirmed_after(const std::string& listing, size_t line_end, bool bare)
{
    if (bare)
        return block_address_line_end(listing, line_end, false) != std::string::npos;
    for (size_t at = listing.find("\n ", line_end); at != std::string::npos;
         at = listing.find("\n ", at + 1)) {
        size_t digits = 0;
        while (at + 2 + digits < listing.size() && lower_hex(listing[at + 2 + digits]))
            digits++;
        if (digits >= 7 && digits <= 16 && listing.compare(at + 2 + digits, 2, "  ") == 0)
            return true;
    }
    return false;
}

// Damaged repeat lines in every form, as listing files and as captures:
// besides giving what the steps give, none gives a wrong file with exit
// code 0, nor writes more than the listing holds, but where the listing
// cannot tell the damage.
TEST_F(Differential, DamagedRepeatLinesNeverGiveAWrongFileWithExitCodeZero)
{
    std::mt19937 gen(25);
    for (int round = 0; round < 12; round++) {
        std::string bytes = mixed_bytes(100 + gen() % 1500, gen);
        for (const char* form : forms) {
            std::string f = form;
            bool bare = f == "-2" || f == "-3" || f == "-k2" || f == "-k3";
            std::string listing = in_process::list(form, bytes).listing;
            std::vector<size_t> repeat_lines;
            for (size_t at = listing.find("\n      *  "); at != std::string::npos;
                 at = listing.find("\n      *  ", at + 1))
                repeat_lines.push_back(at);
            if (repeat_lines.empty())
                continue;
            size_t at = repeat_lines[gen() % repeat_lines.size()];
            size_t fields_at = at + 10;
            std::string fields = listing.substr(fields_at, 19);
            ASSERT_EQ(fields.substr(2, 2) + fields[11], "  -") << escaped(fields);
            bool confirmed = confirmed_after(listing, fields_at + 19, bare);
            // The first line's start is the listing's first address: a
            // listing file from another offset may begin there.
            bool first_line = !bare && at == 0;
            for (const RepeatDamage& damage : damages_of(fields, gen)) {
                std::string listed =
                    listing.substr(0, fields_at) + damage.fields + listing.substr(fields_at + 19);
                for (bool as_capture_text : {false, true}) {
                    std::string text =
                        as_capture_text
                            ? "bash-5.2# morvel " + f + " in.bin" +
                                  with_crlf(as_capture(listed, bytes.size(), 0, false, false)) +
                                  "bash-5.2# "
                            : listed;
                    std::string what = f + " " + (as_capture_text ? "capture" : "file") +
                                       ", the repeat line of 0x" + fields.substr(4, 7) + ": " +
                                       damage.what;
                    in_process::Compressed got;
                    std::string d = difference(text, "rebuilt", got);
                    EXPECT_EQ(d, "") << what << ": text \"" << escaped(text.substr(0, 600)) << "\"";
                    // Only a count or a later address can tell an address
                    // changed into another one in the writers' shape.
                    if (damage.fill_undetectable ||
                        (!as_capture_text &&
                         ((damage.undetectable_where_unconfirmed && !confirmed) ||
                          (damage.start_changed && first_line))))
                        continue;
                    const std::string& right = bytes;
                    EXPECT_LE(got.bytes.size(), bytes.size())
                        << what << ": more written than the listing holds";
                    if (got.exit_code == 0) {
                        EXPECT_TRUE(same_bytes(got.bytes, right))
                            << what << ": a wrong file with exit code 0";
                    }
                    if (HasFailure())
                        return;
                }
            }
        }
    }
}

TEST_F(Differential, ListingsOfEveryFormAndTheirDamageGiveWhatTheStepsGive)
{
    std::mt19937 gen(20261222);
    int cases = 0;
    for (int round = 0; round < 250; round++) {
        // Mostly short inputs, some past one and two chunks of text.
        size_t n = round % 10 == 9 ? 4000 + gen() % 9000 : gen() % 700;
        std::string bytes = mixed_bytes(n, gen);
        for (const char* form : forms) {
            // From the start, or from an offset, given on the command line.
            bool offset_given = round % 3 != 0;
            uint64_t start = offset_given && n > 0 ? aligned(form, gen() % n) : 0;
            std::string listing = in_process::list(form, bytes, start).listing;
            std::vector<std::string> texts = {listing,
                                              as_capture(listing, n, start, offset_given, false),
                                              as_capture(listing, n, start, offset_given, true)};
            if (round % 2 == 0) {
                for (const std::string& session : sessions_of(
                         as_capture(listing, n, start, offset_given, false), form, n - start, gen))
                    texts.push_back(session);
            }
            for (const std::string& text : texts) {
                // A listing as the writer made it rebuilds its bytes with no
                // finding: a false alarm would be worse than none.
                for (bool avx2 : in_process::loop_choices()) {
                    in_process::use_loops(avx2);
                    in_process::Compressed got = in_process::compress(text);
                    EXPECT_TRUE(got.bytes == bytes.substr(start))
                        << form << " from " << start << ": " << escaped(text.substr(0, 300));
                    EXPECT_EQ(got.messages.find_first_not_of(' '), std::string::npos)
                        << form << " from " << start << ": " << escaped(got.messages);
                    EXPECT_EQ(got.exit_code, 0);
                }
                in_process::use_loops(false);
                EXPECT_AS_THE_STEPS(std::string(form) + " listing", text);
                for (int d = 0; d < 3; d++) {
                    EXPECT_AS_THE_STEPS(std::string(form) + " damaged", damaged(text, gen));
                    cases++;
                }
                if (HasFailure())
                    return;
            }
        }
    }
    EXPECT_GT(cases, 25000);
}

// Texts cut at every length around the end of the first chunk, where the
// loops that run ahead of the steps must stop exactly where the steps
// refill: in the hex field, an address field, a translation column, a
// repeat line.
TEST_F(Differential, TextsEndingAroundAChunkEndGiveWhatTheStepsGive)
{
    std::mt19937 gen(9216);
    for (const char* form : forms) {
        std::string listing = in_process::list(form, mixed_bytes(12000, gen)).listing;
        ASSERT_GT(listing.size(), 9300u) << form;
        for (size_t end = 9216 - 40; end <= 9216 + 40; end++) {
            EXPECT_AS_THE_STEPS(std::string(form) + " cut to " + std::to_string(end),
                                listing.substr(0, end));
            // The same stretch moved, so that other characters meet the chunk end.
            EXPECT_AS_THE_STEPS(std::string(form) + " from " + std::to_string(end - 9150),
                                listing.substr(end - 9150));
        }
        if (HasFailure())
            return;
    }
}

// Each shape of line that the loops take, moved across the end of the
// first chunk and around that of the second a character at a time: data
// lines, repeat lines, the block-end lines of the layout of 24 and the
// block address lines of the layout of 32, each in a capture whose banner
// names a file of the length that puts the chunk end at that character;
// the text whole, and ending there.
TEST_F(Differential, EveryLineShapeAcrossAChunkEndGivesWhatTheStepsGive)
{
    enum shape { data, repeat, block_end, block_address, shapes };
    static const char* const names[] = {"data line", "repeat line", "block-end line",
                                        "block address line"};
    auto shape_of = [](const std::string& line) {
        auto hex_tail = [&](size_t digits) {
            return line.size() > digits && line[line.size() - digits - 1] == ' ' &&
                   line.find_first_not_of("0123456789abcdef", line.size() - digits) ==
                       std::string::npos;
        };
        if (line.compare(0, 7, "      *") == 0)
            return repeat;
        if (line.compare(0, 2, "  ") == 0 && line.size() == 11 && hex_tail(9))
            return block_address;
        if (line[0] != ' ' && hex_tail(9))
            return block_end;
        return data;
    };
    const long longest_name = 300;
    for (const char* form : forms) {
        std::string f = form;
        std::vector<shape> wanted = {data, repeat};
        if (f == "-2" || f == "-k2")
            wanted.push_back(block_end);
        if (f == "-3" || f == "-k3")
            wanted.push_back(block_address);
        for (long chunk_end : {9216L, 2 * 9216L}) {
            bool placed[shapes] = {};
            for (unsigned seed = 1; seed < 400; seed++) {
                std::mt19937 gen(seed);
                std::string bytes = mixed_bytes(12000, gen);
                std::string listing = in_process::list(form, bytes).listing;
                // The capture's text with a name of no characters: each line
                // then stands name characters later.
                std::string head = as_capture("", bytes.size(), 0, false, false);
                size_t name_at = head.find("in.bin");
                head.erase(name_at, 6);
                for (size_t at = 0; at + 1 < listing.size();) {
                    size_t next = listing.find('\n', at + 1);
                    if (next == std::string::npos)
                        next = listing.size();
                    shape k = shape_of(listing.substr(at + 1, next - at - 1));
                    long line_at = static_cast<long>(head.size() + at);
                    long length = static_cast<long>(next - at);
                    // The chunk end two characters before the line end to two
                    // characters after it, each time with a name of 1 to 300
                    // characters.
                    if (!placed[k] && line_at + length + 3 <= chunk_end &&
                        line_at + longest_name - 2 >= chunk_end) {
                        placed[k] = true;
                        for (long into = -2; into <= length + 2; into++) {
                            std::string text = head + listing;
                            text.insert(name_at, std::string(chunk_end - line_at - into, 'n'));
                            std::string what = f + " " + names[k] + " seed " +
                                               std::to_string(seed) + ", chunk end at " +
                                               std::to_string(into);
                            // Whole, and ending at the chunk end or just after it,
                            // where the loops must leave the last steps as the
                            // steps take them.
                            EXPECT_AS_THE_STEPS(what, text);
                            EXPECT_AS_THE_STEPS(what + ", cut there", text.substr(0, chunk_end));
                            EXPECT_AS_THE_STEPS(what + ", cut 3 after",
                                                text.substr(0, chunk_end + 3));
                        }
                        if (HasFailure())
                            return;
                    }
                    at = next;
                }
                bool all = true;
                for (shape k : wanted)
                    all = all && placed[k];
                if (all)
                    break;
            }
            for (shape k : wanted)
                EXPECT_TRUE(placed[k]) << form << ": no " << names[k] << " near " << chunk_end;
        }
    }
}

// Random texts of the characters a listing is made of, in lines of random
// length, some long enough to pass a chunk end.
TEST_F(Differential, TextsOfListingCharactersGiveWhatTheStepsGive)
{
    static const std::string alphabet = "\n\n\n      ***--0123456789abcdefABCDEF\r\tgzM:@`\x80\x86";
    std::mt19937 gen(47);
    for (int i = 0; i < 3000; i++) {
        size_t n = i % 100 == 0 ? 9000 + gen() % 1000 : gen() % 200;
        std::string text;
        if (gen() % 3 == 0)
            text = gen() % 2 ? "\n " : "\n";
        while (text.size() < n)
            text += alphabet[gen() % alphabet.size()];
        EXPECT_AS_THE_STEPS("random text " + std::to_string(i), text);
        if (HasFailure())
            return;
    }
}

// Texts found by hand or by the fuzzer that once told the program and the
// steps apart.
TEST_F(Differential, KnownTextsGiveWhatTheStepsGive)
{
    const std::vector<std::string> texts = {
        // A "*" after a single space in the bare hex field is the pair rule,
        // which brings the later pair to column 9 only if the "*" counts.
        "\n0102 *  41  0000000-0000010\n",
        "\n 0000000  0102 *  41  0000000-0000010\n",
        // A skipped line whose "*" pair falls just before the chunk end.
        std::string(
            "\n  000001400\t1F-\n      *  13  000154a-0001651\n      *  e7  00011de-000147b*   * "),
        // A -2 line whose translation column begins with a space shows no
        // translation, so the untranslated trailer of the block-end line
        // after it is read, and its address checked.
        "\n20414141 41414141 41414141 41414141 41414141 41414141   AAAAAAAAAAAAAAAAAAAAAAA"
        "\n41414141 41414141   000000300\n" +
            std::string(300, '#'),
        // A block address line whose address does not end it holds no
        // block address: nothing is checked there.
        "\n" + std::string(64, '4') + "\n" + std::string(64, '5') + "\n  000000300x\n" +
            std::string(64, '6') + "\n" + std::string(300, '7') + "\n",
        // A -2 block-end line (the second, whose block address is checked)
        // whose column holds a tab, then a line end and digits: the line
        // ends there, and the next one begins with a byte.
        [] {
            std::string bytes;
            for (int i = 0; i < 1100; i++)
                bytes += static_cast<char>('A' + i % 26);
            std::string listing = in_process::list("-2", bytes).listing;
            size_t at = listing.find("    000000400");
            listing.replace(at - 7, 4, "\t\n41");
            return listing;
        }(),
        // A block address of ten digits whose first nine are those due.
        [] {
            std::string block;
            for (int line = 0; line < 16; line++)
                block += "\n" + std::string(64, 'a');
            return block + "\n  000000200" + block + "\n  0000004000" + block + "\n" +
                   std::string(300, '#');
        }(),
    };
    // A -1 listing whose addresses grow past seven digits at 0x10000000,
    // as it is and with the first grown field cut to its last seven
    // digits, which is the address due but for its highest digit.
    for (bool cut : {false, true}) {
        std::string bytes;
        for (int i = 0; i < 1024; i++)
            bytes += static_cast<char>(i * 7 % 251);
        std::string listing = in_process::list("-1", bytes).listing;
        std::string moved;
        for (size_t at = 0; at < listing.size();) {
            size_t next = std::min(listing.find('\n', at + 1), listing.size());
            std::string line = listing.substr(at, next - at);
            char field[32];
            uint64_t address =
                0x10000000 - 0x200 + strtoull(line.substr(2, 7).c_str(), nullptr, 16);
            snprintf(field, sizeof field, "\n %07llx", static_cast<unsigned long long>(address));
            std::string grown = field;
            if (cut && address == 0x10000000)
                grown = "\n 0000000";
            moved += grown + line.substr(9);
            at = next;
        }
        ASSERT_NE(moved.find(cut ? "\n 0000000  " : "\n 10000000  "), std::string::npos);
        EXPECT_AS_THE_STEPS(std::string(cut ? "cut address" : "grown addresses"), moved);
        if (!cut) {
            in_process::Compressed got = in_process::compress(moved);
            EXPECT_TRUE(same_bytes(got.bytes, bytes));
            EXPECT_EQ(got.exit_code, 0) << escaped(got.messages);
        }
    }
    for (const std::string& text : texts)
        EXPECT_AS_THE_STEPS("known text", text);
    // The same, placed so that their last characters meet the end of the
    // first chunk.
    const std::string line = "\n 0000000  4142  ";
    for (const std::string& tail : texts) {
        for (size_t shift = 0; shift < 6; shift++) {
            std::string filler(9216 - line.size() - tail.size() + shift - 3, 'x');
            EXPECT_AS_THE_STEPS("known text at the chunk end, shifted " + std::to_string(shift),
                                line + filler + tail);
        }
    }
    // The skipped line's pair decides where the text's last chunk refills:
    // one space at the end, not two. (Its first line is a block address
    // line's head, so the text is of the bare layout, whose start is the
    // multiple of 0x200 below the first address read.)
    EXPECT_EQ(texts[2].size(), 80u);
    EXPECT_EQ(escaped(in_process::compress(texts[2]).messages),
              escaped(" address 0x154a where 0x1400 was due: 0x14a bytes lost before line 3\n "));
}

// What a user sees on either loop: a -2 listing whose last line shows " "
// and nine digits in its translation column, as a block-end line shows its
// block address, with a note after it. Its earlier lines have shown a
// translation, so the last line's column is no block address, and no
// finding is made; a -k3 listing with a date noted in it, "  20261225",
// holds no block address of eight digits.
TEST_F(Differential, ColumnsAndNotesThatLookLikeBlockAddressesAreNotFlagged)
{
    std::string text;
    while (text.size() < 8 * 24)
        text += "The quick brown fox jumps over the lazy dog. ";
    text.resize(8 * 24);
    std::string digits = text + " 123456789";
    std::string l2 = in_process::list("-2", digits).listing;
    ASSERT_NE(l2.find("   123456789\n"), std::string::npos) << escaped(l2);
    std::string k3 = in_process::list("-k3", text).listing;
    size_t line = k3.find('\n', 1);
    // A note long enough that the loops which run ahead take every line
    // up to the last one.
    std::string note = "\nchecked on 2026-12-25 against the copy on the other machine" +
                       std::string(200, '.') + "\n";
    struct Case {
        const char* what;
        std::string listing;
        std::string bytes;
    };
    for (const Case& c :
         {Case{"-2 and a note", l2 + note, digits},
          Case{"-2 as a capture and a note", as_capture(l2, digits.size(), 0, false, true) + note,
               digits},
          Case{"-k3 and a date", k3.substr(0, line) + "\n  20261225" + k3.substr(line), text}}) {
        for (bool avx2 : in_process::loop_choices()) {
            in_process::use_loops(avx2);
            in_process::Compressed got = in_process::compress(c.listing);
            EXPECT_TRUE(same_bytes(got.bytes, c.bytes)) << c.what << (avx2 ? ", AVX2" : "");
            EXPECT_EQ(got.messages.find_first_not_of(' '), std::string::npos)
                << c.what << (avx2 ? ", AVX2: " : ": ") << escaped(got.messages);
            EXPECT_EQ(got.exit_code, 0) << c.what;
        }
        in_process::use_loops(false);
        EXPECT_AS_THE_STEPS(c.what, c.listing);
    }
}

// Every input the fuzzer has kept, replayed.
TEST_F(Differential, FuzzCorpusGivesWhatTheStepsGive)
{
    DIR* d = opendir(MORVEL_FUZZ_CORPUS);
    ASSERT_NE(d, nullptr) << MORVEL_FUZZ_CORPUS;
    int replayed = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::ifstream f(std::string(MORVEL_FUZZ_CORPUS) + "/" + name, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        EXPECT_AS_THE_STEPS(name, s.str());
        replayed++;
    }
    closedir(d);
    EXPECT_GT(replayed, 0);
}

// The loops are chosen at start: the AVX2 ones where the processor has
// them, unless MORVEL_PORTABLE=1.
TEST_F(Differential, MorvelPortableChoosesThePortableLoops)
{
    unsetenv("MORVEL_PORTABLE");
    choose_loops();
    EXPECT_EQ(use_avx2, avx2_available());
    setenv("MORVEL_PORTABLE", "1", 1);
    choose_loops();
    EXPECT_FALSE(use_avx2);
    setenv("MORVEL_PORTABLE", "0", 1);
    choose_loops();
    EXPECT_EQ(use_avx2, avx2_available());
    unsetenv("MORVEL_PORTABLE");
    in_process::use_loops(false);
}

}  // namespace
