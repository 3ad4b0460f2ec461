// The listing text as the parser reads it: the chunk in in_buf, from the
// cursor on. Where the chunks end decides how many spaces the end of the
// text prints and where a failed write or read leaves it, so the chunks
// are exactly those of the steps: a refill keeps the characters left (one
// or two, up to eighteen before a repeat line) and reads after them up to a
// full chunk; a fresh chunk keeps nothing.
//
// To see a grown address whole, characters may be read past the end of the
// chunk ("ahead"). They lie in in_buf right after it, and the next read of
// the steps takes them first, as if it had read them then.
#pragma once

#include <cerrno>
#include <cstring>

#include "compress/parser.h"
#include "driver/io.h"

inline void consume(parse_state& st, long n)
{
    st.cursor += n;
    st.chars_left -= n;
}

// Consumes the n characters of a grown address, which may run past the end
// of the chunk: the chunk then ends after them.
inline void consume_wide(parse_state& st, long n)
{
    consume(st, n);
    if (st.chars_left < 0) {
        st.chars_ahead += st.chars_left;
        st.chars_left = 0;
    }
}

inline long read_text(parse_state& st, unsigned char* at, long n)
{
    if (st.read_failed)
        return -1;
    long got = read_full(in_handle, at, n);
    if (got < 0) {
        st.read_failed = true;
        tell_read_failure(errno);
    }
    return got;
}

// The characters left and those read ahead, moved to the front of in_buf.
inline void move_to_front(parse_state& st)
{
    memmove(in_buf, st.cursor, st.chars_left + st.chars_ahead);
    st.cursor = in_buf;
}

// Keeps the characters left and reads after them up to a full chunk.
// Returns the read's result, last_read.
inline long refill(parse_state& st)
{
    move_to_front(st);
    long delivered = st.chars_ahead;
    st.chars_left += st.chars_ahead;
    st.chars_ahead = 0;
    long got = read_text(st, in_buf + st.chars_left, chunk_size - st.chars_left);
    if (got > 0) {
        st.chars_left += got;
        delivered += got;
    }
    st.last_read = delivered > 0 ? delivered : got;
    st.steps_to_chunk_end = false;
    return st.last_read;
}

// Drops the rest of the chunk and reads a fresh one. Returns last_read.
inline long read_fresh_chunk(parse_state& st)
{
    consume(st, st.chars_left);
    return refill(st);
}

// Reads past the end of the chunk, without moving it, when fewer than want
// characters lie from the cursor on.
inline void look_ahead(parse_state& st, long want)
{
    if (st.chars_left + st.chars_ahead >= want || st.last_read <= 0 || st.read_failed)
        return;
    move_to_front(st);
    long got = read_text(st, in_buf + st.chars_left + st.chars_ahead,
                         chunk_size - st.chars_left - st.chars_ahead);
    if (got > 0)
        st.chars_ahead += got;
}
