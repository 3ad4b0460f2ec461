// The listing pass shared by both writers: one pass over the input in chunks
// of 9216 bytes, one record at a time in line_buf, each handed whole to
// text_buf.
//
// The procedure is the byte-by-byte one of the listing format, taken a line
// at a time: at each line start the fold test, then as many bytes as the
// line, the chunk and the next 512-byte boundary allow. The form (bytes a
// line, layout, translation column) is fixed for the whole pass, and so is
// the set of loops (portable or AVX2) that builds whole data lines and tests
// fold windows: each form and each set gets its own instance of the pass,
// so that the choice is made once a run, not once a line.
//
// A set of loops is a type with two static members:
//   template <int per_line, int layout, bool translated>
//   char* data_line(char* p, const unsigned char* src, int64_t address);
//       writes at p the whole data line of the per_line bytes at src, which
//       lie at address, and returns its end; it reads no byte outside them
//       and writes no further than p + line_buf_size;
//   bool all_equal(const unsigned char* p, long n, unsigned char fill);
//       the n bytes at p (1 to 64) all equal fill.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/io.h"
#include "driver/run_state.h"
#include "listing/listing.h"
#include "listing/records.h"

namespace listing_pass {

constexpr int block_size = 512;  // block boundaries of layouts 1 and 2

// Bytes between grouping spaces: 2 in layout 0, 4 in layout 1, none in 2.
constexpr int group_of(int layout) { return layout == 0 ? 2 : layout == 1 ? 4 : 0; }

// Characters in the hex field of a data line.
constexpr int hex_width(int per_line, int layout)
{
    return 2 * per_line + (group_of(layout) != 0 ? per_line / group_of(layout) - 1 : 0);
}

// Writes at p the start of a line's record, layout 0's address field or a
// line end alone, and returns its end.
template <int layout>
[[gnu::always_inline]] inline char* line_head(char* p, int64_t address)
{
    *p++ = '\n';
    if (layout == 0) {
        *p++ = ' ';
        p = hex_at(p, static_cast<uint64_t>(address), 7);
        *p++ = ' ';
        *p++ = ' ';
    }
    return p;
}

// Begins a record at a line start that the line's bytes will not fill.
template <int layout>
void start_line()
{
    begin_record();
    line_pos = static_cast<int>(line_head<layout>(line_buf, cur_addr) - line_buf);
}

// The fold tests of the line starts from at on, while they fold, within
// the rest bytes left in the chunk: each window is the next window bytes or
// the rest of the chunk. Returns the bytes folded, 0 when the first window
// does not fold.
template <long window, typename Loops>
[[gnu::always_inline]] inline long fold_windows(const unsigned char* at, long rest,
                                                unsigned char fill)
{
    long folded = 0;
    while (folded < rest) {
        long window_len = std::min(window, rest - folded);
        if (!Loops::all_equal(at + folded, window_len, fill))
            break;
        folded += window_len;
    }
    return folded;
}

// Lists whole data lines from at on, at most lines of them, straight into
// text_buf: the first is known not to fold, and the others follow as long
// as the fold test of each could not fold (its first byte differs from the
// byte before it) and text_buf has room for the next record without a
// drain. Returns the bytes listed. Lines that the fold test or a cut
// interrupts are rare, and keep to the steps of the pass.
template <int per_line, int layout, bool translated, typename Loops>
[[gnu::always_inline]] inline long list_data_lines(const unsigned char* at, long lines)
{
    if (text_len + line_buf_size > text_buf_size)
        drain_text();
    char* text = text_buf + text_len;
    char* const last_start = text_buf + text_buf_size - line_buf_size;  // the last without a drain
    int64_t address = cur_addr;
    const unsigned char* src = at;
    const unsigned char* const end = at + lines * per_line;
    do {
        text = Loops::template data_line<per_line, layout, translated>(text, src, address);
        src += per_line;
        address += per_line;
    } while (src < end && *src != src[-1] && text <= last_start);
    text_len = static_cast<int>(text - text_buf);
    cur_addr = address;
    return src - at;
}

// Appends the bytes numbered first_no, first_no + 1, ... (from 1) of the
// line: their digit pairs with the grouping spaces, and their translation
// characters in xlat_buf. Lines cut by a chunk or a block end are rare, so
// both sets of loops share this one.
template <int per_line, int group, bool translated>
void list_bytes(const unsigned char* src, int first_no, int n, int& xlat_len)
{
    char* p = line_buf + line_pos;
    for (int i = 0; i < n; i++) {
        int byte_no = first_no + i;
        store_pair(p, hex_pair[src[i]]);
        p += 2;
        if (group != 0 && byte_no % group == 0 && byte_no != per_line)
            *p++ = ' ';
        if (translated)
            xlat_buf[xlat_len++] = xlat_char[src[i]];
    }
    line_pos = static_cast<int>(p - line_buf);
}

// The whole pass; each instance is inlined into the one function that runs
// it, where the loops are inlined in turn.
template <int per_line, int layout, bool translated, typename Loops>
[[gnu::always_inline]] inline void write_listing()
{
    constexpr int group = group_of(layout);
    constexpr long window = 2L * per_line;

    int byte_no = 1;                 // number of the next byte within its line, from 1
    unsigned char compare_byte = 0;  // the byte before the line start
    int64_t run_windows = 0;         // fold windows in the open repeat line; never wraps
    int xlat_len = 0;                // characters in xlat_buf
    long got;                        // bytes of the latest read; -1 after a failed read
    int read_errno = 0;

    // The output is created once the input has proved readable: a listing
    // of a directory or an unreadable device leaves the file as it was.
    got = read_full(in_handle, in_buf, in_buf_size);
    if (got < 0) {
        tell_read_failure(errno);
        return;
    }
    open_output();
    bind_text(out_handle != 0 ? out_handle : STDOUT_FILENO);
    // A read ends short only at the input's end (or a terminal's end-of-file
    // mark, or a failure), so its chunks, counted from its start, are the
    // chunks that reads of one chunk each would give. Measured listing 64 MiB
    // to /dev/null: 4 to 9 % faster than a read a chunk; into a file on
    // tmpfs, where the writes take most of the time, no different.
    for (; got > 0; got = read_full(in_handle, in_buf, in_buf_size)) {
        for (long chunk_pos = 0; chunk_pos < got;) {
            const long chunk_end = std::min<long>(got, chunk_pos + chunk_size);
            while (chunk_pos < chunk_end) {
                const unsigned char* at = in_buf + chunk_pos;
                if (byte_no == 1) {
                    if (*at == compare_byte) {
                        long folded =
                            fold_windows<window, Loops>(at, chunk_end - chunk_pos, compare_byte);
                        if (folded > 0) {
                            if (run_windows == 0)
                                put_repeat_head(compare_byte, cur_addr);
                            run_windows += (folded + window - 1) / window;
                            cur_addr += folded;
                            chunk_pos += folded;
                            continue;
                        }
                    }
                    if (run_windows > 0) {
                        put_run_end(cur_addr);
                        run_windows = 0;
                    }
                    // Whole lines go in stretches; the rest of the steps
                    // below list lines cut by the chunk or the block end.
                    long lines_room = chunk_end - chunk_pos;
                    if (layout != 0)
                        lines_room = std::min<long>(lines_room, block_size - cur_addr % block_size);
                    if (lines_room >= per_line) {
                        chunk_pos += list_data_lines<per_line, layout, translated, Loops>(
                            at, lines_room / per_line);
                        compare_byte = in_buf[chunk_pos - 1];
                        if (layout != 0 && cur_addr % block_size == 0)
                            put_block_address_line(cur_addr);
                        continue;
                    }
                    start_line<layout>();
                    xlat_len = 0;
                }

                int listed = byte_no - 1;
                long n = std::min<long>(per_line - listed, chunk_end - chunk_pos);
                long to_boundary = block_size - (cur_addr + listed) % block_size;
                if (layout != 0)
                    n = std::min(n, to_boundary);
                chunk_pos += n;
                list_bytes<per_line, group, translated>(at, byte_no, n, xlat_len);
                byte_no += n;
                listed += n;

                if (listed == per_line) {
                    // A data line begun in an earlier chunk.
                    if (translated) {
                        append("  ", 2);
                        append(xlat_buf, xlat_len);
                    }
                    compare_byte = in_buf[chunk_pos - 1];
                    cur_addr += per_line;
                    put_record();
                    byte_no = 1;
                    if (layout != 0 && cur_addr % block_size == 0)
                        put_block_address_line(cur_addr);
                } else if (layout != 0 && n == to_boundary) {  // a block-end line
                    compare_byte = in_buf[chunk_pos - 1];
                    cur_addr += listed;
                    if (translated) {
                        append(" ", 1);
                        append(xlat_buf, xlat_len);
                        append("    ", 4);
                    } else {
                        append("  ", 2);
                    }
                    put_block_address(cur_addr);
                    put_record();
                    byte_no = 1;
                }
                // Otherwise the chunk ended inside the line: at the input's
                // end, where the line waits as the last line, or at an
                // end-of-file mark from a terminal, after which the line
                // goes on.
            }
        }
    }
    if (got < 0)
        read_errno = errno;

    if (run_windows > 0) {
        put_run_end(cur_addr);
    } else if (byte_no > 1) {  // the last line
        if (translated) {
            if (line_buf[line_pos - 1] != ' ')
                append(" ", 1);
            append(" ", 1);
            append(xlat_buf, xlat_len);
        }
        append("\n", 1);
        put_record();
    }
    if (out_handle != 0) {
        bind_text(STDOUT_FILENO);
        close_output(out_handle);
    }
    if (got < 0)  // told after the last record, which it must not split
        tell_read_failure(read_errno);
}

}  // namespace listing_pass
