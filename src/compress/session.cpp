#include "compress/session.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "compress/addresses.h"
#include "compress/column.h"
#include "compress/digits.h"

listing_banner pending_banner;
listing_banner listed_banner;
listed_digest checksum_after;

namespace {

// --- the heads of lines -------------------------------------------------------

constexpr char repeat_head[] = "      *  ";
constexpr long repeat_head_length = sizeof repeat_head - 1;
constexpr char banner_head[] = "MORVEL 1.0 ";
constexpr long banner_head_length = sizeof banner_head - 1;

// The hexadecimal digits at p, within n characters, up to most of them.
long digits_at(const unsigned char* p, long n, long most) { return digits_in_a_row(p, n, most); }

uint64_t value_of(const unsigned char* p, long digits)
{
    uint64_t v = 0;
    for (long i = 0; i < digits; i++)
        v = v << 4 | static_cast<uint64_t>(digit_value(p[i]));
    return v;
}

// A space, an address of seven digits, or of eight to sixteen from
// 10000000 on (a listing past 256 MiB), and two spaces; or seven digits and
// two spaces, a line that lost its space with its line end (which no bare
// line's even count of digits is).
bool addressed_head(const unsigned char* p, long n)
{
    if (n >= 9 && digits_at(p, n, 8) == 7 && p[7] == ' ' && p[8] == ' ')
        return true;
    if (n < 1 || p[0] != ' ')
        return false;
    long d = digits_at(p + 1, n - 1, 17);
    if (d < 7 || d > 16 || 3 + d > n || p[1 + d] != ' ' || p[2 + d] != ' ')
        return false;
    return d == 7 || value_of(p + 1, d) >= wide_address;
}

// Hexadecimal digits in a field's grouping: an even count of them, up to
// 32 bytes', followed by a grouping space after the eight of a group, by
// two spaces, a carriage return or a line end, or by the text's end ("35
// 5" and "20" are data lines; "12:01$", "deadbeef$" and "cafe:~#" are not).
// Or a full line of 32 bytes with the next prompt glued to it, as a listing
// file shown with cat ends: a character other than a space or a line end,
// after more digits, up to 64, or none ("...41bash-5.2# ", "...41\e[?2004h").
// Or two spaces and a block address of nine digits or more.
bool bare_head(const unsigned char* p, long n, bool ends)
{
    long d = digits_at(p, n, 129);
    if (d >= 2 && d <= 64 && d % 2 == 0) {
        if (d == n)
            return ends;
        unsigned char c = p[d];
        if (c == '\r' || c == '\n')
            return true;
        if (c == ' ')
            return d == 8 || (d + 1 < n && p[d + 1] == ' ');
        return d == 64;  // a prompt glued that begins with no digit
    }
    if (d > 64 && d <= 128 && d < n)
        return p[d] != ' ' && p[d] != '\r' && p[d] != '\n';
    return n >= 2 && p[0] == ' ' && p[1] == ' ' && digits_at(p + 2, n - 2, 9) == 9;
}

// Where the line at p ends within n characters, or -1 when it does not
// end there (and the text goes on after them).
long line_length(const unsigned char* p, long n, bool ends)
{
    const void* line_end = memchr(p, '\n', static_cast<size_t>(n));
    if (line_end != nullptr)
        return static_cast<const unsigned char*>(line_end) - p;
    return ends ? n : -1;
}

// --- banner lines -------------------------------------------------------------

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The n characters at p are text, ignoring the case of letters.
bool same_text(const unsigned char* p, const char* text, long n)
{
    for (long i = 0; i < n; i++)
        if (lower(p[i]) != static_cast<unsigned char>(text[i]))
            return false;
    return true;
}

// Reads a number as "%lx" prints it, in either case, backwards from the end
// of the n characters at line, after "0x": its value and the characters it
// takes with its "0x", or 0 when there is none.
long number_at_end(const unsigned char* line, long n, uint64_t& value)
{
    long digits = 0;
    while (digits < n && digits < 16 && is_digit(line[n - 1 - digits]))
        digits++;
    if (digits == 0 || n - digits < 2 || !same_text(line + n - digits - 2, "0x", 2))
        return 0;
    value = value_of(line + n - digits, digits);
    return digits + 2;
}

// The n characters at line end with text: how many are left before it.
long before_suffix(const unsigned char* line, long n, const char* text)
{
    long length = static_cast<long>(strlen(text));
    return n >= length && same_text(line + n - length, text, length) ? n - length : -1;
}

// The whole of the n characters at line are the line of a listing run:
// what it tells, and where the input's name ends.
bool listing_run_line(const unsigned char* line, long n, banner_reading& b)
{
    if (n <= banner_head_length || memcmp(line, banner_head, banner_head_length) != 0)
        return false;
    // From the end: the processing and offset messages, then the size.
    uint64_t processing = 0;
    bool offset_given = false;
    bool offset_ignored = false;
    long left = before_suffix(line, n, " ");
    long taken;
    if (left > 0 && (taken = number_at_end(line, left, processing)) > 0 &&
        (left = before_suffix(line, left - taken, " processing ")) >= 0) {
        long after_offset = before_suffix(line, left, " offset < 200 is ignored");
        offset_ignored = after_offset >= 0;
        if (after_offset < 0) {
            uint64_t offset;
            taken = number_at_end(line, left, offset);
            after_offset = taken > 0 ? before_suffix(line, left - taken, " offset ") : -1;
        }
        if (after_offset < 0)
            return false;
        n = after_offset;
        offset_given = true;
    }
    uint64_t size;
    taken = number_at_end(line, n, size);
    long name_end = taken == 0 ? -1 : before_suffix(line, n - taken, " ");
    if (name_end <= banner_head_length)
        return false;  // no size, or no name before it
    b.count_listed = offset_given || size != 0;
    b.count = offset_given ? processing : size;
    b.whole_file = size != 0 && (!offset_given || offset_ignored);
    b.name_at = banner_head_length;
    b.name_length = name_end - banner_head_length;
    return true;
}

}  // namespace

banner_reading read_banner_line(const unsigned char* line, long n)
{
    banner_reading b{};
    while (n > 0 && line[n - 1] == '\r')
        n--;
    b.listing_run = listing_run_line(line, n, b);
    if (b.listing_run)
        return b;
    // The run listed an empty file into a file, or nothing came after its
    // console line: the next prompt follows on the same line. A number
    // that "%lx" prints as 0 is "0" alone, so the count ends after it.
    for (long i = banner_head_length; i + 3 <= n; i++) {
        if (line[i] != '0' || lower(line[i + 1]) != 'x' || line[i + 2] != '0')
            continue;
        // " processing 0x0 " with its space first, else the size: read
        // without the space, the offset's words would be the name's.
        for (long end : {i + 4, i + 3}) {
            if (end >= n || (end == i + 4 && line[i + 3] != ' '))
                continue;
            banner_reading run{};
            if (listing_run_line(line, end, run) && run.count == 0) {
                run.listing_run = false;
                run.empty_then_text = true;
                run.whole_file = false;
                return run;
            }
        }
    }
    // The run listed into a file, and the next prompt follows its count
    // (a failed run's message, or the next line joined to it, follows a
    // space).
    for (long end = n - 1; end > banner_head_length; end--) {
        banner_reading run{};
        if (!listing_run_line(line, end, run))
            continue;
        if (run.count == 0 || line[end] == ' ')
            return b;
        run.prompt_after = true;
        run.count_listed = true;
        // A size's digits but its first may be the prompt's; the number
        // after "processing" ends at its space.
        int digits = 0;
        while (digits < end && is_digit(line[end - 1 - digits]))
            digits++;
        run.count_cut_digits = digits > 1 ? digits - 1 : 0;
        return run;
    }
    return b;
}

const unsigned char* banner_words(const unsigned char* line, long n)
{
    long i = 0;
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
        i++;
    return line + i;
}

namespace {

// A checksum command's line, by the digits of a digest's length and the
// spaces or "*" after them: a cheap test, before the line is read as one.
bool may_be_checksum_line(const unsigned char* line, long n)
{
    constexpr long lengths[] = {32, 40, 56, 64, 96, 128};
    return std::any_of(std::begin(lengths), std::end(lengths), [&](long digits) {
        return digits + 1 < n && line[digits] == ' ' &&
               (line[digits + 1] == ' ' || line[digits + 1] == '*');
    });
}

}  // namespace

bool read_as_bare_data_line(const unsigned char* p, long n)
{
    if (n == 0 || !is_digit(p[0]) || !bare_head(p, n, false))
        return false;
    // Where the listed file has a name, a checksum line for it is session
    // text, though its digits head a data line.
    if (!listed_banner.present || !may_be_checksum_line(p, n))
        return true;
    const void* line_end = memchr(p, '\n', static_cast<size_t>(n));
    checksum_line c;
    return line_end != nullptr &&
           !(read_checksum_line(p, static_cast<const unsigned char*>(line_end) - p, c) &&
             names_listed_file(c));
}

bool read_as_addressed_line(const unsigned char* p, long n)
{
    return n > 1 && p[0] == ' ' && is_digit(p[1]) && addressed_head(p, n);
}

line_kind kind_of_line(const unsigned char* line, long n, bool ends)
{
    if (n >= repeat_head_length && memcmp(line, repeat_head, repeat_head_length) == 0)
        return line_kind::repeat;
    if (addressed_head(line, n))
        return line_kind::addressed;
    if (bare_head(line, n, ends))
        return line_kind::bare;
    long length = line_length(line, n, ends);
    long i = 0;
    while (i < n && (length < 0 || i < length) && (line[i] == ' ' || line[i] == '\r'))
        i++;
    if (length >= 0 && i == length)
        return line_kind::blank;
    // A banner line may stand indented: a paste indented as a block of code,
    // whose count then tells that its lines could not be read; or after a
    // carriage return, which a console shows as nothing.
    const unsigned char* words = banner_words(line, length < 0 ? n : length);
    long rest = line + (length < 0 ? n : length) - words;
    if (length >= 0 && rest > banner_head_length &&
        memcmp(words, banner_head, banner_head_length) == 0) {
        banner_reading b = read_banner_line(words, rest);
        if (b.listing_run || b.empty_then_text || b.prompt_after)
            return line_kind::banner;
    }
    return line_kind::other;
}

// --- checksum lines -----------------------------------------------------------

namespace {

// The algorithms whose digest has this many digits.
unsigned algorithms_of_digits(long digits)
{
    switch (digits) {
    case 32:
        return md5;
    case 40:
        return sha1;
    case 56:
        return sha224;
    case 64:
        return sha256;
    case 96:
        return sha384;
    case 128:
        return sha512 | blake2b512;
    default:
        return 0;
    }
}

void store_digest(const unsigned char* digits, long n, unsigned algorithms, listed_digest& d)
{
    d.algorithms = algorithms;
    d.length = static_cast<int>(n / 2);
    for (long i = 0; i < n / 2; i++)
        d.digest[i] = static_cast<unsigned char>(digit_value(digits[2 * i]) << 4 |
                                                 digit_value(digits[2 * i + 1]));
}

struct tag {
    const char* word;
    unsigned algorithm;
    long digits;
};
constexpr tag tags[] = {{"MD5", md5, 32},
                        {"SHA1", sha1, 40},
                        {"SHA224", sha224, 56},
                        {"SHA256", sha256, 64},
                        {"SHA384", sha384, 96},
                        {"SHA512", sha512, 128},
                        {"BLAKE2b", blake2b512, 128}};

// Carriage returns and a terminal's control sequences (ESC "[", parameters
// and a final character) that a console shows as nothing: bash's
// bracketed-paste mode puts its mark and a carriage return before the first
// line that a command prints. How many stand at the start of the line.
long terminal_controls(const unsigned char* line, long n)
{
    long i = 0;
    for (;;) {
        if (i < n && line[i] == '\r') {
            i++;
            continue;
        }
        if (i + 1 >= n || line[i] != 0x1b || line[i + 1] != '[')
            return i;
        long j = i + 2;
        while (j < n && line[j] >= 0x20 && line[j] <= 0x3f)
            j++;
        if (j == n || line[j] < 0x40 || line[j] > 0x7e)
            return i;
        i = j + 1;
    }
}

}  // namespace

bool read_checksum_line(const unsigned char* line, long n, checksum_line& c)
{
    while (n > 0 && line[n - 1] == '\r')
        n--;
    long controls = terminal_controls(line, n);
    line += controls;
    n -= controls;
    if (n == 0 || line[0] == '\\')
        return false;  // an escaped name
    // The digest first; or, with --tag, the algorithm's name, whose first
    // letters may be digits ("BLAKE2b").
    long digits = is_digit(line[0]) ? digits_at(line, n, 129) : 0;
    unsigned algorithms = algorithms_of_digits(digits);
    if (algorithms != 0 && digits + 2 < n && line[digits] == ' ' &&
        (line[digits + 1] == ' ' || line[digits + 1] == '*')) {
        store_digest(line, digits, algorithms, c.digest);
        c.name = line + digits + 2;
        c.name_length = n - digits - 2;
        return true;
    }
    for (const tag& t : tags) {
        long word = static_cast<long>(strlen(t.word));
        if (n < word + 2 || memcmp(line, t.word, word) != 0 || memcmp(line + word, " (", 2) != 0)
            continue;
        long at = n - t.digits;  // where the digest begins
        if (at < word + 2 + 1 + 4 || digits_at(line + at, t.digits, t.digits) != t.digits ||
            memcmp(line + at - 4, ") = ", 4) != 0)
            return false;
        store_digest(line + at, t.digits, t.algorithm, c.digest);
        c.name = line + word + 2;
        c.name_length = at - 4 - (word + 2);
        return true;
    }
    return false;
}

bool shows_its_bytes(const unsigned char* line, long n)
{
    while (n > 0 && line[n - 1] == '\r')
        n--;
    long digits = digits_at(line, n, 65);
    if (digits == 0 || digits > 64 || digits % 2 != 0 || digits + 2 > n || line[digits] != ' ' ||
        line[digits + 1] != ' ')
        return false;
    unsigned char bytes[32];
    for (long i = 0; i < digits / 2; i++)
        bytes[i] = static_cast<unsigned char>(digit_value(line[2 * i]) << 4 |
                                              digit_value(line[2 * i + 1]));
    long shown = n - digits - 2;
    return column_contradiction(bytes, shown < digits / 2 ? shown : digits / 2, line + digits + 2) <
           0;
}

// --- the listings of the session ----------------------------------------------

namespace {

unsigned char output_name[name_room];
int output_name_length;

// The checksum lines since the last banner line, the latest of them: a
// command may print the checksums of many files.
constexpr int kept_most = 64;
struct kept_checksum {
    listed_digest digest;
    unsigned char name[name_room];
    int name_length;
};
kept_checksum kept[kept_most];
int kept_count;

// The last path component of the name of n characters at p, into name;
// its length, or -1 when it is too long to be a file's.
int last_component(const unsigned char* p, long n, unsigned char* name)
{
    long from = n;
    while (from > 0 && p[from - 1] != '/')
        from--;
    if (n - from >= name_room)
        return -1;
    memcpy(name, p + from, static_cast<size_t>(n - from));
    return static_cast<int>(n - from);
}

bool same_name(const unsigned char* a, int a_length, const unsigned char* b, int b_length)
{
    return a_length > 0 && a_length == b_length && memcmp(a, b, static_cast<size_t>(a_length)) == 0;
}

}  // namespace

void start_session(const char* output)
{
    pending_banner = {};
    listed_banner = {};
    checksum_after = {};
    kept_count = 0;
    output_name_length = -1;
    if (output != nullptr)
        output_name_length = last_component(reinterpret_cast<const unsigned char*>(output),
                                            static_cast<long>(strlen(output)), output_name);
}

void note_banner(const unsigned char* words, const banner_reading& b)
{
    listing_banner& p = pending_banner;
    p = {};
    p.present = true;
    p.reading = b;
    p.name_length = last_component(words + b.name_at, b.name_length, p.name);
    p.names_output = same_name(p.name, p.name_length, output_name, output_name_length);
    // The last checksum line for its file since the banner line before it.
    if (b.whole_file) {
        for (int i = kept_count - 1; i >= 0; i--) {
            if (same_name(kept[i].name, kept[i].name_length, p.name, p.name_length)) {
                p.before = kept[i].digest;
                break;
            }
        }
    }
    kept_count = 0;
}

bool names_listed_file(const checksum_line& c)
{
    unsigned char name[name_room];
    int length = last_component(c.name, c.name_length, name);
    return listed_banner.present &&
           same_name(name, length, listed_banner.name, listed_banner.name_length);
}

bool holds_checksum_line_of_listed_file(const unsigned char* text, long n)
{
    const unsigned char* p = text;
    const unsigned char* const end = text + n;
    while (p < end) {
        const void* found = memchr(p, '\n', static_cast<size_t>(end - p));
        const unsigned char* line_end =
            found != nullptr ? static_cast<const unsigned char*>(found) : end;
        checksum_line c;
        if (read_checksum_line(p, line_end - p, c) && names_listed_file(c))
            return true;
        p = line_end + 1;
    }
    return false;
}

void note_checksum_line(const checksum_line& c, bool after_listing)
{
    if (kept_count == kept_most) {
        memmove(kept, kept + 1, sizeof kept - sizeof kept[0]);
        kept_count--;
    }
    kept_checksum& k = kept[kept_count];
    k.digest = c.digest;
    k.name_length = last_component(c.name, c.name_length, k.name);
    kept_count++;
    if (after_listing && listed_banner.reading.whole_file && listed_banner.before.algorithms == 0 &&
        checksum_after.algorithms == 0 && names_listed_file(c))
        checksum_after = c.digest;
}

void begin_listing_banner()
{
    listed_banner = pending_banner;
    pending_banner = {};
    checksum_after = {};
}
