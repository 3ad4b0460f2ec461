// Feeds arbitrary texts to the compressor in process (in_process.h) and
// checks each run against the step rules (step_rules.h): the same rebuilt
// bytes, the same messages, the same exit code, the output created or not;
// and, for a text without repeat lines, no more bytes than half its length.
// Each text runs on the portable loops and, where the processor has them,
// the AVX2 ones, once with writes that succeed and once with writes that
// all fail.
//
// Build and run (clang, under ASan and UBSan):
//   cmake --preset fuzz && cmake --build --preset fuzz
//   mkdir -p /tmp/corpus && cp tests/fuzz/corpus/* /tmp/corpus/
//   build/fuzz/compress_fuzz -max_len=20000 -max_total_time=60 /tmp/corpus
// A crash leaves its input as crash-* in the current folder (or where
// -artifact_prefix= says); run the target on that file alone to replay it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "in_process.h"
#include "step_rules.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "compress_fuzz: %s\n", what);
    abort();
}

void check(const in_process::Compressed& run, const step_rules::Result& expected, bool bytes_too)
{
    if (bytes_too && run.bytes != expected.bytes) {
        fprintf(stderr, "rebuilt %zu bytes, the steps give %zu\n", run.bytes.size(),
                expected.bytes.size());
        fail("rebuilt bytes differ from the steps");
    }
    if (run.messages != expected.messages) {
        fprintf(stderr, "printed \"%s\", the steps print \"%s\"\n", run.messages.c_str(),
                expected.messages.c_str());
        fail("messages differ from the steps");
    }
    if (run.exit_code != expected.exit_code)
        fail("exit code differs from the steps");
    if (run.created != expected.created)
        fail("the output was created where the steps create none, or not created where they do");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    in_process::limit_output_size();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    in_process::limit_output_size();  // each time: libFuzzer installs its own SIGXFSZ handler
    std::string text(reinterpret_cast<const char*>(data), size);
    step_rules::Result expected = step_rules::compress(text, 0, in_process::compare_cap);
    step_rules::Result expected_failing = step_rules::compress(text, 28);
    // Without a pair of spaces or a space and a star there is no repeat
    // line, and below code 128 no character is folded twice into a digit:
    // every byte then takes two characters of the text.
    bool pairs_only = text.find('*') == std::string::npos && text.find("  ") == std::string::npos &&
                      std::none_of(text.begin(), text.end(), [](char c) { return c & 0x80; });

    // On every loop the processor can run, writes succeeding and failing.
    for (bool avx2 : in_process::loop_choices()) {
        in_process::use_loops(avx2);
        in_process::Compressed run = in_process::compress(text);
        if (pairs_only && run.bytes.size() > size / 2 + 1)
            fail("more bytes than the text lists");
        if (expected.most_written <= in_process::compare_cap)
            check(run, expected, true);
        check(in_process::compress(text, true), expected_failing, false);
    }
    in_process::use_loops(false);
    return 0;
}
