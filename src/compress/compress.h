// The compressor: a listing text back into the bytes it lists.
#pragma once

// Reads the first chunk of the listing, steps over what a console capture
// puts in front of it, recognises its layout and hands it to a parser.
void compress_listing();

// Rebuild the bytes of a listing of layout 0 (address fields on data lines)
// or of layouts 1 and 2 (bare data lines), from the count characters of the
// first chunk at text_cursor, the ahead characters read after it, and the
// rest of in_handle, unless the text has ended; they close out_handle.
void parse_addressed_listing(long count, long ahead, bool text_ended);
void parse_bare_listing(long count, long ahead, bool text_ended);
