// The compressor as its rules are written: one step at a time over the whole
// text, with the chunk reads where the rules make them and none of the
// program's loops that run ahead. The tests and the fuzz target compare the
// program against it, so that the fast loops, the extra reads and the
// reading ahead have to give exactly what the steps give: the rebuilt bytes,
// every message (the spaces printed at the end of the text included), the
// exit code and whether the output is created.
//
// Its rules have the names and the order of the program's
// (src/compress/parser.cpp, session.cpp): a change to a rule is one edit
// there and one here. What it models beyond the plain rules, as the program
// decides them:
//   - the text is a session of lines: at every line end the line after it
//     is told by its head (a listing line of the layout, a banner line of a
//     listing run, a blank line, or session text, which is passed over);
//     the listing read is the first after its banner line, or the one whose
//     banner line names the output, and it ends at the next banner line;
//   - a listing is complete when the bytes rebuilt reach the count listed
//     at a line end and session text follows; a banner line of 0 bytes is
//     complete at itself; the reads after it print no spaces;
//   - an empty text is the listing of an empty file; a text with no
//     listing line is refused and creates no output; a banner line with a
//     count and session text after it, and no listing line, lost its lines;
//   - only 0-9, a-f and A-F are digits;
//   - a repeat line's run is held until the next address read confirms
//     where it ends; one that nothing confirms expands by the count listed,
//     or by its shape, else is a finding;
//   - a character that a data step cannot use is consumed and ends the hex
//     field of its line; the column never wraps;
//   - addresses of 8 to 16 digits from 10000000 on are read whole, also
//     across the end of a chunk, which then ends after them;
//   - the addresses read must be where the bytes rebuilt put them, a
//     capture's banner line tells the count, the translation column shows
//     the bytes, and a checksum line for the listed file is the digest of
//     the bytes rebuilt; findings name their line.
// Reads never fail here; writes either all succeed or all fail with one
// error number, and the first failed write ends the work.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace step_rules {

constexpr long chunk = 9216;

struct Result {
    std::string bytes;     // the rebuilt file, up to the cap
    uint64_t size = 0;     // its full length
    uint64_t most_written = 0;  // the most the output held at any time, also of a listing read in
                                // place of another
    std::string messages;  // what the compressor prints
    int exit_code = 0;
    bool created = false;  // the output was created: the text holds a listing
};

enum class field { hex, line_start, skipping, session };
enum class phase { before, listing, after, seeking };
enum class kind { blank, addressed, repeat, bare, banner, other };

constexpr int64_t repeat_column = 9;
constexpr int64_t hex_column = 10;
constexpr int no_char = -1;
constexpr uint64_t wide = 0x10000000;
constexpr size_t tail_most = 512;

enum class next_step { go_on, end_chunk, end_text };

inline int plain_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// --- reading a session's lines ------------------------------------------------

struct Banner {
    bool listing_run = false;
    bool count_told = false;
    uint64_t count = 0;
    int cut_digits = 0;
    bool empty_then_text = false;
    bool prompt_after = false;
    bool whole_file = false;
    std::string name;  // the input's name as the line shows it
};

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// s ends with suffix, ignoring case: then s without it.
inline bool cut_suffix(std::string& s, const std::string& suffix)
{
    if (s.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); i++)
        if (lower(s[s.size() - suffix.size() + i]) != suffix[i])
            return false;
    s.resize(s.size() - suffix.size());
    return true;
}

// A number after "0x" that ends at the end of s, in either case.
inline bool cut_number(std::string& s, uint64_t& value)
{
    size_t digits = 0;
    while (digits < s.size() && digits < 16 && plain_digit(static_cast<unsigned char>(s[s.size() - 1 - digits])) >= 0)
        digits++;
    if (digits == 0)
        return false;
    std::string number = s.substr(s.size() - digits);
    s.resize(s.size() - digits);
    if (!cut_suffix(s, "0x"))
        return false;
    value = 0;
    for (char c : number)
        value = value * 16 + static_cast<uint64_t>(plain_digit(static_cast<unsigned char>(c)));
    return true;
}

inline bool listing_run_line(const std::string& line, Banner& b)
{
    static const std::string head = "MORVEL 1.0 ";
    if (line.size() <= head.size() || line.compare(0, head.size(), head) != 0)
        return false;
    uint64_t processing = 0, offset = 0, size = 0;
    std::string s = line;
    bool ignored = false;
    bool with_offset = cut_suffix(s, " ") && cut_number(s, processing) && cut_suffix(s, " processing ") &&
                       ((ignored = cut_suffix(s, " offset < 200 is ignored")) ||
                        (cut_number(s, offset) && cut_suffix(s, " offset ")));
    if (!with_offset) {
        s = line;
        ignored = false;
    }
    if (!cut_number(s, size) || !cut_suffix(s, " ") || s.size() <= head.size())
        return false;
    b.count = with_offset ? processing : size;
    b.count_told = with_offset || size != 0;
    b.whole_file = size != 0 && (!with_offset || ignored);
    b.name = s.substr(head.size());
    return true;
}

inline Banner read_banner(std::string line)
{
    Banner b;
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    b.listing_run = listing_run_line(line, b);
    if (b.listing_run)
        return b;
    for (size_t end = 1; end < line.size(); end++) {
        std::string prefix = line.substr(0, end);
        if (!cut_suffix(prefix, "0x0"))
            continue;
        // " processing 0x0 " with its space first, else the size.
        for (size_t e : {end + 1, end}) {
            if (e >= line.size() || (e == end + 1 && line[end] != ' '))
                continue;
            Banner run;
            if (listing_run_line(line.substr(0, e), run) && run.count == 0) {
                run.empty_then_text = true;
                run.whole_file = false;
                return run;
            }
        }
    }
    for (size_t end = line.size() - 1; end > 11; end--) {
        Banner run;
        if (!listing_run_line(line.substr(0, end), run))
            continue;
        if (run.count == 0 || line[end] == ' ')
            return Banner();
        run.prompt_after = run.count_told = true;
        int digits = 0;
        while (plain_digit(static_cast<unsigned char>(line[end - 1 - digits])) >= 0)
            digits++;
        run.cut_digits = digits > 1 ? digits - 1 : 0;
        return run;
    }
    return Banner();
}

inline bool lists_nothing(const Banner& b) { return b.empty_then_text || (b.listing_run && b.count == 0); }

// What the line from p of the text is, by its head.
inline kind kind_of(const std::string& t, size_t p)
{
    size_t n = t.size() - p;
    auto at = [&](size_t i) { return static_cast<unsigned char>(t[p + i]); };
    auto digits_from = [&](size_t i, size_t most) {
        size_t d = 0;
        while (i + d < n && d < most && plain_digit(at(i + d)) >= 0)
            d++;
        return d;
    };
    if (n >= 9 && t.compare(p, 9, "      *  ") == 0)
        return kind::repeat;
    if (n >= 9 && digits_from(0, 8) == 7 && at(7) == ' ' && at(8) == ' ')
        return kind::addressed;
    if (n >= 1 && at(0) == ' ') {
        size_t d = digits_from(1, 17);
        if (d >= 7 && d <= 16 && 3 + d <= n && at(1 + d) == ' ' && at(2 + d) == ' ') {
            uint64_t v = 0;
            for (size_t i = 0; i < d; i++)
                v = v << 4 | static_cast<uint64_t>(plain_digit(at(1 + i)));
            if (d == 7 || v >= wide)
                return kind::addressed;
        }
    }
    size_t d = digits_from(0, 129);
    if (d >= 2 && d <= 64 && d % 2 == 0) {
        if (d == n)
            return kind::bare;
        unsigned char c = at(d);
        if (c == '\r' || c == '\n' || (c == ' ' && (d == 8 || (d + 1 < n && at(d + 1) == ' '))))
            return kind::bare;
        // A full line of 32 bytes, a prompt glued to it that begins with no digit.
        if (d == 64 && c != ' ')
            return kind::bare;
    } else if (d > 64 && d <= 128 && d < n) {
        // A full line of 32 bytes, the next prompt glued to it.
        if (at(d) != ' ' && at(d) != '\r' && at(d) != '\n')
            return kind::bare;
    } else if (n >= 2 && at(0) == ' ' && at(1) == ' ' && digits_from(2, 9) == 9) {
        return kind::bare;
    }
    size_t end = t.find('\n', p);
    if (end == std::string::npos)
        end = t.size();
    if (t.find_first_not_of(" \r", p) >= end)
        return kind::blank;
    size_t words = t.find_first_not_of(" \t\r", p);
    if (words < end && end - words > 11 && t.compare(words, 11, "MORVEL 1.0 ") == 0) {
        Banner b = read_banner(t.substr(words, end - words));
        if (b.listing_run || b.empty_then_text || b.prompt_after)
            return kind::banner;
    }
    return kind::other;
}

struct Checksum {
    unsigned algorithms = 0;  // 1 md5, 2 sha1, 4 sha224, 8 sha256, 16 sha384, 32 sha512, 64 blake2b512
    std::string digest;       // its bytes
    std::string name;
};

inline bool read_checksum(std::string line, Checksum& c)
{
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Carriage returns and terminal control sequences before it (bash's
    // bracketed-paste mark) show as nothing.
    for (;;) {
        if (!line.empty() && line[0] == '\r') {
            line.erase(0, 1);
            continue;
        }
        if (line.size() < 2 || line[0] != '\x1b' || line[1] != '[')
            break;
        size_t j = 2;
        while (j < line.size() && line[j] >= 0x20 && line[j] <= 0x3f)
            j++;
        if (j == line.size() || line[j] < 0x40 || line[j] > 0x7e)
            break;
        line.erase(0, j + 1);
    }
    if (line.empty() || line[0] == '\\')
        return false;
    auto bytes_of = [](const std::string& digits) {
        std::string out;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            out += static_cast<char>(plain_digit(static_cast<unsigned char>(digits[i])) << 4 |
                                     plain_digit(static_cast<unsigned char>(digits[i + 1])));
        return out;
    };
    size_t d = 0;
    while (d < line.size() && d < 129 && plain_digit(static_cast<unsigned char>(line[d])) >= 0)
        d++;
    unsigned algorithms = d == 32 ? 1 : d == 40 ? 2 : d == 56 ? 4 : d == 64 ? 8 : d == 96 ? 16 : d == 128 ? 96 : 0;
    if (algorithms != 0 && d + 2 < line.size() && line[d] == ' ' && (line[d + 1] == ' ' || line[d + 1] == '*')) {
        c.algorithms = algorithms;
        c.digest = bytes_of(line.substr(0, d));
        c.name = line.substr(d + 2);
        return true;
    }
    static const struct {
        const char* word;
        unsigned algorithm;
        size_t digits;
    } tags[] = {{"MD5", 1, 32},     {"SHA1", 2, 40},     {"SHA224", 4, 56},     {"SHA256", 8, 64},
                {"SHA384", 16, 96}, {"SHA512", 32, 128}, {"BLAKE2b", 64, 128}};
    for (const auto& tag : tags) {
        std::string open = std::string(tag.word) + " (";
        if (line.compare(0, open.size(), open) != 0)
            continue;
        if (line.size() < open.size() + 1 + 4 + tag.digits)
            return false;
        size_t at = line.size() - tag.digits;
        for (size_t i = at; i < line.size(); i++)
            if (plain_digit(static_cast<unsigned char>(line[i])) < 0)
                return false;
        if (line.compare(at - 4, 4, ") = ") != 0)
            return false;
        c.algorithms = tag.algorithm;
        c.digest = bytes_of(line.substr(at));
        c.name = line.substr(open.size(), at - 4 - open.size());
        return true;
    }
    return false;
}

// The line is a bare data line whose column, after the two spaces that
// follow its digits, shows the bytes they make, as far as it goes (up to a
// tab; letters in either case).
inline bool shows_its_bytes(std::string line)
{
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    size_t d = 0;
    while (d < line.size() && d <= 64 && plain_digit(static_cast<unsigned char>(line[d])) >= 0)
        d++;
    if (d == 0 || d > 64 || d % 2 != 0 || d + 2 > line.size() || line[d] != ' ' || line[d + 1] != ' ')
        return false;
    std::string column = line.substr(d + 2);
    for (size_t i = 0; i < d / 2 && i < column.size(); i++) {
        int b = plain_digit(static_cast<unsigned char>(line[2 * i])) << 4 |
                plain_digit(static_cast<unsigned char>(line[2 * i + 1]));
        char x = b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '~';
        if (column[i] == '\t')
            return true;
        if (lower(column[i]) != lower(x))
            return false;
    }
    return true;
}

// The last path component of a name, or "" when it is too long to be a file's.
inline std::string last_component(const std::string& name)
{
    size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    return last.size() < 256 ? last : std::string();
}

inline std::string digest_of(unsigned algorithm, const std::string& bytes)
{
    const EVP_MD* md = algorithm == 1    ? EVP_md5()
                       : algorithm == 2  ? EVP_sha1()
                       : algorithm == 4  ? EVP_sha224()
                       : algorithm == 8  ? EVP_sha256()
                       : algorithm == 16 ? EVP_sha384()
                       : algorithm == 32 ? EVP_sha512()
                                         : EVP_blake2b512();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), length);
}

// --- the machine ----------------------------------------------------------------

class Machine {
public:
    Machine(std::string text, int write_errno, uint64_t cap, std::string output_name, uint64_t first_line)
        : t(std::move(text)), len(t.size()), write_errno(write_errno), cap(cap),
          output(last_component(output_name)), line(first_line)
    {
    }

    Result run()
    {
        compress_listing();
        return r;
    }

private:
    std::string t;
    size_t len;
    int write_errno;  // 0: every write succeeds
    uint64_t cap;
    std::string output;  // the output's last path component
    Result r;

    // The text.
    size_t pos = 0;    // the cursor, as a position in the whole text
    size_t avail = 0;  // characters read so far: the chunk ends here
    long last_read = 0;

    // The line.
    bool bare = false;
    field line_field = field::session;
    int64_t column = 0;
    unsigned byte_value = 0;
    uint64_t line;
    int group_digits = 0;
    uint64_t group_value = 0;

    // The rebuilt bytes.
    uint64_t rebuilt = 0;   // bytes rebuilt, a held run's and those after it included
    size_t block_fill = 0;  // bytes waiting in the block
    bool failed = false;    // a write has failed

    // A held run.
    uint64_t held = 0;
    unsigned char held_byte = 0;
    uint64_t held_from = 0;
    uint64_t held_line = 0;
    bool held_in_shape = false;
    bool unrun = false;  // a repeat line that made no run waits for confirmation
    uint64_t unrun_from = 0;
    uint64_t unrun_line = 0;
    unsigned char last_byte = 0;  // the byte put out last
    std::string tail;  // bytes rebuilt after it

    // The checks.
    bool start_known = false;
    uint64_t start = 0;
    bool found_something = false;
    bool count_expected = false;
    uint64_t count_listed = 0;
    int count_cut_digits = 0;
    uint64_t line_began = 0;
    bool translation_seen = false;
    bool block_address_due = false;
    uint64_t block_address = 0;
    uint64_t block_address_line = 0;
    std::string line_bytes;  // the first 64 bytes rebuilt on the line

    // The session.
    phase stage = phase::before;
    bool layout_known = false;
    bool complete = false;
    bool listing_read = false;
    bool session_after = false;
    uint64_t first_line = 0;
    struct Listed {
        bool present = false;
        Banner banner;
        std::string name;  // last component
        bool names_output = false;
        Checksum before;
    };
    Listed pending, listed;
    Checksum after;
    std::vector<Checksum> kept;  // checksum lines since the last banner line, the last eight
    size_t said = 0;             // messages when the listing began
    int exit_before = 0;

    long chars_left() const { return static_cast<long>(avail - pos); }
    int at(size_t i) const { return i < len ? static_cast<unsigned char>(t[i]) : no_char; }

    long read(long n)
    {
        long got = std::min<long>(n, static_cast<long>(len - avail));
        avail += got;
        return got;
    }

    void say(const std::string& s) { r.messages += s; }

    // --- the checks -----------------------------------------------------------

    void report_finding(const char* message)
    {
        r.messages += message;
        found_something = true;
        r.exit_code = 1;
    }

    static unsigned long long w(uint64_t v) { return static_cast<unsigned long long>(v); }

    uint64_t start_from(uint64_t address) const
    {
        if (!bare)
            return address - rebuilt;
        return address < rebuilt ? 0 : (address - rebuilt) & ~uint64_t{0x1ff};
    }

    bool check_address(uint64_t address, uint64_t at_line)
    {
        if (found_something)
            return false;
        if (!start_known) {
            start_known = true;
            start = start_from(address);
        }
        uint64_t due = start + rebuilt;
        if (address == due)
            return false;
        char buf[160];
        if (address > due)
            snprintf(buf, sizeof buf, " address 0x%llx where 0x%llx was due: 0x%llx bytes lost before line %llu\n",
                     w(address), w(due), w(address - due), w(at_line));
        else
            snprintf(buf, sizeof buf, " address 0x%llx where 0x%llx was due: 0x%llx bytes too many before line %llu\n",
                     w(address), w(due), w(due - address), w(at_line));
        report_finding(buf);
        return true;
    }

    uint64_t count_against(uint64_t total) const
    {
        uint64_t count = count_listed;
        for (int cut = 0; cut < count_cut_digits && count > total; cut++)
            count >>= 4;
        return count;
    }

    void check_count()
    {
        uint64_t listed_count = count_against(rebuilt);
        if (found_something || !count_expected || rebuilt == listed_count)
            return;
        uint64_t above = 0;
        for (int cut = 0; cut <= count_cut_digits; cut++)
            if ((count_listed >> (4 * cut)) > rebuilt)
                above = count_listed >> (4 * cut);
        if (listed_count < rebuilt && above > rebuilt &&
            static_cast<double>(above) / static_cast<double>(rebuilt) <
                static_cast<double>(rebuilt) / static_cast<double>(listed_count))
            listed_count = above;
        char buf[160];
        if (rebuilt < listed_count)
            snprintf(buf, sizeof buf, " rebuilt 0x%llx bytes, listed 0x%llx: 0x%llx bytes lost\n", w(rebuilt),
                     w(listed_count), w(listed_count - rebuilt));
        else
            snprintf(buf, sizeof buf, " rebuilt 0x%llx bytes, listed 0x%llx: 0x%llx bytes too many\n", w(rebuilt),
                     w(listed_count), w(rebuilt - listed_count));
        report_finding(buf);
    }

    void tell_repeat_line(uint64_t from, uint64_t at_line)
    {
        if (found_something)
            return;
        char buf[120];
        snprintf(buf, sizeof buf, " repeat line at 0x%llx not as listed on line %llu\n",
                 w((start_known ? start : 0) + from), w(at_line));
        report_finding(buf);
    }

    // --- the rebuilt bytes ----------------------------------------------------

    void write_failed()
    {
        r.messages += "write errno " + std::to_string(write_errno) + " ";
        r.exit_code = 1;
        failed = true;
    }

    void add_size(uint64_t n)
    {
        r.size = r.size > UINT64_MAX - n ? UINT64_MAX : r.size + n;
        r.most_written = std::max(r.most_written, r.size);
    }

    void keep(unsigned char b, uint64_t n)
    {
        uint64_t room = r.bytes.size() < cap ? cap - r.bytes.size() : 0;
        if (write_errno == 0)
            r.bytes.append(static_cast<size_t>(std::min(n, room)), static_cast<char>(b));
    }

    // Appends n copies of b to the output, writing each block that fills;
    // false when a write failed.
    bool put(unsigned char b, uint64_t n)
    {
        if (n > 0)
            last_byte = b;
        if (write_errno == 0) {
            keep(b, n);
            uint64_t total = block_fill + n;
            add_size(total / chunk * chunk);
            block_fill = static_cast<size_t>(total % chunk);
            return true;
        }
        while (n > 0) {
            uint64_t k = std::min<uint64_t>(n, chunk - block_fill);
            block_fill += static_cast<size_t>(k);
            n -= k;
            if (block_fill == static_cast<size_t>(chunk)) {
                write_failed();
                return false;
            }
        }
        return true;
    }

    bool put_bytes(const std::string& bytes)
    {
        for (char c : bytes)
            if (!put(static_cast<unsigned char>(c), 1))
                return false;
        return true;
    }

    // A data byte: on its way out, or after a held run.
    void emit(unsigned char b)
    {
        if (rebuilt - line_began < 64)
            line_bytes += static_cast<char>(b);
        rebuilt++;
        if (held > 0)
            tail += static_cast<char>(b);
        else
            put(b, 1);
    }

    // --- held runs --------------------------------------------------------------

    next_step confirm_held()
    {
        uint64_t length = held;
        held = 0;
        std::string after_it;
        after_it.swap(tail);
        if (!put(held_byte, length) || !put_bytes(after_it))
            return next_step::end_text;
        return next_step::go_on;
    }

    next_step drop_held()
    {
        if (line_began > held_from)
            line_began -= std::min(held, line_began - held_from);
        rebuilt -= held;
        held = 0;
        std::string after_it;
        after_it.swap(tail);
        return put_bytes(after_it) ? next_step::go_on : next_step::end_text;
    }

    // At the listing's end the count confirms a held run only where the
    // bytes rebuilt reach it; a repeat line that made no run is told where
    // no count is listed.
    next_step resolve_unconfirmed(bool at_end = false)
    {
        next_step next = next_step::go_on;
        if (held > 0) {
            bool by_count = count_expected && (!at_end || rebuilt <= count_listed);
            if (by_count || (!count_expected && held_in_shape)) {
                next = confirm_held();
            } else {
                uint64_t from = held_from;
                next = drop_held();
                if (!count_expected && !failed)
                    tell_repeat_line(from, held_line);
            }
        }
        if (unrun) {
            unrun = false;
            if (!count_expected && !failed)
                tell_repeat_line(unrun_from, unrun_line);
        }
        return next;
    }

    // An address that tells the listing's start confirms no run.
    next_step resolve_by_address(uint64_t address, bool start_was_known)
    {
        if (!start_was_known)
            return resolve_unconfirmed();
        unrun = false;
        if (held == 0)
            return next_step::go_on;
        return address == start + rebuilt ? confirm_held() : drop_held();
    }

    void note_unrun()
    {
        unrun = true;
        unrun_from = rebuilt;
        unrun_line = line;
    }

    next_step hold_run(uint64_t length, unsigned char b, bool in_shape)
    {
        if (resolve_unconfirmed() == next_step::end_text)
            return next_step::end_text;
        held_byte = b;
        held_from = rebuilt;
        held_line = line;
        held_in_shape = in_shape;
        held = length;
        rebuilt += length;
        return next_step::go_on;
    }

    bool note_address(uint64_t address)
    {
        bool start_was_known = start_known;
        bool wrong = !failed && check_address(address, line);
        if (held > 0 || unrun)
            resolve_by_address(address, start_was_known);
        if (found_something && start_known)
            start = address - rebuilt;
        return wrong;
    }

    // --- addresses ------------------------------------------------------------------

    // The digits at p, 16 at most (0 for more): their count and value.
    int address_digits(size_t p, uint64_t& value) const
    {
        uint64_t v = 0;
        int digits = 0;
        for (int d; p + digits < len && (d = plain_digit(at(p + digits))) >= 0; digits++) {
            if (digits == 16)
                return 0;
            v = v * 16 + static_cast<uint64_t>(d);
        }
        value = v;
        return digits;
    }

    int wide_digits(size_t p, uint64_t& value) const
    {
        int digits = address_digits(p, value);
        return digits >= 8 && value >= wide ? digits : 0;
    }

    bool scan_address(size_t p, int64_t& value) const
    {
        while (p < avail && (t[p] == ' ' || t[p] == '\t' || t[p] == '\v' || t[p] == '\f'))
            p++;
        int width = 7;
        bool negative = false;
        if (p < avail && (t[p] == '+' || t[p] == '-')) {
            negative = t[p] == '-';
            p++;
            width--;
        }
        int64_t v = 0;
        int digits = 0;
        for (int d; digits < width && p < avail && (d = plain_digit(at(p))) >= 0; p++, digits++)
            v = v * 16 + d;
        value = negative ? -v : v;
        return digits > 0;
    }

    bool seven_digits(size_t p, uint64_t& value) const
    {
        uint64_t v = 0;
        for (size_t i = p; i < p + 7; i++) {
            if (i >= len || plain_digit(at(i)) < 0)
                return false;
            v = v * 16 + static_cast<uint64_t>(plain_digit(at(i)));
        }
        value = v;
        return true;
    }

    // Seven characters as "%7lx" prints them: digits, or spaces and then digits.
    bool padded_seven_digits(size_t p, uint64_t& value) const
    {
        size_t q = p;
        while (q < p + 6 && q < len && t[q] == ' ')
            q++;
        uint64_t v = 0;
        for (size_t i = q; i < p + 7; i++) {
            if (i >= len || plain_digit(at(i)) < 0)
                return false;
            v = v * 16 + static_cast<uint64_t>(plain_digit(at(i)));
        }
        value = v;
        return true;
    }

    bool read_block_address(size_t p, bool trailer)
    {
        uint64_t v;
        int digits = address_digits(p, v);
        if (digits < 9)
            return false;
        p += digits;
        if (p < len && t[p] == '\r')
            p++;
        if ((p < len && t[p] != '\n') || (trailer && p + 1 == len))
            return false;
        if (p < len) {
            note_address(v);
        } else {
            block_address_due = true;
            block_address = v;
            block_address_line = line;
        }
        return true;
    }

    // --- the column -------------------------------------------------------------

    void check_column()
    {
        uint64_t n = rebuilt - line_began;
        if (n == 0 || failed || found_something)
            return;
        size_t end = std::min(t.find('\n', pos), len);
        if (end > pos && t[end - 1] == '\r')
            end--;
        size_t shown = end - pos;
        if (bare && !translation_seen && shown > 1 && t[pos] == ' ' && plain_digit(at(pos + 1)) >= 0)
            return;
        for (size_t i = 0; i < std::min<uint64_t>(n, 64) && i < shown && t[pos + i] != '\t'; i++) {
            auto b = static_cast<unsigned char>(line_bytes[i]);
            char x = b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '~';
            if (lower(t[pos + i]) != lower(x)) {
                auto c = static_cast<unsigned char>(t[pos + i]);
                char buf[120];
                uint64_t address = (start_known ? start : 0) + line_began + i;
                if (c >= 0x20 && c <= 0x7e)
                    snprintf(buf, sizeof buf, " byte 0x%llx shown as 0x%02x '%c' on line %llu\n", w(address), c, c,
                             w(line));
                else
                    snprintf(buf, sizeof buf, " byte 0x%llx shown as 0x%02x on line %llu\n", w(address), c, w(line));
                report_finding(buf);
                return;
            }
        }
    }

    bool untranslated_trailer()
    {
        return rebuilt - line_began <= 32 && !translation_seen && pos < len && t[pos] == ' ' &&
               read_block_address(pos + 1, true);
    }

    void translated_trailer()
    {
        uint64_t n = rebuilt - line_began;
        if (n > 32)
            return;
        size_t chars = static_cast<size_t>(n);
        if (pos + chars + 4 < len + 1 && t.find('\n', pos) >= pos + chars && t.compare(pos + chars, 4, "    ") == 0 &&
            read_block_address(pos + chars + 4, true))
            return;
        if (pos < len && t[pos] != ' ' && t[pos] != '\r' && t[pos] != '\n')
            translation_seen = true;
    }

    // --- the repeat line ----------------------------------------------------------

    struct two_words {
        uint64_t high = 0, low = 0;
    };
    static two_words widened(int64_t v) { return {v < 0 ? UINT64_MAX : 0, static_cast<uint64_t>(v)}; }
    static two_words widened(uint64_t v) { return {0, v}; }
    static two_words minus(two_words a, two_words b)
    {
        return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
    }

    static bool line_end_char(char c) { return c == '\n' || c == '\r'; }

    bool in_writers_shape(size_t c) const
    {
        if (c + 19 > len || plain_digit(at(c)) < 0 || plain_digit(at(c + 1)) < 0 || t[c + 2] != ' ' || t[c + 3] != ' ')
            return false;
        size_t p = c + 4;
        uint64_t grown;
        int start_digits = wide_digits(p, grown);
        size_t length = start_digits > 0 ? static_cast<size_t>(start_digits) : 7;
        for (size_t i = 0; i < length; i++)
            if (plain_digit(at(p + i)) < 0)
                return false;
        p += length;
        if (p + 8 > len || t[p] != '-')
            return false;
        for (size_t i = 1; i <= 7; i++)
            if (plain_digit(at(p + i)) < 0)
                return false;
        // What follows the end address: no digits, or a prompt glued to it
        // that digits begin.
        int end_digits = wide_digits(p + 1, grown);
        p += 1 + (end_digits > 0 ? static_cast<size_t>(end_digits) : 7);
        size_t more = 0;
        while (more <= 16 && p + more < len && plain_digit(at(p + more)) >= 0)
            more++;
        return more == 0 || (more <= 16 && p + more < len && t[p + more] != ' ' && !line_end_char(t[p + more]));
    }

    // The first line end or carriage return from p within n characters, or n.
    size_t cut_within(size_t p, size_t n) const
    {
        size_t i = 0;
        while (i < n && p + i < len && !line_end_char(t[p + i]))
            i++;
        return i;
    }

    next_step end_repeat_line_at(size_t at_)
    {
        note_unrun();
        pos = at_;
        avail = std::max(avail, pos);
        line_field = field::skipping;
        return next_step::go_on;
    }

    // A start address that stands whole before cut, where the fields are
    // left short, is checked.
    void check_whole_start(size_t cut)
    {
        size_t c = pos, n = static_cast<size_t>(chars_left());
        size_t fill_len = 0;
        while (fill_len < 2 && fill_len < cut && plain_digit(at(c + fill_len)) >= 0)
            fill_len++;
        size_t start_at = fill_len + 2;
        uint64_t address;
        int digits = start_at < n ? wide_digits(c + start_at, address) : 0;
        if (digits > 0 && start_at + digits < n && cut >= start_at + digits)
            note_address(address);
        else if (digits == 0 && cut >= start_at + 7 && n >= start_at + 7 &&
                 (fill_len == 2 ? padded_seven_digits(c + start_at, address) : seven_digits(c + start_at, address)))
            note_address(address);
    }

    next_step read_repeat_line()
    {
        if (chars_left() < 19) {
            long got = read(chunk - chars_left());
            last_read = got;
            if (got == 0 && bare)
                say(" ");
            if (chars_left() < 19) {
                size_t cut = cut_within(pos, static_cast<size_t>(chars_left()));
                check_whole_start(cut);
                if (failed)
                    return next_step::end_text;
                if (cut < static_cast<size_t>(chars_left()))
                    return end_repeat_line_at(pos + cut);
                note_unrun();
                return got == 0 ? next_step::end_chunk : next_step::end_text;
            }
        }
        size_t c = pos;
        bool in_shape = in_writers_shape(c);
        size_t fill_len = 0;
        int d = plain_digit(at(c));
        if (d >= 0) {
            fill_len = 1;
            byte_value = static_cast<unsigned>(d);
        }
        d = plain_digit(at(c + fill_len));
        if (d >= 0) {
            fill_len++;
            byte_value = (byte_value * 16 + static_cast<unsigned>(d)) & 0xff;
        }
        size_t start_at = fill_len + 2;
        uint64_t grown_start = 0, grown_end = 0;
        int start_digits = wide_digits(c + start_at, grown_start);
        if (start_digits > 0 && c + start_at + start_digits >= len)
            start_digits = 0;
        size_t end_at = start_digits > 0 ? start_at + start_digits + 1 : start_at + 8;
        int end_digits = c + end_at < len ? wide_digits(c + end_at, grown_end) : 0;
        if (end_digits > 0 && c + end_at + end_digits < len && t[c + end_at + end_digits] != ' ' &&
            !line_end_char(t[c + end_at + end_digits]))
            end_digits = 0;
        size_t fields_end = end_digits > 0 ? end_at + end_digits : end_at + 7;
        size_t seen = len - c;
        size_t cut = cut_within(c, std::min(fields_end, seen));

        uint64_t first;
        bool start_read = false, shown_wrong = false;
        if (start_digits > 0 && cut >= start_at + start_digits) {
            start_read = true;
            shown_wrong = note_address(grown_start);
        } else if (start_digits == 0 && cut >= start_at + 7 &&
                   static_cast<long>(avail) - static_cast<long>(c + start_at) >= 7 &&
                   (fill_len == 2 ? padded_seven_digits(c + start_at, first) : seven_digits(c + start_at, first))) {
            start_read = true;
            shown_wrong = note_address(first);
        }
        if (failed)
            return next_step::end_text;
        if (cut < fields_end && cut < seen)
            return end_repeat_line_at(c + cut);
        if (!start_read && resolve_unconfirmed() == next_step::end_text)
            return next_step::end_text;

        two_words run_start{}, run_end{};
        bool found = true;
        int64_t narrow;
        pos = c + start_at;
        if (start_digits > 0) {
            run_start = widened(grown_start);
            pos += start_digits + 1;
            avail = std::max(avail, pos);
        } else {
            found = scan_address(pos, narrow);
            run_start = widened(narrow);
            pos += std::min<long>(8, chars_left());
        }
        if (end_digits > 0) {
            run_end = widened(grown_end);
            pos += end_digits;
            avail = std::max(avail, pos);
        } else {
            found = scan_address(pos, narrow) && found;
            run_end = widened(narrow);
            pos += std::min<long>(7, chars_left());
        }
        two_words span = found && !shown_wrong ? minus(run_end, run_start) : two_words{};
        constexpr uint64_t most = UINT64_MAX - chunk;
        uint64_t fill = (span.high >> 63) != 0 ? 0 : span.high != 0 || span.low > most ? most : span.low;
        line_field = field::skipping;
        if (fill == 0) {
            if (!shown_wrong)
                note_unrun();
            return next_step::go_on;
        }
        if (count_expected && (rebuilt > count_listed || fill > count_listed - rebuilt))
            return next_step::go_on;
        // A fill byte that lost a digit is the byte before the line, where
        // the digit left is one of its own.
        unsigned char b = static_cast<unsigned char>(byte_value);
        if (fill_len == 1) {
            b = rebuilt == 0 ? 0 : last_byte;
            if (static_cast<unsigned>(b >> 4) != byte_value && (b & 15u) != byte_value) {
                if (!failed)
                    tell_repeat_line(rebuilt, line);
                return next_step::go_on;
            }
        }
        return hold_run(fill, b, in_shape);
    }

    // --- the rules -----------------------------------------------------------------

    void begin_line()
    {
        line_began = rebuilt;
        line_bytes.clear();
    }

    next_step read_line_start(size_t before, size_t space = 1)
    {
        pos += before + space;
        line += before;
        line_field = field::line_start;
        column = 1;
        group_digits = 0;
        group_value = 0;
        begin_line();
        if (bare) {
            if (pos < len && t[pos] == ' ')
                read_block_address(pos + 1, false);
            begin_line();
            return next_step::go_on;
        }
        uint64_t address;
        bool seven = pos + 9 <= len && t[pos + 7] == ' ' && t[pos + 8] == ' ' && seven_digits(pos, address);
        if (seven) {
            note_address(address);
            begin_line();
        }
        if (seven && chars_left() >= 10) {
            pos += 9;
            column = hex_column;
            line_field = field::hex;
            return next_step::go_on;
        }
        int digits = wide_digits(pos, address);
        if (digits > 0 && pos + digits + 2 <= len && t[pos + digits] == ' ' && t[pos + digits + 1] == ' ') {
            note_address(address);
            begin_line();
            pos += digits + 2;
            avail = std::max(avail, pos);
            column = hex_column;
            line_field = field::hex;
        }
        return next_step::go_on;
    }

    next_step read_bare_line_start(size_t before)
    {
        pos += before;
        line += before;
        line_field = field::hex;
        column = 0;
        group_digits = 0;
        group_value = 0;
        begin_line();
        return next_step::go_on;
    }

    next_step pass_line(size_t before)
    {
        pos += before;
        line += before;
        line_field = field::session;
        return next_step::go_on;
    }

    bool read_joined_address()
    {
        if (bare || translation_seen)
            return false;
        if (group_digits != 7 && !(group_digits >= 8 && group_digits <= 16 && group_value >= wide))
            return false;
        note_address(group_value);
        begin_line();
        line_field = field::hex;
        column = hex_column;
        group_digits = 0;
        group_value = 0;
        return true;
    }

    bool joined_block_address(size_t p, uint64_t& v) const
    {
        int digits = address_digits(p, v);
        if (digits < 9 || v % 0x200 != 0)
            return false;
        size_t after = p + static_cast<size_t>(digits);
        if (after < len && t[after] == '\r')
            after++;
        return after == len || t[after] == '\n';
    }

    bool read_joined_line()
    {
        if (translation_seen)
            return false;
        if (pos + 7 <= len && t.compare(pos, 7, "    *  ") == 0)
            return true;
        uint64_t v;
        if (!bare || !joined_block_address(pos, v))
            return false;
        read_block_address(pos, false);
        return true;
    }

    next_step read_pair()
    {
        pos += 2;
        column += 2;
        if (column == repeat_column && (bare || line_field != field::hex))
            return read_repeat_line();
        if (line_field != field::hex) {
            if (!bare && column == hex_column)
                line_field = field::hex;
            return next_step::go_on;
        }
        line_field = field::skipping;
        if (read_joined_address())
            return next_step::go_on;
        if (!bare) {
            if (!read_joined_line())
                check_column();
            if (pos < len && !line_end_char(t[pos]))
                translation_seen = true;
        } else if (!untranslated_trailer() && !read_joined_line()) {
            check_column();
            translated_trailer();
        }
        return next_step::go_on;
    }

    void count_digit(int d)
    {
        group_digits++;
        group_value = group_value << 4 | static_cast<unsigned>(d);
    }

    // The byte reached the count listed at the end of a full line, and digits
    // glued to it run into a character of no listing: the next prompt.
    bool glued_prompt_follows() const
    {
        uint64_t on_line = rebuilt - line_began;
        if (!count_expected || rebuilt != count_against(rebuilt) || pos >= avail || plain_digit(at(pos)) < 0 ||
            (on_line != 16 && on_line != 24 && on_line != 32))
            return false;
        size_t d = pos;
        while (d < len && d - pos <= 64 && plain_digit(at(d)) >= 0)
            d++;
        return d < len && d - pos <= 64 && t[d] != ' ' && t[d] != '\r' && t[d] != '\n';
    }

    next_step read_data()
    {
        column += 2;
        bool used = false;
        int d = plain_digit(at(pos));
        if (d >= 0) {
            pos++;
            byte_value = static_cast<unsigned>(d);
            count_digit(d);
            used = true;
        }
        if (chars_left() > 0) {
            d = plain_digit(at(pos));
            if (d >= 0) {
                pos++;
                byte_value = (byte_value * 16 + static_cast<unsigned>(d)) & 0xff;
                count_digit(d);
                emit(static_cast<unsigned char>(byte_value));
                used = true;
                if (glued_prompt_follows())
                    line_field = field::skipping;
            } else if (t[pos] == '\r') {
                pos++;
                if (!bare)
                    line_field = field::skipping;
                used = true;
            }
        }
        if (!used) {
            pos++;
            line_field = field::skipping;
        }
        return next_step::go_on;
    }

    next_step take_step()
    {
        int c0 = at(pos);
        if (c0 == '\n')
            return read_line_head(1);
        if (line_field == field::session) {
            pos++;
            return next_step::go_on;
        }
        int c1 = chars_left() > 1 ? at(pos + 1) : no_char;
        if (c0 == ' ' && (c1 == ' ' || c1 == '*'))
            return read_pair();
        if (c0 == ' ' && line_field != field::skipping) {
            pos++;
            column++;
            group_digits = 0;
        group_value = 0;
            return next_step::go_on;
        }
        if (line_field != field::hex) {
            pos++;
            column++;
            return next_step::go_on;
        }
        return read_data();
    }

    // --- the session's lines ---------------------------------------------------------

    std::string line_at(size_t p) const
    {
        size_t e = t.find('\n', p);
        return t.substr(p, (e == std::string::npos ? len : e) - p);
    }

    bool checksum_at(size_t p, kind k, Checksum& c) const { return k != kind::banner && read_checksum(line_at(p), c); }

    bool names_listed(const Checksum& c) const
    {
        std::string name = last_component(c.name);
        return listed.present && !name.empty() && name == listed.name;
    }

    void note_checksum(const Checksum& c, bool after_listing)
    {
        if (kept.size() == 64)
            kept.erase(kept.begin());
        kept.push_back(c);
        if (after_listing && listed.banner.whole_file && listed.before.algorithms == 0 && after.algorithms == 0 &&
            names_listed(c))
            after = c;
    }

    void note_banner(size_t p)
    {
        size_t words = t.find_first_not_of(" \t\r", p);
        pending = Listed();
        pending.present = true;
        pending.banner = read_banner(line_at(words));
        pending.name = last_component(pending.banner.name);
        pending.names_output = !pending.name.empty() && pending.name == output;
        if (pending.banner.whole_file) {
            for (size_t i = kept.size(); i-- > 0;) {
                std::string name = last_component(kept[i].name);
                if (!name.empty() && name == pending.name) {
                    pending.before = kept[i];
                    break;
                }
            }
        }
        kept.clear();
    }

    bool bare_after_repeat(size_t p) const
    {
        for (;;) {
            size_t e = t.find('\n', p);
            if (e == std::string::npos)
                return false;
            p = e + 1;
            kind k = kind_of(t, p);
            if (k == kind::addressed || k == kind::banner)
                return false;
            if (k == kind::bare)
                return true;
        }
    }

    void start_listing_state()
    {
        rebuilt = 0;
        block_fill = 0;
        held = 0;
        unrun = false;
        tail.clear();
        r.bytes.clear();
        r.size = 0;
        line_began = 0;
        line_bytes.clear();
        translation_seen = false;
        block_address_due = false;
        complete = false;
        listing_read = false;
        session_after = false;
        layout_known = false;
        stage = phase::listing;
        listed = pending;
        pending = Listed();
        after = Checksum();
        start_known = false;
        start = 0;
        found_something = false;
        count_expected = listed.present && listed.banner.count_told;
        count_listed = count_expected ? listed.banner.count : 0;
        count_cut_digits = count_expected ? listed.banner.cut_digits : 0;
        complete = listed.present && lists_nothing(listed.banner);
    }

    void begin_listing()
    {
        r.created = true;
        said = r.messages.size();
        exit_before = r.exit_code;
        start_listing_state();
    }

    // The program writes the output anew only where it is a regular file:
    // where writes fail it is /dev/full, a device.
    bool restart_listing()
    {
        if (failed || write_errno != 0)
            return false;
        r.messages.resize(said);
        r.exit_code = exit_before;
        start_listing_state();
        return true;
    }

    next_step read_listing_line(kind k, size_t before)
    {
        if (!layout_known) {
            bare = k == kind::bare || (k == kind::repeat && bare_after_repeat(pos + before));
            layout_known = true;
        }
        if (!listing_read)
            first_line = line + (before > 0 ? 1 : 0);
        listing_read = true;
        session_after = false;
        if (k == kind::bare && plain_digit(at(pos + before)) >= 0)
            return read_bare_line_start(before);
        return read_line_start(before, at(pos + before) == ' ' ? 1 : 0);
    }

    bool wants_other_listing() const { return !(listed.present && listed.names_output) && !failed; }

    // A run held at the listing's end stays held up to the text's end.
    next_step end_at_banner(size_t before)
    {
        if (!wants_other_listing())
            return next_step::end_text;
        stage = phase::seeking;
        return read_line_head(before);
    }

    next_step read_line_head(size_t before)
    {
        size_t p = pos + before;
        kind k = kind_of(t, p);
        Checksum c;
        switch (stage) {
        case phase::before:
            if (checksum_at(p, k, c)) {
                note_checksum(c, false);
                if (k == kind::bare && !shows_its_bytes(line_at(p)))
                    k = kind::other;
            }
            if (k == kind::banner) {
                note_banner(p);
                session_after = false;
                if (lists_nothing(pending.banner))
                    begin_listing();
                return pass_line(before);
            }
            if (k == kind::addressed || k == kind::repeat || k == kind::bare) {
                begin_listing();
                return read_listing_line(k, before);
            }
            if (k == kind::other)
                session_after = true;
            return pass_line(before);
        case phase::listing: {
            if (!complete && count_expected && listing_read && rebuilt == count_against(rebuilt))
                complete = true;
            bool listing_line = k == kind::addressed || k == kind::repeat || k == kind::bare;
            if (checksum_at(p, k, c) &&
                (!listing_line || names_listed(c) || (complete && k == kind::bare && !shows_its_bytes(line_at(p))))) {
                note_checksum(c, true);
                k = kind::other;
                listing_line = false;
            }
            if (k == kind::banner)
                return end_at_banner(before);
            if (listing_line && (!layout_known || k == kind::repeat || k == (bare ? kind::bare : kind::addressed))) {
                complete = false;
                return read_listing_line(k, before);
            }
            if (k == kind::blank)
                return pass_line(before);
            if (complete) {
                if (resolve_unconfirmed(true) == next_step::end_text)
                    return next_step::end_text;
                stage = phase::after;
                return pass_line(before);
            }
            if (listing_read)
                session_after = true;
            return pass_line(before);
        }
        case phase::after:
            if (k == kind::banner)
                return end_at_banner(before);
            if (checksum_at(p, k, c))
                note_checksum(c, true);
            return pass_line(before);
        case phase::seeking:
            if (checksum_at(p, k, c)) {
                note_checksum(c, false);
                if (k == kind::bare && !shows_its_bytes(line_at(p)))
                    k = kind::other;
            }
            if (k == kind::banner) {
                note_banner(p);
                if (!lists_nothing(pending.banner) || !(pending.names_output || !listed.present))
                    return pass_line(before);
                if (!restart_listing())
                    return next_step::end_text;
                return pass_line(before);
            }
            if (!(k == kind::addressed || k == kind::repeat || k == kind::bare) || !pending.present)
                return pass_line(before);
            if (!pending.names_output && listed.present) {
                pending.present = false;
                return pass_line(before);
            }
            if (!restart_listing())
                return next_step::end_text;
            return read_listing_line(k, before);
        }
        return next_step::go_on;
    }

    // --- the work -----------------------------------------------------------------

    bool read_fresh_chunk()
    {
        if (last_read <= 0)
            return false;
        pos = avail;
        last_read = read(chunk);
        return last_read > 0;
    }

    void refuse(bool with_help)
    {
        r.messages += " inputfile not in packable format\n";
        if (with_help) {
            r.messages += "If translation follows data, 2 spaces after data\n";
            r.messages += "Address must precede data if address field is present;\n";
            r.messages += "Address is only used for repetition of bytes in compressed file\n";
            r.messages += "\tA space must precede address, 2 spaces after address\n";
        }
        r.exit_code = 1;
    }

    bool wants_help() const
    {
        size_t c = t[0] == '\r' ? 1 : 0;
        size_t n = avail - c;
        bool two = (n > 1 && t[c] == ' ' && t[c + 1] == ' ') || (n > 2 && t[c] == '\n' && t[c + 1] == ' ' && t[c + 2] == ' ');
        return two && (n <= 3 || t.substr(c + 3, n - 3).find('\n') == std::string::npos);
    }

    void compress_listing()
    {
        long chars_read = read(chunk);
        if (chars_read == 0) {
            r.created = true;  // the listing of an empty file
            return;
        }
        bool help = wants_help();
        last_read = chars_read;
        next_step next = read_line_head(0);
        while (next != next_step::end_text && !failed) {
            if (held > 0 && tail.size() > tail_most) {
                if (resolve_unconfirmed() == next_step::end_text)
                    break;
                continue;
            }
            if (next == next_step::end_chunk || chars_left() == 0) {
                if (last_read <= 0 || !read_fresh_chunk())
                    break;
            }
            if (chars_left() <= 2) {
                last_read = read(chunk - chars_left());
                if (last_read == 0 && listing_read && (stage == phase::listing || stage == phase::after))
                    say(" ");
            }
            next = take_step();
        }
        if (stage == phase::before) {
            const Banner& b = pending.banner;
            if (!pending.present || !b.count_told || b.count == 0 || !session_after) {
                refuse(help);
                return;
            }
            begin_listing();
        }
        finish_listing();
    }

    void finish_listing()
    {
        bool checking = !failed;
        if ((held > 0 || unrun) && block_address_due && !failed) {
            bool start_was_known = start_known;
            check_address(block_address, block_address_line);
            resolve_by_address(block_address, start_was_known);
            block_address_due = false;
        }
        if (!failed)
            resolve_unconfirmed(true);
        if (block_fill > 0 && !failed) {
            if (write_errno != 0)
                write_failed();
            else
                add_size(block_fill);
        }
        if (!checking || failed)
            return;
        if (block_address_due)
            check_address(block_address, block_address_line);
        if (!listed.present && session_after && start_known && start > 0 && !found_something) {
            char buf[120];
            snprintf(buf, sizeof buf, " listing begins at 0x%llx on line %llu: its start is not in the text\n",
                     w(start), w(first_line));
            report_finding(buf);
        }
        check_count();
        if (rebuilt == 0 && listing_read && !found_something)
            report_finding(" nothing rebuilt\n");
        if (found_something || r.size > cap)
            return;
        const Checksum& sum = listed.before.algorithms != 0 ? listed.before : after;
        if (sum.algorithms == 0)
            return;
        bool agrees = false;
        for (unsigned bit = 1; bit <= 64; bit <<= 1)
            if ((sum.algorithms & bit) != 0 && digest_of(bit, r.bytes) == sum.digest)
                agrees = true;
        if (!agrees)
            report_finding(" checksum of the bytes rebuilt is not the one listed\n");
    }
};

// What compress makes of a listing text (read from its start offset on),
// when every write succeeds or, with write_errno, every write fails. Bytes
// past cap are counted but not kept. output names the output file (its
// last path component chooses among the listings of a session), and
// first_line is the text's first line (past lines before a start offset).
inline Result compress(std::string text, int write_errno = 0, uint64_t cap = UINT64_MAX,
                       const std::string& output = "rebuilt", uint64_t first_line = 1)
{
    return Machine(std::move(text), write_errno, cap, output, first_line).run();
}

}  // namespace step_rules
