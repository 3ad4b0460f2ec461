/*
 * Holds what the listing tells against the bytes rebuilt from it and prints the first
 * disagreement. start_checks clears the state for a listing, the first address fixes checks.start,
 * and later addresses are due at that start plus the count rebuilt. A finding sets
 * checks.found_something, which silences the checks and tell functions after it, and an exit code
 * that start_checks does not clear.
 */
#include "compress/checks.h"

#include "driver/io.h"

address_checks checks;

namespace {

bool bare_layout;  // the text is of the bare layout

void tell_finding()
{
    checks.found_something = true;
    exit_code = 1;
}

unsigned long long wide(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

void start_checks()
{
    // This undoes an earlier set_checks_layout, so the layout has to be set after this call and
    // before the first address is checked.
    bare_layout = false;
    checks = {};
}

void set_checks_layout(bool bare) { bare_layout = bare; }

void expect_count(uint64_t listed, int cut_digits)
{
    checks.count_expected = true;
    checks.count_listed = listed;
    checks.count_cut_digits = cut_digits;
}

uint64_t count_against(uint64_t rebuilt)
{
    uint64_t count = checks.count_listed;
    // Drops one hexadecimal digit a turn until the count fits: 0x1e5 with two digits to cut,
    // against 0x1e, stops at 0x1e. A count still too high after the last cut is returned.
    for (int cut = 0; cut < checks.count_cut_digits && count > rebuilt; cut++)
        count >>= 4;
    return count;
}

uint64_t next_count(uint64_t rebuilt)
{
    uint64_t least = UINT64_MAX;
    if (!checks.count_expected)
        return least;
    uint64_t count = checks.count_listed;
    // The uncut count is a candidate too, hence one turn more than the digits to cut: for 0x10
    // rebuilt, 0x1e5, 0x1e and 0x1 give 0x1e.
    for (int cut = 0; cut <= checks.count_cut_digits; cut++, count >>= 4)
        if (count > rebuilt && count < least)
            least = count;
    return least;
}

uint64_t start_from(uint64_t address, uint64_t rebuilt)
{
    // An address below rebuilt wraps here and wraps back when rebuilt is added, so the first
    // address always agrees.
    if (!bare_layout)
        return address - rebuilt;
    // Rounding lets even the first address disagree: 0x400 after 0x1f0 bytes gives 0x210, rounded
    // to 0x200, so 0x3f0 was due.
    return address < rebuilt ? 0 : (address - rebuilt) & ~uint64_t{0x1ff};
}

bool check_address_fully(uint64_t address, uint64_t rebuilt, uint64_t line)
{
    if (checks.found_something)
        return false;
    if (!checks.start_known) {
        checks.start_known = true;
        checks.start = start_from(address, rebuilt);
    }
    uint64_t due = checks.start + rebuilt;
    if (address == due)
        return false;
    if (address > due)
        say(" address 0x%llx where 0x%llx was due: 0x%llx bytes lost before line %llu\n",
            wide(address), wide(due), wide(address - due), wide(line));
    else
        say(" address 0x%llx where 0x%llx was due: 0x%llx bytes too many before line %llu\n",
            wide(address), wide(due), wide(due - address), wide(line));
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
    // 0x1e / 0x10 is below 2 and 0x10 / 0x1 is 16, so 0x1e is told. With nothing rebuilt the first
    // test fails before any division.
    if (listed < rebuilt && above > rebuilt &&
        static_cast<double>(above) / static_cast<double>(rebuilt) <
            static_cast<double>(rebuilt) / static_cast<double>(listed))
        listed = above;
    if (rebuilt < listed)
        say(" rebuilt 0x%llx bytes, listed 0x%llx: 0x%llx bytes lost\n", wide(rebuilt),
            wide(listed), wide(listed - rebuilt));
    else
        say(" rebuilt 0x%llx bytes, listed 0x%llx: 0x%llx bytes too many\n", wide(rebuilt),
            wide(listed), wide(rebuilt - listed));
    tell_finding();
}

void tell_byte_shown_wrong(uint64_t rebuilt, unsigned char shown, uint64_t line)
{
    if (checks.found_something)
        return;
    uint64_t address = (checks.start_known ? checks.start : 0) + rebuilt;
    if (shown >= 0x20 && shown <= 0x7e)
        say(" byte 0x%llx shown as 0x%02x '%c' on line %llu\n", wide(address), shown, shown,
            wide(line));
    else
        say(" byte 0x%llx shown as 0x%02x on line %llu\n", wide(address), shown, wide(line));
    tell_finding();
}

void tell_repeat_line_not_as_listed(uint64_t rebuilt, uint64_t line)
{
    if (checks.found_something)
        return;
    uint64_t address = (checks.start_known ? checks.start : 0) + rebuilt;
    say(" repeat line at 0x%llx not as listed on line %llu\n", wide(address), wide(line));
    tell_finding();
}

void tell_start_not_in_text(uint64_t line)
{
    if (checks.found_something)
        return;
    say(" listing begins at 0x%llx on line %llu: its start is not in the text\n",
        wide(checks.start), wide(line));
    tell_finding();
}

void tell_checksum_differs()
{
    if (checks.found_something)
        return;
    say(" checksum of the bytes rebuilt is not the one listed\n");
    tell_finding();
}

void tell_nothing_rebuilt()
{
    if (checks.found_something)
        return;
    say(" nothing rebuilt\n");
    tell_finding();
}
