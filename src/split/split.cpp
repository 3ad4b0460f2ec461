// A piece is complete once it holds 16383 bytes or more, and the next piece
// is created before it is known whether any input is left: so an input that
// ends just as a piece is complete leaves an empty last piece. Scripts that
// count pieces rely on that, so it stays.
//
// Every piece holds the bytes that reads of 4096 bytes, each filled to the
// full, would give it: 16384 bytes, fewer only in the last. The bytes move
// by a kernel copy where the files allow it, else through in_buf.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "driver/io.h"
#include "split/split.h"

namespace {

constexpr int64_t piece_size = 16384;
constexpr int64_t piece_complete = 0x3fff;

bool kernel_copy = true;   // copy_file_range has worked so far
bool read_failed = false;  // a read has failed: the split ends there
long first_read = 0;       // bytes of the first read, waiting in in_buf for the first piece

// Copies up to want bytes of the input into the piece, filling the request
// unless the input ends or a read fails, and returns the count. A failed
// read is told at once and sets read_failed: the split ends after the bytes
// that came before it. A failed write is told and ends the request. A read cut short by the end of
// the input, or by a failure that the next read tells, ends the request, as a read of 4096 bytes
// would: the piece it leaves at 16383 bytes is then complete.
int64_t copy_into_piece(int64_t want)
{
    int64_t copied = 0;
    if (first_read > 0) {
        long n = first_read;
        first_read = 0;
        if (!write_all(out_handle, in_buf, n))
            return 0;
        if (n < split_read_size)
            return n;  // the input ended there
        copied = n;
    }
    while (kernel_copy && copied < want) {
        ssize_t n = copy_file_range(in_handle, nullptr, out_handle, nullptr, want - copied, 0);
        if (n > 0) {
            copied += n;
        } else if (n == 0) {
            return copied;
        } else if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
            tell_write_failure(errno);  // the piece's side failed: a failed write
            return copied;
        } else if (errno != EINTR) {
            kernel_copy = false;  // files it cannot copy: the reads and writes below tell why
        }
    }
    while (copied < want) {
        long asked = static_cast<long>(std::min<int64_t>(split_read_size, want - copied));
        long n = read_full(in_handle, in_buf, asked);
        if (n < 0) {
            tell_read_failure(errno);
            read_failed = true;
            break;
        }
        if (!write_all(out_handle, in_buf, n))
            break;
        copied += n;
        if (n < asked)
            break;
    }
    return copied;
}

// The next name: the third letter runs a to z, then the second, and the
// first goes on by character code. Past the byte 0xff the name is empty,
// and its piece cannot be created.
void advance_piece_name()
{
    if (++piece_name[2] <= 'z')
        return;
    piece_name[2] = 'a';
    if (++piece_name[1] <= 'z')
        return;
    piece_name[1] = 'a';
    ++piece_name[0];
}

}  // namespace

void split_input()
{
    show_console_line();
    // The first piece is created once the input has proved readable, so
    // that a split of a folder leaves an xaa of an earlier split as it was.
    first_read = read_full(in_handle, in_buf, split_read_size);
    if (first_read < 0) {
        tell_read_failure(errno);
        return;
    }
    if (pending_read_errno != 0)
        kernel_copy = false;  // the next read tells the failure that ended this one
    for (;;) {
        // A piece of that name may already exist, and must not be the
        // input: truncating it would lose the input before it is read.
        out_handle = open(piece_name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (out_handle < 0 && errno == EEXIST) {
            if (names_input(piece_name)) {
                say(" Can't use same file for input and output\n");
                end_run(1);
            }
            out_handle = open(piece_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        }
        if (out_handle < 0) {
            say("EXIT from morvel with bad %s file open \n", piece_name);
            end_run(1);
        }
        cur_addr = 0;
        bool input_ended = false;
        while (cur_addr < piece_complete) {
            int64_t n = copy_into_piece(piece_size - cur_addr);
            cur_addr += n;
            if (write_failed) {  // the first failed write ends the split there
                close_output(out_handle);
                return;
            }
            if (read_failed || n == 0) {
                if (!read_failed)
                    say(" done ");  // a failed read was told in its place
                input_ended = true;
                break;
            }
        }
        close_output(out_handle);
        advance_piece_name();
        if (input_ended)
            return;
    }
}
