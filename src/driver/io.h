// Every system call on the run's files goes through here, so that a call
// site is one line and this file decides what a failure prints.
#pragma once

#include <cassert>
#include <cstring>

#include "driver/run_state.h"

// Prints a message on standard output, in order with every text before it.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends the text gathered so far on its way, then gathers for fd instead.
void bind_text(int fd);

// The characters said on standard output so far, sent or gathered: a mark
// to take back what was said after it, while it is still gathered. False
// when some of it has gone out.
long said_so_far();
bool unsay_since(long mark);

// Writes out text_buf. A failure on the output file prints "write errno %d ",
// closes it and ends the run; on standard output it ends the run at once.
void drain_text();

// A record is built where it is to be sent, at the free end of text_buf,
// so that handing it over copies nothing. While it is open, a message or a
// drain would move that free end under it: builds with assertions keep
// record_open, and say() and drain_text() check it.
#ifndef NDEBUG
extern bool record_open;
#endif

inline void begin_record()
{
    if (text_len + line_buf_size > text_buf_size)
        drain_text();
#ifndef NDEBUG
    assert(!record_open);
    record_open = true;
#endif
    line_buf = text_buf + text_len;
    line_pos = 0;
}

// Hands the record, the first line_pos characters of line_buf, to the
// listing's destination.
inline void put_record()
{
#ifndef NDEBUG
    assert(record_open && line_pos <= longest_record);
    record_open = false;
#endif
    text_len += line_pos;
}

// Reads until n bytes have come or the input has ended, so that a pipe gives
// the chunks a file gives. Returns the count, or -1 when the read failed:
// the run has then failed, and errno tells why for " read errno %d ". A
// failure after some bytes is returned by the next call.
long read_full(int fd, void* buf, long n);

// " read errno %d ": a read of the input failed with error err.
void tell_read_failure(int err);

// Writes all n bytes. On failure tells it and returns false.
bool write_all(int fd, const void* buf, long n);

// Writes the n bytes at block times over, as write_all would one copy after
// the other, in as few calls as the system takes.
bool write_repeated(int fd, const void* block, long n, uint64_t times);

// "write errno %d ": a write failed with error err. The run has failed, and
// writes no more (write_failed).
void tell_write_failure(int err);

// Sends what has been said so far to standard output: one that cannot take
// it ends the run, before any file is created.
void show_console_line();

// Creates out_name, if there is one, into out_handle. An operation calls it
// once its input has proved usable, so that a refused or failed run leaves
// a file of that name as it was. A failure prints its message and ends the
// run.
void open_output();

// Closes a file that was written; a failure is a failed write, unless a
// write has already failed and been told.
void close_output(int fd);

// Flushes standard output and ends the process. A failed flush makes any
// exit code 1.
[[noreturn]] void end_run(int code);

// Makes sure descriptors 0 to 2 are taken, so that no file opened later
// lands on them; a closed standard output stays unwritable.
void guard_standard_descriptors();

// The file called name exists and is the input file itself (same device
// and inode), whatever name leads to it.
bool names_input(const char* name);

// The file called name exists and is the file that standard output writes
// to, a regular file or a pipe.
bool names_standard_output(const char* name);
