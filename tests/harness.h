// Runs a program (the built morvel unless told otherwise) as a child process,
// without a shell, in a fresh temporary directory, and captures everything
// it leaves: standard output, standard error, the exit status and the files.
// This is the one place where the tests start a process.
//
// The directories of a test are made under TMPDIR (/tmp when it is unset)
// and removed when the test ends, passed or failed. The test process
// ignores SIGXFSZ, so that a write past a file-size limit (ulimit -f) fails
// the test, or skips it, instead of killing the process with its folders
// still there; each child starts with the signal's default action.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RunResult {
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error
    int code = -1;    // exit code, or 128 + the signal that ended the child
};

struct RunOptions {
    std::string program;              // the program to run; empty: morvel
    std::vector<std::string> env;     // NAME=value entries that replace or add to the environment
    std::string stdin_data;           // fed through a pipe; empty: /dev/null
    std::string stdout_path;          // standard output opened on this file (from dir), not a pipe
    bool stdout_append = false;       // stdout_path opened for appending, not truncated
    bool stderr_to_stdout = false;    // standard error is standard output (2>&1)
    // With on_terminal, standard input, output and error are a terminal (a
    // pseudo-terminal) on which terminal_input is typed, then an end of
    // file; out is what the terminal shows.
    bool on_terminal = false;
    std::string terminal_input;  // ends with a line end, so that the end of file stands alone
    bool stdout_nonblocking = false;  // the pipe set not to block, as one shared may be
    int stdout_read_delay_ms = 0;     // standard output is first read after this long
    int64_t file_size_limit = -1;     // with 0 or more: the child's RLIMIT_FSIZE, in bytes
    bool close_stdin = false;         // the child starts with descriptor 0 closed
    bool close_stdout = false;        // the child starts with descriptor 1 closed
    bool ignore_sigpipe = false;      // the child starts with SIGPIPE ignored
    bool close_pipe_early = false;    // the reader closes standard output's pipe at once
    long run_as_uid = -1;             // with 0 or more: the child runs as this user...
    long run_as_gid = -1;             // ...and group, with no other groups
    int timeout_seconds = 120;        // a child still running then is killed and the test fails
    long fail_read_after = -1;  // with 0 or more: reads of descriptor 3 fail after so many bytes
    // With a name: a helper process writes fifo_data into the FIFO of that
    // name (made in dir when missing) in bursts of fifo_burst bytes with a
    // pause after each, so that reads find only part of what they ask for.
    std::string fifo;
    std::string fifo_data;
    size_t fifo_burst = 1024;
};

// Bytes planted into a sparse file at a position.
struct Plant {
    uint64_t at;
    std::string bytes;
};

// Entries of a directory by name: a regular file by its bytes, anything
// else by a description (see snapshot()).
using Files = std::map<std::string, std::string>;

class MorvelTest : public ::testing::Test {
protected:
    std::string dir;  // the current case's directory: fresh for every test and every fresh_dir()

    void SetUp() override;
    void TearDown() override;

    // Moves to a new, empty directory, so that each case of a table starts
    // from nothing. The earlier ones stay until the test ends.
    void fresh_dir();

    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {});

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write_file(const std::string& name, const std::string& bytes);
    void write_files(const Files& files);
    std::string read_file(const std::string& name);
    bool exists(const std::string& name);
    std::vector<std::string> files();  // names in dir, sorted

    // Every entry of dir. A directory is described by the names it holds, a
    // symbolic link by its target, anything else but a regular file by its
    // kind; each description begins with a NUL byte, so that no file in the
    // tests is taken for one.
    Files snapshot();
    // dir holds exactly these entries (as snapshot() gives them).
    void expect_files(const Files& expected);

    // A UNIX socket called name: it has a status but cannot be opened.
    void make_socket(const std::string& name);

    // Makes name a sparse file of size bytes: zeros but for the planted
    // bytes. Returns "" once it is made, or why it cannot be: a file-size
    // limit below size, or a file system that refuses such a file; the test
    // then skips with that reason (MAKE_SPARSE_OR_SKIP).
    std::string make_sparse(const std::string& name, uint64_t size,
                            const std::vector<Plant>& plants = {});

    // Sets options for a run that must not have root's rights, such as a
    // write into a read-only folder: run by root, the child runs as the
    // user nobody, and runs a copy of the program in a folder of its own
    // under TMPDIR or /tmp, since the build tree may lie where only root
    // can go (a checkout in a folder of mode 700); run by another user, as
    // that user. Returns "" once they are set, or why nobody can run any
    // copy; the test then skips (UNPRIVILEGED_OR_SKIP).
    std::string unprivileged(RunOptions& options);

private:
    std::string root;                       // holds every directory of the test
    std::vector<std::string> program_dirs;  // folders of the copies that unprivileged() made
    int cases = 0;
};

#define MAKE_SPARSE_OR_SKIP(name, size, plants)                                \
    if (std::string why_not = make_sparse(name, size, plants); !why_not.empty()) \
    GTEST_SKIP() << why_not

#define UNPRIVILEGED_OR_SKIP(options)                                  \
    if (std::string why_not = unprivileged(options); !why_not.empty()) \
    GTEST_SKIP() << why_not

// The program that the kernel hands program to, through binfmt_misc, such
// as qemu-user for a program of another architecture (resolved to its
// file: "/usr/bin/qemu-s390x"), or "" when the kernel runs program itself.
// It is the kernel's own choice: an enabled entry of binfmt whose magic,
// under its mask, matches program's first bytes (were there two, the
// kernel would take the one registered last, which the folder does not
// tell). Tests that only the emulator breaks skip where the program's
// interpreter is qemu-user.
std::string interpreter_of(const std::string& program,
                           const std::string& binfmt = "/proc/sys/fs/binfmt_misc");
// Whether interpreter (as interpreter_of() gives it) is qemu-user.
bool is_qemu(const std::string& interpreter);

// snapshot()'s description of a symbolic link to target.
std::string link_entry(const std::string& target);
// snapshot()'s description of a directory that holds these names.
std::string directory_entry(const std::vector<std::string>& names = {});

// The run printed out on standard output and err on standard error, and
// ended with code.
void expect_run(const RunResult& r, const std::string& out, int code, const std::string& err = "");

// The name of a split's piece i (0: xaa): the last two letters count in
// base 26, the first goes on from x by character code.
std::string nth_piece_name(size_t i);

// The text of a console line as the driver prints it: banner, then the size.
std::string banner_line(const std::string& input, uint64_t size);

// A text as a console that ends its lines with CR LF shows it.
std::string with_crlf(const std::string& text);

// The console capture of a listing run: the banner and size line of an
// input of size bytes (with the offset lines when offset_given or start is
// not 0), the listing, and with crlf each line end as CR LF.
std::string as_capture(const std::string& listing, uint64_t size, uint64_t start, bool offset_given,
                       bool crlf);

// A text as a copy from a terminal window gives it: spaces at the end of
// each line dropped.
std::string without_trailing_spaces(const std::string& text);

// Repeatable pseudo-random bytes.
std::string random_bytes(size_t n, unsigned seed);

// Shows bytes with C escapes, so that a failed comparison is readable.
std::string escaped(const std::string& bytes);

// Compares bytes, showing them escaped when they are short enough to read,
// and otherwise their sizes and where they first differ.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);
