/*
 * Builds the repeat and block address records in line_buf, each handed over whole before the next
 * begins.
 */
#include "listing/records.h"

#include <cstring>

#include "driver/io.h"
#include "listing/listing.h"

void put_block_address(int64_t address) { append_hex(static_cast<uint64_t>(address), 9); }

void put_repeat_head(unsigned char fill, int64_t address)
{
    begin_record();
    append("\n      *  ", 10);
    append_pair(fill);
    append("  ", 2);
    append_hex(static_cast<uint64_t>(address), 7);
    put_record();
}

void put_run_end(int64_t address)
{
    begin_record();
    // Continues the line put_repeat_head left open: a run from 0x40 up to 0x80 reads
    // 0000040-0000080.
    append("-", 1);
    append_hex(static_cast<uint64_t>(address), 7);
    put_record();
}

void put_block_address_line(int64_t address)
{
    begin_record();
    // The line end leads because data lines are written without one behind them.
    append("\n  ", 3);
    put_block_address(address);
    put_record();
}
