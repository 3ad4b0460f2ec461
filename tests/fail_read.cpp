// Preloaded into a run to make reads of one descriptor fail: once
// FAIL_AFTER bytes have been read from descriptor FAIL_FD (3 when unset),
// every further read of it fails with EIO. Reads that would pass the mark
// are cut short at it, as a device that fails partway would deliver.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" ssize_t read(int fd, void* buf, size_t n)
{
    using read_fn = ssize_t (*)(int, void*, size_t);
    static read_fn real_read = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    static const char* after = getenv("FAIL_AFTER");
    static const char* which = getenv("FAIL_FD");
    static long limit = after != nullptr ? atol(after) : -1;
    static int failing_fd = which != nullptr ? atoi(which) : 3;
    static long done = 0;
    if (fd != failing_fd || limit < 0)
        return real_read(fd, buf, n);
    if (done >= limit) {
        errno = EIO;
        return -1;
    }
    if (n > static_cast<size_t>(limit - done))
        n = static_cast<size_t>(limit - done);
    ssize_t got = real_read(fd, buf, n);
    if (got > 0)
        done += got;
    return got;
}
