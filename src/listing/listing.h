// The listing writers: the input, from cur_addr to its end, as listing text.
#pragma once

#include <cstdint>

// Data lines with a translation column (no option, -1, -2, -3, -21, -31).
void write_translated_listing(int per_line, int layout);

// The same records without the translation column (-k, -k1, -k2, -k3).
void write_untranslated_listing(int per_line, int layout);

// Appends the block address of address to line_buf: nine digits, more once
// the address needs them.
void put_block_address(int64_t address);
