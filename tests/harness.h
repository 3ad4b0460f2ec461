// Runs the built morvel as a child process (no shell) in a fresh temporary
// directory and captures everything it leaves: standard output, standard
// error, the exit status and the files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct RunResult {
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error
    int code = -1;    // exit code, or 128 + the signal that ended the child
};

struct RunOptions {
    std::string stdin_data;       // fed through a pipe; empty: /dev/null
    std::string stdout_path;      // standard output opened on this file instead of a pipe
    bool stdout_append = false;   // stdout_path opened for appending, not truncated
    long file_size_limit = -1;    // with 0 or more: the child's RLIMIT_FSIZE, in bytes
    bool close_stdout = false;    // the child starts with descriptor 1 closed
    bool ignore_sigpipe = false;  // the child starts with SIGPIPE ignored
    bool close_pipe_early = false;  // the reader closes standard output's pipe at once
    int timeout_seconds = 120;    // a child still running then is killed and the test fails
    long fail_read_after = -1;    // with 0 or more: reads of descriptor 3 fail after that many bytes
};

class MorvelTest : public ::testing::Test {
protected:
    std::string dir;  // the child's current directory, fresh for every test

    void SetUp() override;
    void TearDown() override;

    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {});

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write_file(const std::string& name, const std::string& bytes);
    std::string read_file(const std::string& name);
    bool exists(const std::string& name);
    std::vector<std::string> files();  // names in dir, sorted
};

// The text of a console line as the driver prints it: banner, then the size.
std::string banner_line(const std::string& input, unsigned long size);

// Repeatable pseudo-random bytes.
std::string random_bytes(size_t n, unsigned seed);

// Shows bytes with C escapes, so that a failed comparison is readable.
std::string escaped(const std::string& bytes);
