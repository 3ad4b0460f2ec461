#include "compress/addresses.h"

#include "driver/run_state.h"

// The hexadecimal digits at p, within n characters, when there are 16 or
// fewer: their count and their value. 0 when there are more.
static int address_digits(const unsigned char* p, long n, uint64_t& value)
{
    uint64_t v = 0;
    int digits = 0;
    for (int d; digits < n && (d = digit_value(p[digits])) >= 0; digits++) {
        if (digits == 16)
            return 0;
        v = v * 16 + d;
    }
    value = v;
    return digits;
}

int wide_digits(const unsigned char* p, long n, uint64_t& value)
{
    int digits = address_digits(p, n, value);
    return digits >= 8 && value >= wide_address ? digits : 0;
}

int block_digits(const unsigned char* p, long n, uint64_t& value)
{
    int digits = address_digits(p, n, value);
    return digits >= 9 ? digits : 0;
}

bool joined_block_address(const unsigned char* p, long n, uint64_t& value)
{
    int digits = block_digits(p, n, value);
    if (digits == 0 || value % 0x200 != 0)
        return false;
    long after = digits;
    if (after < n && p[after] == '\r')
        after++;
    return after == n || p[after] == '\n';
}

// White space of a repeat line's field: a line end or a carriage return
// ends the line, and the scan, there.
static bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool scan_address(const unsigned char* p, long n, int64_t& value)
{
    long i = 0;
    while (i < n && is_white(p[i]))
        i++;
    int width = 7;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        i++;
        width--;
    }
    int64_t v = 0;
    int digits = 0;
    for (int d; digits < width && i < n && (d = digit_value(p[i])) >= 0; i++, digits++)
        v = v * 16 + d;
    value = negative ? -v : v;
    return digits > 0;
}
