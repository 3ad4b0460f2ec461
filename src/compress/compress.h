// The compressor: a listing text back into the bytes it lists.
#pragma once

#include <cstdint>

// Rebuilds the bytes that the listing in the input lists into the output:
// the input is a listing file, or a console session that holds listings.
void compress_listing();

// Reads the text as a session, from the count characters of the first chunk
// at text_cursor, the ahead characters read after it and the rest of
// in_handle, unless the text has ended; its first line is the text's line
// first_line. Rebuilds the bytes of the listing it reads into the output,
// which it creates when the first listing begins, and closes it. False
// when the text holds no listing: nothing is then created.
bool parse_text(long count, long ahead, bool text_ended, uint64_t first_line);
