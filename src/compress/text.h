// The listing text as the parser reads it: the chunk in in_buf, from the
// cursor on. Where the chunks end decides how many spaces the end of the
// text prints and where a failed write or read leaves it, so the chunks
// are exactly those of the steps: a refill keeps the characters left (one
// or two, up to eighteen before a repeat line) and reads after them up to a
// full chunk; a fresh chunk keeps nothing.
//
// The text is read a whole in_buf at a time, though: what lies past the
// end of the chunk is "ahead", and the chunk reads of the steps take it from
// there, as if they had read it then. So the parser also sees a grown
// address whole across a chunk end.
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

// Reads more of the text after what lies in in_buf from the cursor on,
// which is first moved to the front: as much as in_buf holds. A read that
// fails while characters are still ahead is told when they are used up, as
// the chunk reads of the steps would meet it.
inline void read_ahead(parse_state& st)
{
    if (st.read_failed || st.text_ended)
        return;
    long kept = st.chars_left + st.chars_ahead;
    memmove(in_buf, st.cursor, kept);
    st.cursor = in_buf;
    long got = read_full(in_handle, in_buf + kept, in_buf_size - kept);
    // Short of what was asked: the end, unless a failure came after some
    // characters (the next read tells it).
    st.text_ended = got >= 0 && got < in_buf_size - kept && pending_read_errno == 0;
    if (got > 0) {
        st.chars_ahead += got;
    } else if (got < 0 && st.chars_ahead > 0) {
        pending_read_errno = errno;
    } else if (got < 0) {
        st.read_failed = true;
        tell_read_failure(errno);
    }
}

// The next chunk, as a read of the steps gives it: the characters left stay
// and as many follow them as make a full chunk. Returns what that read
// returns, last_read: the characters delivered, 0 at the end of the text, -1
// when the read failed.
inline long refill(parse_state& st)
{
    long asked = chunk_size - st.chars_left;
    if (st.chars_ahead < asked)
        read_ahead(st);
    long delivered = st.chars_ahead < asked ? st.chars_ahead : asked;
    st.chars_left += delivered;
    st.chars_ahead -= delivered;
    st.last_read = delivered > 0 ? delivered : st.read_failed ? -1 : 0;
    st.steps_to_chunk_end = false;
    return st.last_read;
}

// Drops the rest of the chunk and reads a fresh one. Returns last_read.
inline long read_fresh_chunk(parse_state& st)
{
    consume(st, st.chars_left);
    return refill(st);
}

// Makes sure that want characters from the cursor on are in in_buf, unless
// the text ends before; the chunk's end does not move.
inline void look_ahead(parse_state& st, long want)
{
    if (st.chars_left + st.chars_ahead < want && st.last_read > 0)
        read_ahead(st);
}

// Nothing follows the characters read: the text ends there.
inline bool nothing_more(const parse_state& st)
{
    return st.text_ended || st.read_failed || st.last_read <= 0;
}
