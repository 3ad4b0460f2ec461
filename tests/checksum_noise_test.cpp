// Console sessions that print the listed file's checksum, compressed in
// process: every form, with the line of every checksum command (plain,
// binary mode, --tag) before the listing or after it, and a serial line's
// noise that changes, drops or doubles one character of the listing. An
// intact session rebuilds exactly with exit code 0; a noisy one never
// rebuilds a wrong file with exit code 0; each gives what the step rules
// give. Tables of sessions show which checksum line is held against the
// bytes: the last for the listed file before its banner line, else the
// first after the listing, and only for a listing of the whole file.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz/step_rules.h"
#include "harness.h"
#include "in_process.h"

namespace {

const char* const forms[] = {"-1", "-2", "-3", "-21", "-31", "-k1", "-k2", "-k3"};

const std::string checksum_differs = " checksum of the bytes rebuilt is not the one listed\n";

// A checksum command, the word its --tag line begins with, and its digest.
struct Algorithm {
    const char* command;
    const char* tag;
    const EVP_MD* (*md)();
};
const Algorithm algorithms[] = {
    {"md5sum", "MD5", EVP_md5},           {"sha1sum", "SHA1", EVP_sha1},
    {"sha224sum", "SHA224", EVP_sha224},  {"sha256sum", "SHA256", EVP_sha256},
    {"sha384sum", "SHA384", EVP_sha384},  {"sha512sum", "SHA512", EVP_sha512},
    {"b2sum", "BLAKE2b", EVP_blake2b512},
};
const Algorithm& md5 = algorithms[0];
const Algorithm& sha256 = algorithms[3];
const Algorithm& sha512 = algorithms[5];
const Algorithm& b2 = algorithms[6];

// The lines a checksum command prints: "DIGEST  NAME", with -b
// "DIGEST *NAME", with --tag "ALGO (NAME) = DIGEST".
enum class style { plain, binary, tag };
const char* const style_names[] = {"plain", "binary mode", "--tag"};

std::string digest_digits(const Algorithm& a, const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, a.md(), nullptr), 1);
    std::string digits;
    for (unsigned int i = 0; i < length; i++) {
        char two[3];
        snprintf(two, sizeof two, "%02x", digest[i]);
        digits += two;
    }
    return digits;
}

// The line that the command prints for a file of that name and those bytes.
std::string checksum_line(const Algorithm& a, style s, const std::string& name,
                          const std::string& bytes)
{
    std::string digits = digest_digits(a, bytes);
    switch (s) {
    case style::plain:
        return digits + "  " + name;
    case style::binary:
        return digits + " *" + name;
    default:
        return std::string(a.tag) + " (" + name + ") = " + digits;
    }
}

// The command line typed for it, as the shell echoes it.
std::string checksum_command(const Algorithm& a, style s, const std::string& name)
{
    return std::string(a.command) +
           (s == style::binary ? " -b "
            : s == style::tag  ? " --tag "
                               : " ") +
           name;
}

// The console line of a listing run and the listing, as the driver prints
// them (`morvel -2 examples/hello.txt` shows "\nMORVEL 1.0
// examples/hello.txt 0xd", and the listing from a line end on), from the
// start offset start (as the driver aligned the one given, if offset_given).
std::string listing_run(const std::string& form, const std::string& name, const std::string& bytes,
                        uint64_t start = 0, bool offset_given = false)
{
    std::string listing = in_process::list(form, bytes, start).listing;
    EXPECT_EQ(listing.substr(0, 1), "\n") << form;
    char offset[100];
    if (start != 0)
        snprintf(offset, sizeof offset, " offset 0x%llx processing 0x%llx ",
                 static_cast<unsigned long long>(start),
                 static_cast<unsigned long long>(bytes.size() - start));
    else
        snprintf(offset, sizeof offset, " offset < 200 is ignored processing 0x%llx ",
                 static_cast<unsigned long long>(bytes.size()));
    return banner_line(name, bytes.size()) + (start != 0 || offset_given ? offset : "") + listing;
}

// Compress of text, on every loop the processor can run: each must give
// what the step rules give.
in_process::Compressed compressed(const std::string& text, const std::string& output = "rebuilt")
{
    step_rules::Result want = step_rules::compress(text, 0, in_process::compare_cap, output);
    in_process::Compressed got;
    for (bool avx2 : in_process::loop_choices()) {
        in_process::use_loops(avx2);
        got = in_process::compress(text, false, output);
        if (want.most_written <= in_process::compare_cap) {
            EXPECT_TRUE(same_bytes(got.bytes, want.bytes)) << (avx2 ? "AVX2" : "portable");
            EXPECT_EQ(escaped(got.messages), escaped(want.messages))
                << (avx2 ? "AVX2" : "portable");
            EXPECT_EQ(got.exit_code, want.exit_code) << (avx2 ? "AVX2" : "portable");
        }
    }
    in_process::use_loops(false);
    return got;
}

// Bytes of stretches of random values (which a column shows as "~" from
// 0x80 up), runs of one byte (repeat lines) and text.
std::string mixed_bytes(size_t n, std::mt19937& gen)
{
    static const std::string words = "The quick brown fox 0123 abcdef ~ * ";
    std::string s;
    while (s.size() < n) {
        size_t len = 1 + gen() % 200;
        switch (gen() % 3) {
        case 0:
            for (size_t i = 0; i < len; i++)
                s += static_cast<char>(gen());
            break;
        case 1:
            s.append(len, static_cast<char>(gen() % 2 == 0 ? 0 : gen()));
            break;
        default:
            for (size_t i = 0; i < len; i++)
                s += words[gen() % words.size()];
        }
    }
    s.resize(n);
    return s;
}

class ChecksumNoise : public ::testing::Test {
protected:
    void SetUp() override { in_process::limit_output_size(); }
};

// 480 sessions: every form with every algorithm, style and place of the
// checksum line, on random bytes and on mixed ones, as a serial console
// logs them (CR LF) or as a log saved with line feeds alone. Each intact,
// then with one character of its listing changed (mostly to another
// digit), dropped or doubled.
TEST_F(ChecksumNoise, NoisySessionsAreNeverWrongWithExitCodeZero)
{
    static const char* const prompts[] = {"bash-5.2# ", "$ ", "root@vm:~# ", "cafe:~# "};
    static const std::string digits = "0123456789abcdef";
    static const std::string others = " \n*~-gx\t";
    std::mt19937 gen(20270102);
    for (int i = 0; i < 480; i++) {
        const std::string form = forms[i % 8];
        const Algorithm& a = algorithms[i / 8 % 7];
        const style s = static_cast<style>(i / 56 % 3);
        const bool before = i / 168 % 2 == 0;
        const bool crlf = gen() % 2 == 0;
        const std::string prompt = prompts[gen() % 4];
        std::string bytes;
        size_t n = 1 + gen() % 1500;
        if (gen() % 2 == 0)
            bytes = random_bytes(n, gen());
        else
            bytes = mixed_bytes(n, gen);

        // The session: its text before the listing's lines, the lines,
        // and its text after them.
        std::string run = listing_run(form, "in.bin", bytes);
        size_t lines_at = run.find('\n', 1);
        std::string check = prompt + checksum_command(a, s, "in.bin") + "\n" +
                            checksum_line(a, s, "in.bin", bytes) + "\n";
        std::string head =
            (before ? check : "") + prompt + "morvel " + form + " in.bin" + run.substr(0, lines_at);
        std::string lines = run.substr(lines_at);
        std::string tail = (before ? "" : check) + prompt;
        if (crlf) {
            head = with_crlf(head);
            lines = with_crlf(lines);
            tail = with_crlf(tail);
        }
        std::string what = "session " + std::to_string(i) + ": " + form + ", " + a.command + " " +
                           style_names[static_cast<int>(s)] + (before ? " before" : " after") +
                           (crlf ? ", CR LF" : "");

        std::string text = head + lines + tail;
        {
            SCOPED_TRACE(what + ", intact: " + escaped(text.substr(0, 400)));
            in_process::Compressed got = compressed(text);
            EXPECT_TRUE(same_bytes(got.bytes, bytes));
            EXPECT_EQ(got.messages.find_first_not_of(' '), std::string::npos)
                << escaped(got.messages);
            EXPECT_EQ(got.exit_code, 0);
        }

        // One character of the listing's lines: changed, dropped or doubled.
        size_t at = head.size() + gen() % lines.size();
        std::string noisy = text;
        std::string noise;
        switch (gen() % 3) {
        case 0: {
            char c = text[at];
            while (c == text[at])
                c = gen() % 4 != 0 ? digits[gen() % 16] : others[gen() % others.size()];
            noisy[at] = c;
            noise = "changed to '" + escaped(std::string(1, c)) + "'";
            break;
        }
        case 1:
            noisy.erase(at, 1);
            noise = "dropped";
            break;
        default:
            noisy.insert(at, 1, text[at]);
            noise = "doubled";
        }
        SCOPED_TRACE(what + ", the character at " + std::to_string(at) + " '" +
                     escaped(text.substr(at, 1)) + "' " + noise + ": " +
                     escaped(noisy.substr(at > 200 ? at - 200 : 0, 300)));
        in_process::Compressed got = compressed(noisy);
        if (got.exit_code == 0) {
            EXPECT_TRUE(same_bytes(got.bytes, bytes)) << "a wrong file with exit code 0";
        }
    }
}

// A listing from a start offset shows a part of the file, and one of a
// pipe shows the size 0x0: with a checksum line of the file before or
// after it, every form rebuilds its bytes exactly with exit code 0.
TEST_F(ChecksumNoise, ListingOfAPartWithAChecksumLineIsExact)
{
    std::mt19937 gen(2402);
    for (const std::string form : forms) {
        for (int i = 0; i < 12; i++) {
            std::string bytes = mixed_bytes(600 + gen() % 1200, gen);
            const Algorithm& a = algorithms[gen() % 7];
            style s = static_cast<style>(gen() % 3);
            bool before = i % 2 == 0;
            uint64_t start = gen() % bytes.size();
            start &=
                form == "-1" || form == "-21" || form == "-31" ? ~uint64_t{0xf} : ~uint64_t{0x1ff};
            bool pipe = i % 4 == 3;
            std::string run =
                pipe ? banner_line("/dev/stdin", 0) + in_process::list(form, bytes).listing
                     : listing_run(form, "in.bin", bytes, start, true);
            std::string name = pipe ? "/dev/stdin" : "in.bin";
            // A pipe's bytes need not be those the command read (a /proc
            // file read twice): its line is of other bytes.
            std::string check = "$ " + checksum_command(a, s, name) + "\n" +
                                checksum_line(a, s, name, pipe ? bytes + "\n" : bytes) + "\n";
            std::string text = (before ? check : "") + "$ morvel " + form + " " + name + run +
                               (before ? "" : check) + "$ ";
            if (gen() % 2 == 0)
                text = with_crlf(text);
            SCOPED_TRACE(form + " " + a.command +
                         (pipe ? " of a pipe" : " from " + std::to_string(start)) +
                         (before ? ", before: " : ", after: ") + escaped(text.substr(0, 300)));
            in_process::Compressed got = compressed(text);
            EXPECT_TRUE(same_bytes(got.bytes, pipe ? bytes : bytes.substr(start)));
            EXPECT_EQ(got.messages.find_first_not_of(' '), std::string::npos)
                << escaped(got.messages);
            EXPECT_EQ(got.exit_code, 0);
        }
    }
}

// Files of many output blocks: random bytes, and a run of many blocks
// between two stretches of them. The digest takes every block written
// and every copy of a run's block: every form with its checksum line
// before the listing or after it rebuilds exactly with exit code 0, and a
// digit changed near the end of a -k listing is told.
TEST_F(ChecksumNoise, FilesOfManyBlocksAreDigestedWhole)
{
    const std::vector<std::string> files = {
        random_bytes(30000, 41),
        random_bytes(300, 42) + std::string(100000, '\0') + random_bytes(300, 43)};
    for (const std::string form : forms) {
        for (const std::string& bytes : files) {
            for (bool before : {true, false}) {
                std::string check = "$ sha256sum in.bin\n" +
                                    checksum_line(sha256, style::plain, "in.bin", bytes) + "\n";
                std::string head = (before ? check : "") + "$ morvel " + form + " in.bin";
                std::string lines = listing_run(form, "in.bin", bytes);
                std::string tail = (before ? "" : check) + "$ ";
                std::string what = form + " of " + std::to_string(bytes.size()) + " bytes" +
                                   (before ? ", before" : ", after");
                {
                    SCOPED_TRACE(what + ", intact");
                    in_process::Compressed got = compressed(head + lines + tail);
                    EXPECT_TRUE(same_bytes(got.bytes, bytes));
                    EXPECT_EQ(got.messages.find_first_not_of(' '), std::string::npos)
                        << escaped(got.messages);
                    EXPECT_EQ(got.exit_code, 0);
                }
                if (form[1] != 'k')
                    continue;
                // The first digit of the last data line (after its address
                // on -k1); not a repeat line or a block address line.
                size_t line = lines.size() - 1;
                do
                    line = lines.rfind('\n', line - 1);
                while (!isxdigit(static_cast<unsigned char>(lines[line + 1])) &&
                       lines.compare(line + 1, 2, " 0") != 0);
                size_t at = line + 1 + (lines[line + 1] == ' ' ? 10 : 0);
                std::string damaged = lines;
                damaged[at] = damaged[at] == '0' ? '1' : '0';
                SCOPED_TRACE(what + ", the digit at " + std::to_string(at) +
                             " changed: " + escaped(damaged.substr(line, 80)));
                in_process::Compressed got = compressed(head + damaged + tail);
                EXPECT_EQ(got.bytes.size(), bytes.size());
                EXPECT_NE(got.bytes, bytes);
                EXPECT_EQ(escaped(got.messages), escaped("  " + checksum_differs));
                EXPECT_EQ(got.exit_code, 1);
            }
        }
    }
}

// A listing has no line end after its last line, so the next prompt
// follows on that line: after a line of a whole line's bytes, and after a
// repeat line (a file that ends in a run). With the listed file's checksum
// line before the listing or after it, and with another file's line after
// it, every form rebuilds its bytes exactly with exit code 0.
TEST_F(ChecksumNoise, PromptOnTheLastLineIsSessionText)
{
    // 0x180 bytes fill lines of 16, 24 and 32 bytes.
    const std::vector<std::string> files = {random_bytes(0x180, 31),
                                            random_bytes(0x100, 32) + std::string(0x100, '\0')};
    for (const std::string form : forms) {
        for (const std::string& bytes : files) {
            for (const std::string prompt : {"$ ", "bash-5.2# "}) {
                const std::string listed = "in.bin";
                struct Check {
                    const char* what;
                    std::string before, after;
                };
                std::string line = "sha256sum in.bin\n" +
                                   checksum_line(sha256, style::plain, "in.bin", bytes) + "\n";
                std::string other = "sha256sum other.bin\n" +
                                    checksum_line(sha256, style::plain, "other.bin", "other") +
                                    "\n";
                for (const Check& c : {Check{"its line before", prompt + line, ""},
                                       Check{"its line after", "", prompt + line},
                                       Check{"another file's line after", "", prompt + other}}) {
                    std::string text = c.before + prompt + "morvel " + form + " in.bin" +
                                       listing_run(form, "in.bin", bytes) + c.after + prompt;
                    SCOPED_TRACE(form + " of " + std::to_string(bytes.size()) + " bytes" +
                                 (bytes.back() == 0 ? " ending in a run, " : ", ") + c.what +
                                 ", prompt '" + prompt + "': " +
                                 escaped(text.substr(text.size() > 300 ? text.size() - 300 : 0)));
                    in_process::Compressed got = compressed(text);
                    EXPECT_TRUE(same_bytes(got.bytes, bytes));
                    EXPECT_EQ(got.messages.find_first_not_of(' '), std::string::npos)
                        << escaped(got.messages);
                    EXPECT_EQ(got.exit_code, 0);
                }
            }
        }
    }
}

// Which line counts: the last one for the listed file before its banner
// line (back to an earlier banner line), else the first after its listing
// (up to the next banner line); of the listed file's name or its last path
// component; read with either case of digits and a carriage return; and
// only for a listing of the whole file.
TEST_F(ChecksumNoise, LastLineBeforeElseFirstAfterCounts)
{
    const std::string bytes = random_bytes(700, 2024);
    const std::string other = random_bytes(500, 2025);
    // A file that ends in a run: its listing ends with a repeat line, and
    // no line end after it, so the next prompt follows on that line.
    const std::string padded = random_bytes(100, 2026) + std::string(400, '\0');
    const std::string run = "$ morvel -k2 in.bin" + listing_run("-k2", "in.bin", bytes);
    auto line = [](const std::string& text) {
        return "$ sha256sum in.bin\n" + text + "\n";
    };
    const std::string right = checksum_line(sha256, style::plain, "in.bin", bytes);
    const std::string wrong = checksum_line(sha256, style::plain, "in.bin", other);
    auto named = [&](const std::string& name) {
        return checksum_line(sha256, style::plain, name, other);
    };
    auto in_capitals = [](std::string line) {
        for (size_t i = 0; i < line.find(' '); i++)
            line[i] = static_cast<char>(toupper(static_cast<unsigned char>(line[i])));
        return line;
    };

    struct Case {
        const char* what;
        std::string text;
        bool told;  // the checksum finding
        std::string output = "rebuilt";
        std::string spaces = "  ";  // printed when there is no finding
    };
    const std::vector<Case> cases = {
        {"the right line before, a wrong one after", line(right) + run + line(wrong) + "$ ", false},
        {"a wrong line before, the right one after", line(wrong) + run + line(right) + "$ ", true},
        {"a wrong line, then the right one, before", line(wrong) + line(right) + run + "$ ", false},
        {"the right line, then a wrong one, before", line(right) + line(wrong) + run + "$ ", true},
        {"the right line first after, a wrong one next", run + line(right) + line(wrong) + "$ ",
         false},
        {"a wrong line first after, the right one next", run + line(wrong) + line(right) + "$ ",
         true},
        {"another file's line before", line(named("other.bin")) + run + "$ ", false},
        {"a wrong line, then another file's line, before",
         line(wrong) + line(named("other.bin")) + run + "$ ", true},
        {"another file's line after", run + line(named("other.bin")) + "$ ", false},
        {"a name that begins with the listed one", line(named("in.bin.orig")) + run + "$ ", false},
        {"a name that ends with the listed one", run + line(named("old-in.bin")) + "$ ", false},
        {"a name that the listed one begins with", line(named("in.bi")) + run + "$ ", false},
        {"its last path component", line(named("/home/user/in.bin")) + run + "$ ", true},
        {"./ and the name", run + line(named("./in.bin")) + "$ ", true},
        {"the banner's path, the line's name",
         line(wrong) + "$ morvel -k2 /mnt/usb/in.bin" +
             listing_run("-k2", "/mnt/usb/in.bin", bytes) + "$ ",
         true},
        {"an escaped name, which is not read", line("\\" + wrong) + run + "$ ", false},
        {"a --tag word that does not fit the digest's length",
         line("MD5 (in.bin) = " + digest_digits(sha256, other)) + run + "$ ", false},
        {"a wrong SHA-512", line(checksum_line(sha512, style::plain, "in.bin", other)) + run + "$ ",
         true},
        {"the right BLAKE2b-512 of 128 digits, as SHA-512's",
         line(checksum_line(b2, style::plain, "in.bin", bytes)) + run + "$ ", false},
        {"a wrong MD5 in binary mode",
         run + line(checksum_line(md5, style::binary, "in.bin", other)) + "$ ", true},
        {"the right line in capitals", line(in_capitals(right)) + run + "$ ", false},
        {"a wrong line in capitals", line(in_capitals(wrong)) + run + "$ ", true},
        {"the right line and a carriage return", line(right + "\r") + run + "$ ", false},
        {"a wrong line and a carriage return", run + line(wrong + "\r") + "$ ", true},
        {"a wrong line before an earlier listing's banner line",
         line(wrong) + "$ morvel -k2 b.bin" + listing_run("-k2", "b.bin", other) + run + "$ ",
         false, "in.bin"},
        {"the right line before an earlier listing's banner line, a wrong one before its own",
         line(right) + "$ morvel -k2 b.bin" + listing_run("-k2", "b.bin", other) + line(wrong) +
             run + "$ ",
         true, "in.bin"},
        {"the right line before an earlier listing's banner line, a wrong one after that "
         "listing's repeat line and the prompt on it",
         line(right) + "$ morvel -k2 b.bin" + listing_run("-k2", "b.bin", padded) + line(wrong) +
             run + "$ ",
         true, "in.bin"},
        {"a wrong line after the next listing's banner line",
         run + "$ morvel -k2 b.bin" + listing_run("-k2", "b.bin", other) + line(wrong) + "$ ",
         false, "in.bin", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + escaped(c.text.substr(0, 400)));
        in_process::Compressed got = compressed(c.text, c.output);
        EXPECT_TRUE(same_bytes(got.bytes, bytes));
        EXPECT_EQ(escaped(got.messages), escaped(c.told ? "  " + checksum_differs : c.spaces));
        EXPECT_EQ(got.exit_code, c.told ? 1 : 0);
    }
}

}  // namespace
