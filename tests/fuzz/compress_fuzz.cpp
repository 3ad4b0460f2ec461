// Feeds arbitrary texts to the compressor in process, through memory-backed
// files, and checks each run against the step rules (step_rules.h): the same
// rebuilt bytes, the same messages, the same exit code; and, for a text
// without repeat lines, no more bytes than half its length. A second run of
// each text has every write fail.
//
// Build and run (clang, under ASan and UBSan):
//   cmake --preset fuzz && cmake --build --preset fuzz
//   mkdir -p /tmp/corpus && cp tests/fuzz/corpus/* /tmp/corpus/
//   build/fuzz/compress_fuzz -max_len=20000 -max_total_time=60 /tmp/corpus
// A crash leaves its input as crash-* in the current folder (or where
// -artifact_prefix= says); run the target on that file alone to replay it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compress/compress.h"
#include "driver/run_state.h"
#include "step_rules.h"

namespace {

// Output beyond this fails as on a full file system, so that a repeat line
// of a huge run ends in failed writes instead of a long wait.
constexpr uint64_t output_cap = 2 << 20;
// Runs that rebuild more than this are checked for no crash only.
constexpr uint64_t compare_cap = 1 << 20;

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "compress_fuzz: %s\n", what);
    abort();
}

std::string read_back(int fd, uint64_t n)
{
    std::string s(n, '\0');
    uint64_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, s.data() + got, n - got, static_cast<off_t>(got));
        if (r <= 0)
            fail("cannot read the output back");
        got += static_cast<uint64_t>(r);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0)
        fail("cannot send standard output to /dev/null");
    close(null_fd);
    rlimit limit{output_cap, output_cap};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        fail("cannot limit the output size");
    return 0;
}

namespace {

struct Run {
    std::string messages;
    int exit_code;
    uint64_t out_size;
    int out_keep;  // a second descriptor of the output, or -1
};

// One run of compress_listing on the text, with out_fd as the output.
Run compress_text(const uint8_t* data, size_t size, int out_fd)
{
    int in_fd = memfd_create("listing", 0);
    if (in_fd < 0)
        fail("memfd_create");
    if (size > 0 && write(in_fd, data, size) != static_cast<ssize_t>(size))
        fail("cannot store the text");
    lseek(in_fd, 0, SEEK_SET);
    Run run{};
    run.out_keep = dup(out_fd);  // the parser closes out_handle

    in_handle = in_fd;
    out_handle = out_fd;
    exit_code = 0;
    write_failed = false;
    text_len = 0;
    out_ptr = out_block;
    text_cursor = in_buf;
    compress_listing();
    run.messages.assign(text_buf, static_cast<size_t>(text_len));
    run.exit_code = exit_code;
    text_len = 0;
    if (fcntl(out_fd, F_GETFD) != -1)
        close(out_fd);  // refused: no parser ran
    close(in_fd);

    struct stat st;
    if (fstat(run.out_keep, &st) != 0)
        fail("fstat");
    run.out_size = static_cast<uint64_t>(st.st_size);
    return run;
}

void check(const Run& run, const step_rules::Result& expected, const std::string& bytes)
{
    if (run.out_size != expected.size || bytes != expected.bytes) {
        fprintf(stderr, "rebuilt %llu bytes, the steps give %llu\n",
                static_cast<unsigned long long>(run.out_size),
                static_cast<unsigned long long>(expected.size));
        fail("rebuilt bytes differ from the steps");
    }
    if (run.messages != expected.messages) {
        fprintf(stderr, "printed \"%s\", the steps print \"%s\"\n", run.messages.c_str(),
                expected.messages.c_str());
        fail("messages differ from the steps");
    }
    if (run.exit_code != expected.exit_code)
        fail("exit code differs from the steps");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    signal(SIGXFSZ, SIG_IGN);  // each time: libFuzzer installs its own handler after start-up
    std::string text(reinterpret_cast<const char*>(data), size);

    int out_fd = memfd_create("rebuilt", 0);
    if (out_fd < 0)
        fail("memfd_create");
    Run run = compress_text(data, size, out_fd);
    // Without a pair of spaces or a space and a star there is no repeat
    // line, and below code 128 no character is folded twice into a digit:
    // every byte then takes two characters of the text.
    bool pairs_only = text.find('*') == std::string::npos && text.find("  ") == std::string::npos &&
                      std::none_of(text.begin(), text.end(), [](char c) {
                          return c & 0x80;
                      });
    if (pairs_only && run.out_size > size / 2 + 1)
        fail("more bytes than the text lists");
    step_rules::Result expected = step_rules::compress(text, 0, compare_cap);
    if (expected.size <= compare_cap)
        check(run, expected, read_back(run.out_keep, run.out_size));
    close(run.out_keep);

    // Every write failing: an output open for reading only (errno 9).
    int read_only = open("/dev/null", O_RDONLY);
    if (read_only < 0)
        fail("cannot open /dev/null");
    run = compress_text(data, size, read_only);
    close(run.out_keep);
    expected = step_rules::compress(text, EBADF);
    check(run, expected, "");
    return 0;
}
