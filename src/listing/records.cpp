#include "listing/records.h"

#include <cstring>

#include "driver/io.h"
#include "listing/listing.h"

void put_block_address(int64_t address)
{
    char* end = put_hex(line_buf + line_pos, static_cast<uint64_t>(address), 9);
    line_pos = static_cast<int>(end - line_buf);
}

void put_repeat_head(unsigned char fill, int64_t address)
{
    static constexpr char head[] = "\n      *  ";
    begin_record();
    char* p = line_buf;
    memcpy(p, head, sizeof head - 1);
    p += sizeof head - 1;
    memcpy(p, &hex_pair[fill], 2);
    p += 2;
    *p++ = ' ';
    *p++ = ' ';
    finish_record(put_hex(p, static_cast<uint64_t>(address), 7));
}

void put_run_end(int64_t address)
{
    begin_record();
    char* p = line_buf;
    *p++ = '-';
    finish_record(put_hex(p, static_cast<uint64_t>(address), 7));
}
