// Runs the compressor and the listing writers inside the test process, on
// memory-backed files, as the driver would hand them over: thousands of
// cases take seconds, where a process for each would take minutes. The
// tests and the fuzz target compare what they give with the step rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace in_process {

// A file may grow to this size; a write past it fails (errno 27), so that a
// repeat line of a huge run ends in a failed write instead of a long wait.
constexpr uint64_t output_cap = 2 << 20;

// Runs that rebuild more than this are checked for no crash only: past the
// file-size limit their writes fail, which the step rules do not model.
constexpr uint64_t compare_cap = output_cap / 2;

// The loops a run may take: the portable ones, and the AVX2 ones where the
// processor has them. use_loops chooses for the runs that follow.
std::vector<bool> loop_choices();
void use_loops(bool avx2);

// Sets the process's file-size limit to output_cap, with SIGXFSZ ignored.
// Call it once, before the first run, in a process of its own: a child
// process would inherit the limit.
void limit_output_size();

struct Compressed {
    std::string bytes;     // the output file, when one was created
    std::string messages;  // what compress printed
    int exit_code = 0;
    bool created = false;  // the output file was created: the text was taken as a listing
};

// Compress of text, with every write succeeding or, with writes_fail, every
// write failing as on a full disk (errno 28). The output is named output,
// as the output argument would name it: its last path component chooses
// among the listings of a session.
Compressed compress(const std::string& text, bool writes_fail = false,
                    const std::string& output = "rebuilt");

struct Listed {
    std::string listing;   // the output file
    std::string messages;  // what the writer printed
    int exit_code = 0;
};

// The listing of bytes in the form that option selects (-1, -2, -3, -21,
// -31, -k1, -k2, -k3), from start: the start offset after the driver's
// alignment.
Listed list(const std::string& option, const std::string& bytes, uint64_t start = 0);

}  // namespace in_process
