#include "compress/checks.h"

#include <cstring>

#include "driver/io.h"

address_checks checks;

namespace {

bool bare_layout;  // the text is of the bare layout

void tell_finding()
{
    checks.found_something = true;
    exit_code = 1;
}

}  // namespace

void start_checks(bool bare)
{
    bare_layout = bare;
    checks = {};
}

void expect_count(uint64_t listed, int cut_digits)
{
    checks.count_expected = true;
    checks.count_listed = listed;
    checks.count_cut_digits = cut_digits;
}

uint64_t count_against(uint64_t rebuilt)
{
    uint64_t count = checks.count_listed;
    for (int cut = 0; cut < checks.count_cut_digits && count > rebuilt; cut++)
        count >>= 4;
    return count;
}

bool check_address_fully(uint64_t address, uint64_t rebuilt)
{
    if (checks.found_something)
        return false;
    if (!checks.start_known) {
        checks.start_known = true;
        if (!bare_layout) {
            checks.start = address - rebuilt;
            return false;
        }
        checks.start = address < rebuilt ? 0 : (address - rebuilt) & ~uint64_t{0x1ff};
    }
    uint64_t due = checks.start + rebuilt;
    if (address == due)
        return false;
    say(" address 0x%llx where 0x%llx was due\n", static_cast<unsigned long long>(address),
        static_cast<unsigned long long>(due));
    tell_finding();
    return true;
}

void check_count(uint64_t rebuilt)
{
    uint64_t listed = count_against(rebuilt);
    if (checks.found_something || !checks.count_expected || rebuilt == listed)
        return;
    // Of the counts that the digits allow, the one told is the nearest to
    // rebuilt by ratio: "listed 0x1e" for 0x10 bytes, not 0x1.
    uint64_t above = 0;  // the count of one more digit, if rebuilt is below it
    for (uint64_t count = checks.count_listed; count != listed; count >>= 4)
        above = count;
    if (listed < rebuilt && above > rebuilt &&
        static_cast<double>(above) / static_cast<double>(rebuilt) <
            static_cast<double>(rebuilt) / static_cast<double>(listed))
        listed = above;
    say(" rebuilt 0x%llx bytes, listed 0x%llx\n", static_cast<unsigned long long>(rebuilt),
        static_cast<unsigned long long>(listed));
    tell_finding();
}

void tell_byte_shown_wrong(uint64_t rebuilt, unsigned char shown)
{
    if (checks.found_something)
        return;
    uint64_t address = (checks.start_known ? checks.start : 0) + rebuilt;
    say(" byte 0x%llx shown as 0x%02x\n", static_cast<unsigned long long>(address), shown);
    tell_finding();
}

void tell_nothing_rebuilt()
{
    if (checks.found_something)
        return;
    say(" nothing rebuilt\n");
    tell_finding();
}

namespace {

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
    while (digits < n && digits < 16 && scan_digit(line[n - 1 - digits]) >= 0)
        digits++;
    if (digits == 0 || n - digits < 2 || !same_text(line + n - digits - 2, "0x", 2))
        return 0;
    value = 0;
    for (long i = n - digits; i < n; i++)
        value = value * 16 + static_cast<uint64_t>(scan_digit(line[i]));
    return digits + 2;
}

// The n characters at line end with text: how many are left before it.
long before_suffix(const unsigned char* line, long n, const char* text)
{
    long len = static_cast<long>(strlen(text));
    return n >= len && same_text(line + n - len, text, len) ? n - len : -1;
}

constexpr char head[] = "MORVEL 1.0 ";
constexpr long head_len = sizeof head - 1;

// The whole of the n characters at line are the line of a listing run.
bool listing_run_line(const unsigned char* line, long n, bool& count_listed, uint64_t& count)
{
    if (n <= head_len || memcmp(line, head, head_len) != 0)
        return false;
    // From the end: the processing and offset messages, then the size.
    uint64_t processing = 0;
    bool offset_given = false;
    long left = before_suffix(line, n, " ");
    long taken;
    if (left > 0 && (taken = number_at_end(line, left, processing)) > 0 &&
        (left = before_suffix(line, left - taken, " processing ")) >= 0) {
        long after_offset = before_suffix(line, left, " offset < 200 is ignored");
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
    if (taken == 0 || before_suffix(line, n - taken, " ") <= head_len)
        return false;  // no size, or no name before it
    count_listed = offset_given || size != 0;
    count = offset_given ? processing : size;
    return true;
}

}  // namespace

banner_reading read_banner_line(const unsigned char* line, long n)
{
    banner_reading b{};
    while (n > 0 && line[n - 1] == '\r')
        n--;
    b.listing_run = listing_run_line(line, n, b.count_listed, b.count);
    if (b.listing_run)
        return b;
    // The run listed an empty file into a file, or nothing came after its
    // console line: the next prompt follows on the same line. A number
    // that "%lx" prints as 0 is "0" alone, so the count ends after it.
    for (long i = head_len; i + 3 <= n; i++) {
        if (line[i] != '0' || lower(line[i + 1]) != 'x' || line[i + 2] != '0')
            continue;
        // The size, or " processing 0x0 " with its space.
        for (long end = i + 3; end <= i + 4 && end < n; end++) {
            bool listed;
            uint64_t count;
            if (listing_run_line(line, end, listed, count) && count == 0) {
                b.empty_then_text = true;
                return b;
            }
        }
    }
    // The run listed into a file, and the next prompt follows its count
    // (a failed run's message, or the next line joined to it, follows a
    // space).
    for (long end = n - 1; end > head_len; end--) {
        bool listed;
        uint64_t count;
        if (!listing_run_line(line, end, listed, count))
            continue;
        if (count == 0 || line[end] == ' ')
            return b;
        b.prompt_after = true;
        b.count_listed = true;
        b.count = count;
        // A size's digits but its first may be the prompt's; the number
        // after "processing" ends at its space.
        int digits = 0;
        while (digits < end && scan_digit(line[end - 1 - digits]) >= 0)
            digits++;
        b.count_cut_digits = digits > 1 ? digits - 1 : 0;
        return b;
    }
    return b;
}
