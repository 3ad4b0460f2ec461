// Both listing writers: one pass over the input in chunks of 9216 bytes,
// one record at a time in line_buf, each handed whole to text_buf.
//
// The procedure is the byte-by-byte one of the listing format, taken a line
// at a time: at each line start the fold test, then as many bytes as the
// line, the chunk and the next 512-byte boundary allow. The form (bytes a
// line, layout, translation column) is fixed for the whole pass, so each
// form gets its own instance of the loop.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/io.h"
#include "listing/listing.h"
#include "listing/records.h"

namespace {

constexpr int block_size = 512;  // block boundaries of layouts 1 and 2

// True when the n bytes at p all equal fill; reads eight at a time, since
// runs of one byte are what an image is mostly made of.
bool all_equal(const unsigned char* p, long n, unsigned char fill)
{
    uint64_t pattern = fill * 0x0101010101010101ull;
    long i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        if (word != pattern)
            return false;
    }
    for (; i < n; i++)
        if (p[i] != fill)
            return false;
    return true;
}

// Begins a record at a line start: layout 0's address field, or a line end.
// Kept inline: it runs once a line.
template <int layout>
[[gnu::always_inline]] inline void start_line()
{
    begin_record();
    char* p = line_buf;
    *p++ = '\n';
    if (layout == 0) {
        *p++ = ' ';
        p = hex_at(p, static_cast<uint64_t>(cur_addr), 7);
        *p++ = ' ';
        *p++ = ' ';
    }
    line_pos = static_cast<int>(p - line_buf);
}

// Appends the bytes numbered first_no, first_no + 1, ... (from 1) of the
// line: their digit pairs with the grouping spaces, and their translation
// characters in xlat_buf.
template <int per_line, int group, bool translated>
void list_bytes(const unsigned char* src, int first_no, int n, int& xlat_len)
{
    char* p = line_buf + line_pos;
    for (int i = 0; i < n; i++) {
        int byte_no = first_no + i;
        memcpy(p, &hex_pair[src[i]], 2);
        p += 2;
        if (group != 0 && byte_no % group == 0 && byte_no != per_line)
            *p++ = ' ';
        if (translated)
            xlat_buf[xlat_len++] = xlat_char[src[i]];
    }
    line_pos = static_cast<int>(p - line_buf);
}

// A whole data line, the common case: every position is known beforehand,
// so the text goes in words straight to its place, the translation column
// included. Each word may reach a few characters past its text; what
// follows overwrites them.
template <int per_line, int group, bool translated>
void list_line(const unsigned char* src)
{
    char* p = line_buf + line_pos;
    constexpr int hex_width = 2 * per_line + (group != 0 ? per_line / group - 1 : 0);
    char* column = p + hex_width + 2;
    if (group == 2) {
        for (int i = 0; i < per_line; i += 2) {
            uint64_t word =
                hex_pair[src[i]] | uint64_t{hex_pair[src[i + 1]]} << 16 | uint64_t{' '} << 32;
            memcpy(p, &word, 8);
            p += 5;
        }
    } else {
        for (int i = 0; i < per_line; i += 4) {
            uint64_t word = hex_pair[src[i]] | uint64_t{hex_pair[src[i + 1]]} << 16 |
                            uint64_t{hex_pair[src[i + 2]]} << 32 |
                            uint64_t{hex_pair[src[i + 3]]} << 48;
            memcpy(p, &word, 8);
            p += 8;
            if (group == 4)
                *p++ = ' ';
        }
    }
    if (group != 0)
        p--;  // no grouping space after the last byte of a data line
    if (!translated) {
        line_pos = static_cast<int>(p - line_buf);
        return;
    }
    for (int i = 0; i < per_line; i += 8) {
        uint64_t bytes;
        memcpy(&bytes, src + i, 8);
        uint64_t shown = xlat_word(bytes);
        memcpy(column + i, &shown, 8);
    }
    p[0] = ' ';
    p[1] = ' ';
    line_pos = static_cast<int>(column + per_line - line_buf);
}

// A line end, two spaces and the block address of cur_addr.
void put_block_address_line()
{
    begin_record();
    append("\n  ", 3);
    put_block_address(cur_addr);
    put_record();
}

template <int per_line, int layout, bool translated>
void write_listing()
{
    constexpr int group = layout == 0 ? 2 : layout == 1 ? 4 : 0;
    constexpr long window = 2L * per_line;

    int byte_no = 1;                 // number of the next byte within its line, from 1
    unsigned char compare_byte = 0;  // the byte before the line start
    int64_t run_windows = 0;         // fold windows in the open repeat line; never wraps
    int xlat_len = 0;                // characters in xlat_buf
    long chunk_len;                  // bytes in the current chunk; -1 after a failed read
    int read_errno = 0;

    // The output is created once the input has proved readable: a listing
    // of a directory or an unreadable device leaves the file as it was.
    chunk_len = read_full(in_handle, in_buf, chunk_size);
    if (chunk_len < 0) {
        tell_read_failure(errno);
        return;
    }
    open_output();
    bind_text(out_handle != 0 ? out_handle : STDOUT_FILENO);
    for (; chunk_len > 0; chunk_len = read_full(in_handle, in_buf, chunk_size)) {
        long chunk_pos = 0;
        while (chunk_pos < chunk_len) {
            const unsigned char* at = in_buf + chunk_pos;
            if (byte_no == 1) {
                if (*at == compare_byte) {
                    long window_len = std::min(window, chunk_len - chunk_pos);
                    if (all_equal(at, window_len, compare_byte)) {
                        if (++run_windows == 1)
                            put_repeat_head(compare_byte, cur_addr);
                        cur_addr += window_len;
                        chunk_pos += window_len;
                        continue;
                    }
                }
                if (run_windows > 0) {
                    put_run_end(cur_addr);
                    run_windows = 0;
                }
                start_line<layout>();
                xlat_len = 0;
            }

            int listed = byte_no - 1;
            long n = std::min<long>(per_line - listed, chunk_len - chunk_pos);
            long to_boundary = block_size - (cur_addr + listed) % block_size;
            if (layout != 0)
                n = std::min(n, to_boundary);
            chunk_pos += n;
            if (n == per_line)
                list_line<per_line, group, translated>(at);
            else
                list_bytes<per_line, group, translated>(at, byte_no, n, xlat_len);
            byte_no += n;
            listed += n;

            if (listed == per_line) {
                // A data line; one begun in an earlier chunk still lacks
                // its translation column.
                if (translated && n != per_line) {
                    append("  ", 2);
                    append(xlat_buf, xlat_len);
                }
                compare_byte = in_buf[chunk_pos - 1];
                cur_addr += per_line;
                put_record();
                byte_no = 1;
                if (layout != 0 && cur_addr % block_size == 0)
                    put_block_address_line();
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
            // Otherwise the chunk ended inside the line: at the input's end,
            // where the line waits as the last line, or at an end-of-file
            // mark from a terminal, after which the line goes on.
        }
    }
    if (chunk_len < 0)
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
    if (chunk_len < 0)  // told after the last record, which it must not split
        tell_read_failure(read_errno);
}

template <bool translated>
void write_form(int per_line, int layout)
{
    if (layout == 1)
        write_listing<24, 1, translated>();
    else if (layout == 2)
        write_listing<32, 2, translated>();
    else if (per_line == 24)
        write_listing<24, 0, translated>();
    else if (per_line == 32)
        write_listing<32, 0, translated>();
    else
        write_listing<16, 0, translated>();
}

}  // namespace

void write_translated_listing(int per_line, int layout) { write_form<true>(per_line, layout); }

void write_untranslated_listing(int per_line, int layout) { write_form<false>(per_line, layout); }
