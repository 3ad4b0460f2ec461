#include "compress/checks.h"

#include <cstring>

#include "driver/io.h"

address_checks checks;

namespace {

bool bare_layout;       // the text is of the bare layout
bool count_expected;    // the banner line told the count listed
uint64_t count_listed;  // that count

}  // namespace

void start_checks(bool bare)
{
    bare_layout = bare;
    checks = {};
    count_expected = false;
}

void expect_count(uint64_t listed)
{
    count_expected = true;
    count_listed = listed;
}

void check_address_fully(uint64_t address, uint64_t rebuilt)
{
    if (checks.found_something)
        return;
    if (!checks.start_known) {
        checks.start_known = true;
        if (!bare_layout) {
            checks.start = address - rebuilt;
            return;
        }
        checks.start = address < rebuilt ? 0 : (address - rebuilt) & ~uint64_t{0x1ff};
    }
    uint64_t due = checks.start + rebuilt;
    if (address != due) {
        say(" address 0x%llx where 0x%llx was due\n", static_cast<unsigned long long>(address),
            static_cast<unsigned long long>(due));
        checks.found_something = true;
        exit_code = 1;
    }
}

void check_count(uint64_t rebuilt)
{
    if (checks.found_something || !count_expected || rebuilt == count_listed)
        return;
    say(" rebuilt 0x%llx bytes, listed 0x%llx\n", static_cast<unsigned long long>(rebuilt),
        static_cast<unsigned long long>(count_listed));
    checks.found_something = true;
    exit_code = 1;
}

namespace {

// Reads a number as "%lx" prints it, lowercase, backwards from the end of
// the n characters at line, after "0x": its value and the characters it
// takes with its "0x", or 0 when there is none.
long number_at_end(const unsigned char* line, long n, uint64_t& value)
{
    long digits = 0;
    while (digits < n && digits < 16 &&
           ((line[n - 1 - digits] >= '0' && line[n - 1 - digits] <= '9') ||
            (line[n - 1 - digits] >= 'a' && line[n - 1 - digits] <= 'f')))
        digits++;
    if (digits == 0 || n - digits < 2 || line[n - digits - 2] != '0' || line[n - digits - 1] != 'x')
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
    return n >= len && memcmp(line + n - len, text, len) == 0 ? n - len : -1;
}

}  // namespace

bool listed_count(const unsigned char* line, long n, uint64_t& count)
{
    static constexpr char head[] = "MORVEL 1.0 ";
    constexpr long head_len = sizeof head - 1;
    if (n > 0 && line[n - 1] == '\r')
        n--;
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
    count = offset_given ? processing : size;
    return true;
}
