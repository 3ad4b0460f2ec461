#include "driver/io.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Standard output has failed: whatever is still queued for it is dropped,
// since there is nowhere to say anything.
[[noreturn]] static void abandon_stdout()
{
    text_len = 0;
    exit(1);
}

// After a write that stored nothing (done 0 or less): whether to write
// again. Otherwise errno tells why it failed.
static bool write_again(int fd, ssize_t done)
{
    if (done == 0) {
        errno = EIO;
        return false;
    }
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN)
        return false;
    pollfd ready = {fd, POLLOUT, 0};  // a descriptor set not to block: wait for room
    return poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

static bool write_fd(int fd, const char* buf, long n)
{
    while (n > 0) {
        ssize_t done = write(fd, buf, n);
        if (done <= 0) {
            if (write_again(fd, done))
                continue;
            return false;
        }
        buf += done;
        n -= done;
    }
    return true;
}

#ifndef NDEBUG
bool record_open = false;
#endif

static long text_sent;  // characters of standard output's text that have gone out

long said_so_far() { return text_fd == STDOUT_FILENO ? text_sent + text_len : -1; }

bool unsay_since(long mark)
{
    if (text_fd != STDOUT_FILENO || mark < text_sent || mark > text_sent + text_len)
        return false;
    text_len = static_cast<int>(mark - text_sent);
    return true;
}

void drain_text()
{
    assert(!record_open);
    int n = text_len;
    text_len = 0;
    if (text_fd == STDOUT_FILENO)
        text_sent += n;
    if (write_fd(text_fd, text_buf, n))
        return;
    if (text_fd == STDOUT_FILENO)
        abandon_stdout();
    int err = errno;
    close(text_fd);
    text_fd = STDOUT_FILENO;
    tell_write_failure(err);
    end_run(1);
}

void bind_text(int fd)
{
    if (text_len > 0)
        drain_text();
    text_fd = fd;
}

void say(const char* format, ...)
{
    assert(!record_open);
    va_list args;
    if (text_fd == STDOUT_FILENO) {
        int room = text_buf_size - text_len;
        va_start(args, format);
        int n = vsnprintf(text_buf + text_len, room, format, args);
        va_end(args);
        if (n >= 0 && n < room) {
            text_len += n;
            return;
        }
        if (text_len > 0)
            drain_text();
    }
    // Longer than the buffer (a very long file name), or the buffer is
    // gathering a listing for a file: straight to standard output.
    va_start(args, format);
    int n = vdprintf(STDOUT_FILENO, format, args);
    va_end(args);
    if (n < 0)
        abandon_stdout();
    text_sent += n;
}

long read_full(int fd, void* buf, long n)
{
    if (pending_read_errno != 0) {
        errno = pending_read_errno;
        pending_read_errno = 0;
        return -1;
    }
    long got = 0;
    while (got < n) {
        ssize_t r = read(fd, static_cast<char*>(buf) + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            exit_code = 1;
            if (got == 0)
                return -1;
            pending_read_errno = errno;
            break;
        }
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

void tell_read_failure(int err) { say(" read errno %d ", err); }

bool write_all(int fd, const void* buf, long n)
{
    if (write_fd(fd, static_cast<const char*>(buf), n))
        return true;
    tell_write_failure(errno);
    return false;
}

bool write_repeated(int fd, const void* block, long n, uint64_t times)
{
    constexpr int most = IOV_MAX < 1024 ? IOV_MAX : 1024;
    iovec copies[most];
    const char* bytes = static_cast<const char*>(block);
    uint64_t left = n * times;
    while (left > 0) {
        // The copy cut by a short write goes on from where the write stopped.
        long cut = static_cast<long>((n * times - left) % n);
        int count = 0;
        uint64_t asked = 0;
        while (count < most && asked < left) {
            long from = count == 0 ? cut : 0;
            copies[count++] = {const_cast<char*>(bytes + from), static_cast<size_t>(n - from)};
            asked += n - from;
        }
        ssize_t done = writev(fd, copies, count);
        if (done <= 0) {
            if (write_again(fd, done))
                continue;
            tell_write_failure(errno);
            return false;
        }
        left -= done;
    }
    return true;
}

void tell_write_failure(int err)
{
    say("write errno %d ", err);
    write_failed = true;
    exit_code = 1;
}

void show_console_line()
{
    if (text_fd == STDOUT_FILENO && text_len > 0)
        drain_text();
}

void open_output()
{
    if (out_name == nullptr)
        return;
    show_console_line();
    out_handle = open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out_handle < 0) {
        say("EXIT from morvel with bad outputfile %s open \n", out_name);
        end_run(1);
    }
}

void close_output(int fd)
{
    if (close(fd) != 0 && errno != EINTR && !write_failed)
        tell_write_failure(errno);
}

void end_run(int code)
{
    if (text_len > 0)
        drain_text();
    exit(code);
}

void guard_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        // Standard output opened for reading only: every write to it fails
        // as a write to a closed descriptor does.
        int flags = fd == STDOUT_FILENO ? O_RDONLY : O_RDWR;
        if (open("/dev/null", flags) != fd)
            exit(1);
    }
}

bool names_input(const char* name)
{
    struct stat other;
    return stat(name, &other) == 0 && other.st_dev == file_info.st_dev &&
           other.st_ino == file_info.st_ino;
}

bool names_standard_output(const char* name)
{
    struct stat out, named;
    return fstat(STDOUT_FILENO, &out) == 0 && (S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode)) &&
           stat(name, &named) == 0 && named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}
