// The compressor as its rules are written: one step at a time over the whole
// text, with the chunk reads where the rules make them and none of the
// program's loops that run ahead. The tests and the fuzz target compare the
// program against it, so that the fast loops, the extra reads and the
// sniffing have to give exactly what the steps give: the rebuilt bytes, every
// message (the spaces printed at the end of the text included), the exit
// code and whether the output is created.
//
// Its rules have the names and the order of the program's
// (src/compress/parser.cpp, sniff.cpp): a change to a rule is one edit
// there and one here. What it models beyond the plain rules, as the program
// decides them:
//   - no size threshold; an empty text, or nothing but line ends after a
//     banner line, is the listing of an empty file; a first chunk of 9216
//     characters that is all banner line is refused; a refused text creates
//     no output;
//   - a lone repeat line (no line end after it) is read as a repeat line;
//   - in the bare layout a pair while the hex field is open ends it unless
//     it brings the column to 9;
//   - a character that a data step cannot use is consumed and ends the hex
//     field of its line; the column never wraps, and the skipping state
//     keeps no count;
//   - a repeat line whose address conversions find no digit adds nothing;
//   - addresses of 8 to 16 digits from 10000000 on, in a repeat line or an
//     address field (the listing of a file past 256 MiB), are read whole,
//     also across the end of a chunk, which then ends after them;
//   - a text refused at its first characters is searched for the banner
//     line of a capture, or read as a bare listing that lost its first line
//     end;
//   - the addresses read must be where the bytes rebuilt put them, and a
//     capture's banner line tells the count of bytes to rebuild.
// Reads never fail here; writes either all succeed or all fail with one
// error number, and the first failed write ends the work.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace step_rules {

constexpr long chunk = 9216;

struct Result {
    std::string bytes;     // the rebuilt file, up to the cap
    uint64_t size = 0;     // its full length
    std::string messages;  // what the compressor prints
    int exit_code = 0;
    bool created = false;  // the output was created: the text is a listing
};

// Where in its line the parser stands.
enum class field { hex, line_start, skipping };

constexpr int64_t repeat_column = 9;
constexpr int64_t hex_column = 10;
constexpr int no_char = -1;

enum class next_step { go_on, end_chunk, end_text };

class Machine {
public:
    Machine(std::string text, int write_errno, uint64_t cap)
        : t(std::move(text)), len(t.size()), write_errno(write_errno), cap(cap)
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
    Result r;

    // The text.
    size_t pos = 0;    // the cursor, as a position in the whole text
    size_t avail = 0;  // characters read so far: the chunk ends here
    long last_read = 0;

    // The line.
    bool bare = false;
    field line_field = field::skipping;
    int64_t column = 0;
    unsigned byte_value = 0;

    // The rebuilt bytes.
    size_t block_fill = 0;
    bool failed = false;  // a write has failed
    uint64_t rebuilt = 0;  // bytes decoded, written or not

    // The checks.
    bool start_known = false;
    uint64_t start = 0;
    bool found_something = false;
    bool count_expected = false;
    uint64_t count_listed = 0;
    int count_cut_digits = 0;  // last digits of the count that may be a glued prompt's
    uint64_t line_began = 0;
    bool translation_seen = false;
    bool block_address_due = false;
    uint64_t block_address = 0;
    std::string line_bytes;               // the first 64 bytes rebuilt on the line
    uint64_t foreign_end_rebuilt = 0;     // the last line that rebuilt bytes and that a character
    uint64_t foreign_end_line_bytes = 0;  // of no listing ended: the count there, its line's bytes

    long chars_left() const { return static_cast<long>(avail - pos); }
    int at(size_t i) const { return static_cast<unsigned char>(t[i]); }

    // Reads up to n more characters after the chunk; returns the count.
    long read(long n)
    {
        long got = std::min<long>(n, static_cast<long>(len - avail));
        avail += got;
        return got;
    }

    // --- sniffing -----------------------------------------------------------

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

    bool starts_repeat_line(size_t p) const
    {
        static const std::string head = "      *  ";
        if (p < avail && t[p] == '\n')
            p++;
        return avail - p >= head.size() && t.compare(p, head.size(), head) == 0;
    }

    enum class layout { addressed, bare, none, none_with_help };

    layout recognise() const
    {
        int c0 = at(pos);
        int c1 = chars_left() > 1 ? at(pos + 1) : no_char;
        int c2 = chars_left() > 2 ? at(pos + 2) : no_char;
        if ((c0 == ' ' && c1 >= '0') || (c0 == '\n' && c1 == ' ' && c2 >= '0'))
            return layout::addressed;
        if (c0 == '\n' && c1 >= '0' && c1 <= 'f')
            return layout::bare;
        if ((c0 == ' ' && c1 == ' ') || (c0 == '\n' && c1 == ' ' && c2 == ' ')) {
            size_t line_end = chars_left() > 3 ? t.find('\n', pos + 3) : std::string::npos;
            if (line_end >= avail)
                line_end = std::string::npos;
            // Past blank lines; a single run when nothing follows.
            for (;;) {
                size_t next = line_end == std::string::npos ? avail : t.find_first_not_of(" \r", line_end + 1);
                if (next >= avail)
                    return starts_repeat_line(pos) ? layout::addressed : layout::none_with_help;
                if (t[next] != '\n')
                    break;
                line_end = next;
            }
            return t[line_end + 1] == ' ' ? layout::addressed : layout::bare;
        }
        return layout::none;
    }

    // Eight digits, a space and a digit, or sixteen digits not followed by
    // two spaces.
    bool starts_bare_line(size_t p) const
    {
        size_t digits = 0;
        while (p + digits < avail && digits < 16 && plain_digit(at(p + digits)) >= 0)
            digits++;
        if (digits == 8)
            return p + 9 < avail && t[p + 8] == ' ' && plain_digit(at(p + 9)) >= 0;
        return digits == 16 && !(p + 17 < avail && t[p + 16] == ' ' && t[p + 17] == ' ');
    }

    // The first "MORVEL 1.0 " at p or after a line end within the chunk.
    size_t find_banner(size_t p) const
    {
        static const std::string words = "MORVEL 1.0 ";
        for (;;) {
            if (avail - p >= words.size() && t.compare(p, words.size(), words) == 0)
                return p;
            size_t line_end = t.find('\n', p);
            if (line_end == std::string::npos || line_end >= avail)
                return std::string::npos;
            p = line_end + 1;
        }
    }

    static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

    // s ends with suffix, ignoring case: then s without it.
    static bool cut_suffix(std::string& s, const std::string& suffix)
    {
        if (s.size() < suffix.size())
            return false;
        for (size_t i = 0; i < suffix.size(); i++)
            if (lower(s[s.size() - suffix.size() + i]) != suffix[i])
                return false;
        s.resize(s.size() - suffix.size());
        return true;
    }

    // A number after "0x" that ends at the end of s, in either case: its
    // value, and s without it.
    static bool cut_number(std::string& s, uint64_t& value)
    {
        size_t digits = 0;
        while (digits < s.size() && digits < 16 && plain_digit(s[s.size() - 1 - digits]) >= 0)
            digits++;
        if (digits == 0)
            return false;
        std::string number = s.substr(s.size() - digits);
        s.resize(s.size() - digits);
        if (!cut_suffix(s, "0x"))
            return false;
        value = 0;
        for (char c : number)
            value = value * 16 + static_cast<uint64_t>(plain_digit(c));
        return true;
    }

    // The whole of line is a listing run's banner line: its count, and
    // whether it tells one (a size of 0x0 tells none).
    static bool listing_run_line(const std::string& line, bool& count_told, uint64_t& count)
    {
        static const std::string head = "MORVEL 1.0 ";
        if (line.size() <= head.size() || line.compare(0, head.size(), head) != 0)
            return false;
        uint64_t processing = 0, offset = 0, size = 0;
        std::string s = line;
        bool with_offset = cut_suffix(s, " ") && cut_number(s, processing) && cut_suffix(s, " processing ") &&
                           (cut_suffix(s, " offset < 200 is ignored") ||
                            (cut_number(s, offset) && cut_suffix(s, " offset ")));
        if (!with_offset)
            s = line;
        if (!cut_number(s, size) || !cut_suffix(s, " ") || s.size() <= head.size())
            return false;
        count = with_offset ? processing : size;
        count_told = with_offset || size != 0;
        return true;
    }

    struct Banner {
        bool listing_run = false;
        bool count_told = false;
        uint64_t count = 0;
        int cut_digits = 0;            // how many of the count's last digits may be a prompt's
        bool empty_then_text = false;  // a run that listed 0 bytes, the next prompt on its line
        bool prompt_after = false;     // a run that listed into a file, the next prompt on its line
    };

    static Banner read_banner(std::string line)
    {
        Banner b;
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        b.listing_run = listing_run_line(line, b.count_told, b.count);
        if (b.listing_run)
            return b;
        for (size_t end = 1; end < line.size(); end++) {
            bool told;
            uint64_t count;
            std::string prefix = line.substr(0, end);
            auto ends_as = [&](const std::string& tail) {
                std::string copy = prefix;
                return cut_suffix(copy, tail);
            };
            bool zero_size = ends_as("0x0");
            bool zero_processing = ends_as("0x0 ");
            if ((zero_size || zero_processing) && listing_run_line(prefix, told, count) && count == 0) {
                b.empty_then_text = true;
                return b;
            }
        }
        // The longest start of the line that is a listing run's, with a
        // count, and no space after it: the next prompt follows.
        for (size_t end = line.size() - 1; end > 11; end--) {
            bool told;
            uint64_t count;
            if (!listing_run_line(line.substr(0, end), told, count))
                continue;
            if (count == 0 || line[end] == ' ')
                return b;
            b.prompt_after = b.count_told = true;
            b.count = count;
            int digits = 0;
            while (plain_digit(line[end - 1 - digits]) >= 0)
                digits++;
            b.cut_digits = digits > 1 ? digits - 1 : 0;
            return b;
        }
        return b;
    }

    static bool blank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

    // The line at p begins as a listing's line: a space, 7 to 16 digits and
    // two spaces; a repeat head; a bare data line.
    bool listing_line(size_t p) const
    {
        if (p < avail && t[p] == ' ') {
            size_t d = 0;
            while (p + 1 + d < avail && d < 16 && plain_digit(at(p + 1 + d)) >= 0)
                d++;
            if (d >= 7 && p + 3 + d <= avail && t[p + 1 + d] == ' ' && t[p + 2 + d] == ' ')
                return true;
        }
        return (avail - p >= 9 && t.compare(p, 9, "      *  ") == 0) || starts_bare_line(p);
    }

    // Where each line of the chunk begins, from p on.
    std::vector<size_t> lines_from(size_t p) const
    {
        std::vector<size_t> starts;
        while (p < avail) {
            starts.push_back(p);
            size_t e = t.find('\n', p);
            if (e == std::string::npos || e >= avail)
                break;
            p = e + 1;
        }
        return starts;
    }

    size_t line_end_from(size_t p) const
    {
        size_t e = t.find('\n', p);
        return e == std::string::npos || e >= avail ? avail : e;
    }

    // The last listing run's banner line (or that of a run that listed 0
    // bytes or into a file, the next prompt on its line) before the first
    // listing line after it, and that listing line.
    size_t chosen_banner(size_t text, size_t& listing) const
    {
        size_t chosen = std::string::npos;
        listing = std::string::npos;
        for (size_t line : lines_from(text)) {
            if (chosen != std::string::npos && listing_line(line)) {
                listing = line;
                break;
            }
            size_t words = t.find_first_not_of(" \t", line);  // after an indent
            if (words == std::string::npos || words >= avail || avail - words < 11 ||
                t.compare(words, 11, "MORVEL 1.0 ") != 0)
                continue;
            Banner b = read_banner(t.substr(words, line_end_from(words) - words));
            if (b.listing_run || b.empty_then_text || b.prompt_after)
                chosen = words;
        }
        return chosen;
    }

    bool captured = false;
    Banner banner;

    // The banner line from p ("M") to its line end, stepped over, and the
    // blank lines after it.
    void step_over_banner(size_t p)
    {
        size_t e = line_end_from(p);
        banner = read_banner(t.substr(p, e - p));
        count_expected = banner.count_told;
        count_listed = banner.count;
        count_cut_digits = banner.cut_digits;
        while (e < avail) {
            size_t next = line_end_from(e + 1);
            bool all_blank = true;
            for (size_t i = e + 1; i < next; i++)
                all_blank = all_blank && blank(t[i]);
            if (next == avail || !all_blank)
                break;
            e = next;
        }
        pos = e;
        captured = true;
    }

    bool empty_capture(bool more_text)
    {
        if (!captured)
            return false;
        bool nothing_after = true;
        for (size_t i = pos; i < avail; i++)
            nothing_after = nothing_after && blank(t[i]);
        bool listing_after = false;
        if (!nothing_after)
            for (size_t line : lines_from(pos + 1))
                listing_after = listing_after || listing_line(line);
        if (banner.empty_then_text && !listing_after) {
            r.created = true;  // the listing of an empty file
            return true;
        }
        if (!nothing_after)
            return false;
        if (!more_text && banner.listing_run && banner.count == 0)
            r.created = true;
        else
            refuse(false);
        return true;
    }

    void compress_listing()
    {
        long chars_read = read(chunk);
        if (chars_read == 0) {
            r.created = true;  // the listing of an empty file
            return;
        }
        bool more_text = chars_read == chunk;
        if (t[0] == '\r')
            pos = 1;
        size_t text = pos;
        size_t listing;
        size_t line = chosen_banner(text, listing);
        bool chosen = line != std::string::npos;
        if (chosen) {
            step_over_banner(line);
            if (banner.prompt_after && listing != std::string::npos)
                pos = listing - 1;  // the file shown later: read from its first line
        } else if (chars_left() >= 2 && t[pos] == '\n' && t[pos + 1] == 'M')
            step_over_banner(pos + 1);
        if (empty_capture(more_text))
            return;
        if (chars_left() == 0) {  // a carriage return alone
            refuse(false);
            return;
        }
        layout found = recognise();
        if (!chosen && (found == layout::none || found == layout::none_with_help)) {
            line = find_banner(text);
            if (line != std::string::npos) {
                step_over_banner(line);
                if (empty_capture(more_text))
                    return;
                found = recognise();
            } else if (starts_bare_line(text)) {
                pos = text;
                found = layout::bare;
            }
        }
        if (found == layout::none || found == layout::none_with_help)
            refuse(found == layout::none_with_help);
        else
            parse_listing(found == layout::bare);
    }

    // --- digits and addresses -----------------------------------------------

    static int hex_value(unsigned code)
    {
        if (code >= '0' && code <= '9')
            return code - '0';
        if (code >= 'A' && code <= 'F')
            return code - 'A' + 10;
        return 0;  // ":" to "@"
    }

    int digit_test(size_t i)
    {
        unsigned code = static_cast<unsigned char>(t[i]);
        if (code >= 96) {
            code -= 32;
            t[i] = static_cast<char>(code);
        }
        return code >= '0' && code <= 'F' ? hex_value(code) : -1;
    }

    static int plain_digit(int c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The digits at p, 16 at most (0 for more): their count and value.
    int address_digits(size_t p, uint64_t& value) const
    {
        uint64_t v = 0;
        int digits = 0;
        for (int d; p + digits < len && (d = plain_digit(at(p + digits))) >= 0; digits++) {
            if (digits == 16)
                return 0;
            v = v * 16 + d;
        }
        value = v;
        return digits;
    }

    // A grown address at p: 8 to 16 digits, 10000000 or more.
    int wide_digits(size_t p, uint64_t& value) const
    {
        int digits = address_digits(p, value);
        return digits >= 8 && value >= 0x10000000u ? digits : 0;
    }

    // "%7lx" within the chunk and the line.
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

    // --- the rebuilt bytes --------------------------------------------------

    void emit(unsigned char b, uint64_t n)
    {
        uint64_t on_line = rebuilt - line_began;
        if (on_line < 64)
            line_bytes.append(static_cast<size_t>(std::min<uint64_t>(n, 64 - on_line)), static_cast<char>(b));
        uint64_t room = r.bytes.size() < cap ? cap - r.bytes.size() : 0;
        if (write_errno == 0)
            r.bytes.append(static_cast<size_t>(std::min(n, room)), static_cast<char>(b));
        block_fill += n;
        rebuilt += n;
    }

    // --- the checks ---------------------------------------------------------

    // True when the address is found wrong.
    bool check_address(uint64_t address)
    {
        if (found_something)
            return false;
        if (!start_known) {
            start_known = true;
            if (!bare) {
                start = address - rebuilt;
                return false;
            }
            start = address < rebuilt ? 0 : (address - rebuilt) & ~uint64_t{0x1ff};
        }
        uint64_t due = start + rebuilt;
        if (address == due)
            return false;
        char buf[80];
        snprintf(buf, sizeof buf, " address 0x%llx where 0x%llx was due\n",
                 static_cast<unsigned long long>(address), static_cast<unsigned long long>(due));
        report_finding(buf);
        return true;
    }

    // The count told, or the most of it, digit by digit from its end, that
    // is not above total.
    uint64_t count_against(uint64_t total) const
    {
        uint64_t count = count_listed;
        for (int cut = 0; cut < count_cut_digits && count > total; cut++)
            count >>= 4;
        return count;
    }

    void check_count()
    {
        uint64_t listed = count_against(rebuilt);
        if (found_something || !count_expected || rebuilt == listed)
            return;
        // The count told: of those the digits allow, the nearest by ratio.
        uint64_t above = 0;  // the least of them above rebuilt
        for (int cut = 0; cut <= count_cut_digits; cut++)
            if ((count_listed >> (4 * cut)) > rebuilt)
                above = count_listed >> (4 * cut);
        if (listed < rebuilt && above > rebuilt &&
            static_cast<double>(above) / static_cast<double>(rebuilt) <
                static_cast<double>(rebuilt) / static_cast<double>(listed))
            listed = above;
        char buf[80];
        snprintf(buf, sizeof buf, " rebuilt 0x%llx bytes, listed 0x%llx\n",
                 static_cast<unsigned long long>(rebuilt), static_cast<unsigned long long>(listed));
        report_finding(buf);
    }

    // A run reports only its first finding, and a finding fails the run.
    void report_finding(const char* message)
    {
        r.messages += message;
        found_something = true;
        r.exit_code = 1;
    }

    bool note_address(uint64_t address) { return !failed && check_address(address); }

    // Exactly seven digits at p.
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

    // A block address at p ending its line; one that ends the text is
    // checked at the end.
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
        }
        return true;
    }

    void begin_line()
    {
        line_began = rebuilt;
        line_bytes.clear();
    }

    // After the pair that closes a bare hex field: an untranslated trailer.
    bool untranslated_trailer()
    {
        return rebuilt - line_began <= 32 && !translation_seen && pos < len && t[pos] == ' ' &&
               read_block_address(pos + 1, true);
    }

    // The same, translated; and whether the line showed a translation.
    void translated_trailer()
    {
        uint64_t n = rebuilt - line_began;
        if (n > 32)
            return;
        size_t chars = static_cast<size_t>(n);
        if (pos + chars + 4 < len + 1 && t.find('\n', pos) >= pos + chars &&
            t.compare(pos + chars, 4, "    ") == 0 && read_block_address(pos + chars + 4, true))
            return;
        if (pos < len && t[pos] != ' ' && t[pos] != '\r' && t[pos] != '\n')
            translation_seen = true;
    }

    // After the pair that ends a hex field of n bytes: the translation
    // column, to the line end before a carriage return there, up to its
    // first tab and 64 characters, shows each byte, letters in either case.
    void check_column()
    {
        uint64_t n = rebuilt - line_began;
        if (n == 0 || failed || found_something)
            return;
        size_t end = std::min(t.find('\n', pos), len);
        if (end > pos && t[end - 1] == '\r')
            end--;
        size_t shown = end - pos;
        // A space and a digit before any translation was shown: perhaps an
        // untranslated trailer with the next prompt glued to it.
        if (bare && !translation_seen && shown > 1 && t[pos] == ' ' && plain_digit(at(pos + 1)) >= 0)
            return;
        for (size_t i = 0; i < std::min<uint64_t>(n, 64) && i < shown && t[pos + i] != '\t'; i++) {
            auto b = static_cast<unsigned char>(line_bytes[i]);
            char x = b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '~';
            if (lower(t[pos + i]) != lower(x)) {
                char buf[80];
                snprintf(buf, sizeof buf, " byte 0x%llx shown as 0x%02x\n",
                         static_cast<unsigned long long>((start_known ? start : 0) + line_began + i),
                         static_cast<unsigned>(static_cast<unsigned char>(t[pos + i])));
                report_finding(buf);
                return;
            }
        }
    }

    // The first failed write ends the work: nothing more is read, written
    // or printed.
    void write_failed()
    {
        r.messages += "write errno " + std::to_string(write_errno) + " ";
        r.exit_code = 1;
        failed = true;
    }

    // Counts bytes written; a count past 2 to the power 64 stays at the top,
    // as the output of such a text never ends before the disk does.
    void add_size(uint64_t n) { r.size = r.size > UINT64_MAX - n ? UINT64_MAX : r.size + n; }

    // Writes the full block; false when the write failed.
    bool write_block()
    {
        block_fill = 0;
        if (write_errno != 0) {
            write_failed();
            return false;
        }
        add_size(chunk);
        return true;
    }

    // --- the repeat line ----------------------------------------------------

    // A signed number of 128 bits in two's complement: every difference of
    // two run addresses fits.
    struct two_words {
        uint64_t high = 0, low = 0;
    };
    static two_words widened(int64_t v) { return {v < 0 ? UINT64_MAX : 0, static_cast<uint64_t>(v)}; }
    static two_words widened(uint64_t v) { return {0, v}; }
    static two_words minus(two_words a, two_words b)
    {
        return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
    }

    next_step expand_run(int64_t fill)
    {
        if (fill > 0 && write_errno == 0) {  // every block written: no need to go a block at a time
            uint64_t total = block_fill + static_cast<uint64_t>(fill);
            emit(static_cast<unsigned char>(byte_value), static_cast<uint64_t>(fill));
            add_size(total / chunk * chunk);
            block_fill = total % chunk;
            return next_step::go_on;
        }
        while (fill > 0 && static_cast<int64_t>(block_fill) + fill >= chunk) {
            int64_t room = chunk - static_cast<int64_t>(block_fill);
            emit(static_cast<unsigned char>(byte_value), room);
            fill -= room;
            if (!write_block())
                return next_step::end_text;
        }
        if (fill > 0)
            emit(static_cast<unsigned char>(byte_value), fill);
        return next_step::go_on;
    }

    static bool line_end_char(char c) { return c == '\n' || c == '\r'; }

    // A line end or carriage return from p up to end: the repeat line ends
    // there, and the next line is read as a line.
    bool ends_inside(size_t p, size_t end)
    {
        for (size_t i = p; i < end && i < len; i++) {
            if (line_end_char(t[i])) {
                pos = i;
                avail = std::max(avail, pos);
                line_field = field::skipping;
                return true;
            }
        }
        return false;
    }

    next_step read_repeat_line()
    {
        if (chars_left() < 19) {
            long got = read(chunk - chars_left());
            last_read = got;
            if (got == 0 && bare)
                r.messages += " ";
            if (chars_left() < 19) {
                if (ends_inside(pos, avail))
                    return next_step::go_on;
                return got == 0 ? next_step::end_chunk : next_step::end_text;
            }
        }
        int d = digit_test(pos);
        size_t fill_len = 0;
        if (d >= 0) {
            fill_len = 1;
            byte_value = d;
        }
        d = digit_test(pos + fill_len);
        if (d >= 0) {
            fill_len++;
            byte_value = (byte_value * 16 + d) & 0xff;
        }
        // A grown start address is followed by its separator; a grown end
        // address ends its line or the text.
        size_t start_at = pos + fill_len + 2;
        uint64_t grown_start = 0, grown_end = 0;
        int start_digits = wide_digits(start_at, grown_start);
        if (start_at + start_digits >= len)
            start_digits = 0;
        size_t end_at = start_digits > 0 ? start_at + start_digits + 1 : start_at + 8;
        int end_digits = end_at < len ? wide_digits(end_at, grown_end) : 0;
        if (end_digits > 0 && end_at + end_digits < len && t[end_at + end_digits] != ' ' &&
            !line_end_char(t[end_at + end_digits]))
            end_digits = 0;
        size_t fields_end = end_digits > 0 ? end_at + end_digits : end_at + 7;
        if (ends_inside(pos, fields_end))
            return next_step::go_on;

        uint64_t first;
        bool shown_wrong = false;
        if (start_digits > 0)
            shown_wrong = note_address(grown_start);
        else if (static_cast<long>(avail) - static_cast<long>(start_at) >= 7 && seven_digits(start_at, first))
            shown_wrong = note_address(first);

        two_words run_start{}, run_end{};
        bool found = true;
        int64_t narrow;
        pos = start_at;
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
        constexpr int64_t most = INT64_MAX - chunk;  // so that the sums cannot wrap
        int64_t fill = (span.high >> 63) != 0 ? 0
                       : span.high != 0 || span.low > static_cast<uint64_t>(most)
                           ? most
                           : static_cast<int64_t>(span.low);
        // A run that would take the bytes rebuilt past the count listed
        // expands nothing.
        if (count_expected && (rebuilt > count_listed || static_cast<uint64_t>(fill) > count_listed - rebuilt))
            fill = 0;
        line_field = field::skipping;
        return expand_run(fill);
    }

    // --- the rules, in the order they are tried -----------------------------

    next_step read_line_start()
    {
        pos += 2;
        line_field = field::line_start;
        column = 1;
        begin_line();
        if (bare) {
            if (pos < len && t[pos] == ' ')
                read_block_address(pos + 1, false);
            return next_step::go_on;
        }
        uint64_t address;
        if (pos + 9 <= len && t[pos + 7] == ' ' && t[pos + 8] == ' ' && seven_digits(pos, address))
            note_address(address);
        int digits = wide_digits(pos, address);
        if (digits > 0 && pos + digits + 2 <= len && t[pos + digits] == ' ' &&
            t[pos + digits + 1] == ' ') {
            note_address(address);
            pos += digits + 2;
            avail = std::max(avail, pos);
            column = hex_column;
            line_field = field::hex;
        }
        return next_step::go_on;
    }

    next_step read_bare_line_start()
    {
        pos += 1;
        line_field = field::hex;
        column = 0;
        begin_line();
        return next_step::go_on;
    }

    next_step read_last_line_end()
    {
        pos += 1;
        line_field = field::hex;
        column = 0;
        begin_line();
        return next_step::go_on;
    }

    next_step read_pair()
    {
        pos += 2;
        column += 2;
        if (column == repeat_column && (bare || line_field != field::hex))
            return read_repeat_line();
        if (!bare) {
            if (line_field == field::hex) {
                line_field = field::skipping;
                check_column();
            } else if (column == hex_column) {
                line_field = field::hex;
            }
        } else if (line_field == field::hex) {
            line_field = field::skipping;
            if (!untranslated_trailer()) {
                check_column();
                translated_trailer();
            }
        }
        return next_step::go_on;
    }

    next_step read_single_space()
    {
        pos += 1;
        column += 1;
        return next_step::go_on;
    }

    next_step skip_character()
    {
        pos += 1;
        column += 1;
        return next_step::go_on;
    }

    next_step read_data()
    {
        column += 2;
        bool used = false;
        int d = digit_test(pos);
        if (d >= 0) {
            pos++;
            byte_value = d;
            used = true;
        }
        if (chars_left() > 0) {
            d = digit_test(pos);
            if (d >= 0) {
                pos++;
                byte_value = (byte_value * 16 + d) & 0xff;
                emit(static_cast<unsigned char>(byte_value), 1);
                used = true;
            } else if (t[pos] == '\r') {
                pos++;
                if (!bare)
                    line_field = field::skipping;
                used = true;
            }
        }
        if (!used) {
            if (t[pos] != '\n' && rebuilt > line_began) {  // perhaps a prompt after the listing
                foreign_end_rebuilt = rebuilt;
                foreign_end_line_bytes = rebuilt - line_began;
            }
            pos++;
            line_field = field::skipping;
        }
        return next_step::go_on;
    }

    next_step take_step()
    {
        int c0 = at(pos);
        int c1 = chars_left() > 1 ? at(pos + 1) : no_char;
        if (c0 == '\n' && c1 == ' ')
            return read_line_start();
        if (bare && c0 == '\n' && c1 >= '0' && c1 <= 'f')
            return read_bare_line_start();
        if (c0 == '\n' && chars_left() == 1)
            return read_last_line_end();
        if (c0 == ' ' && (c1 == ' ' || c1 == '*'))
            return read_pair();
        if (c0 == ' ' && line_field != field::skipping)
            return read_single_space();
        if (line_field != field::hex)
            return skip_character();
        return read_data();
    }

    // --- the work -----------------------------------------------------------

    // The end of a chunk: the rest of it is dropped and a fresh one read.
    bool read_fresh_chunk()
    {
        if (last_read <= 0)
            return false;
        pos = avail;
        last_read = read(chunk);
        return last_read > 0;
    }

    void parse_listing(bool bare_layout)
    {
        r.created = true;
        bare = bare_layout;
        last_read = chars_left();
        line_field = bare ? field::hex : field::skipping;
        bool text_seen = false;
        for (size_t i = pos; i < len; i++)
            text_seen = text_seen || !blank(t[i]);
        for (;;) {
            if (chars_left() <= 2) {  // the refill
                last_read = read(chunk - chars_left());
                if (last_read == 0)
                    r.messages += " ";
            }
            next_step next = take_step();
            if (next == next_step::end_text)
                break;
            if (block_fill == chunk && !write_block())
                break;
            if (next == next_step::end_chunk || chars_left() == 0) {
                if (!read_fresh_chunk())
                    break;
            }
        }
        // Up to 8 bytes past the count listed, all on the last line that
        // rebuilt any, ended by a character of no listing: a prompt's.
        uint64_t kept = rebuilt;
        uint64_t listed = count_against(rebuilt);
        if (!failed && count_expected && rebuilt > listed && rebuilt - listed <= 8 &&
            foreign_end_line_bytes >= rebuilt - listed && foreign_end_rebuilt == rebuilt)
            kept = listed;
        uint64_t flushed = rebuilt - block_fill;
        if (kept > flushed && !failed) {
            if (write_errno != 0)
                write_failed();
            else
                add_size(kept - flushed);
        }
        if (kept != rebuilt) {
            if (kept < flushed)
                r.size = kept;  // the file is cut back
            r.bytes.resize(std::min<size_t>(r.bytes.size(), static_cast<size_t>(kept)));
            rebuilt = kept;
        }
        if (!failed) {
            if (block_address_due)
                check_address(block_address);
            check_count();
            if (rebuilt == 0 && text_seen && !found_something)
                report_finding(" nothing rebuilt\n");
        }
    }
};

// What compress makes of a listing text (read from its start offset on),
// when every write succeeds or, with write_errno, every write fails. Bytes
// past cap are counted but not kept.
inline Result compress(std::string text, int write_errno = 0, uint64_t cap = UINT64_MAX)
{
    return Machine(std::move(text), write_errno, cap).run();
}

}  // namespace step_rules
