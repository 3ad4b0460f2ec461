// The loops that run ahead of the compressor's steps take every shape of
// line the writers make: data lines of every form, repeat lines, block-end
// lines and block address lines. The other suites see only the bytes a run
// rebuilds, which the steps give as well when a loop takes nothing; here a
// loop is handed a chunk of listing text directly and must go through it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "compress/checks.h"
#include "compress/lines.h"
#include "driver/run_state.h"
#include "in_process.h"

namespace {

// Four blocks of 512 bytes: random stretches, and runs long enough to fold
// into repeat lines, one of them across the first block boundary. The
// others fall inside lines, of 16 and of 8 bytes in the layout of 24.
std::string mixed_bytes()
{
    std::mt19937 random(19);
    std::string bytes;
    auto noise = [&](int n) {
        for (int i = 0; i < n; i++)
            bytes += static_cast<char>(random() & 0xff);
    };
    noise(200);
    bytes.append(150, '\0');
    noise(130);
    bytes.append(100, 'A');
    noise(333);
    bytes.append(60, '\x7f');
    noise(2048 - static_cast<int>(bytes.size()));
    return bytes;
}

TEST(LineLoops, TakeEveryLineOfEveryShapeUpToTheChunkEnd)
{
    const std::string bytes = mixed_bytes();
    const struct {
        const char* option;
        bool bare;  // the layout without addresses on its data lines
    } forms[] = {{"-1", false},  {"-2", true},   {"-3", true},   {"-21", false},
                 {"-31", false}, {"-k1", false}, {"-k2", true},  {"-k3", true}};
    for (const auto& [option, bare] : forms) {
        const std::string listing = in_process::list(option, bytes).listing;
        ASSERT_LT(listing.size() + 1, sizeof in_buf - in_buf_slack) << option;
        ASSERT_EQ(listing[0], '\n') << option;
        // The last two lines may be left to the steps: the loop reads each
        // line's successor before it takes it.
        const size_t last_line = listing.rfind('\n', listing.size() - 2);
        const size_t line_before = listing.rfind('\n', last_line - 1);
        for (bool avx2 : in_process::loop_choices()) {
            SCOPED_TRACE(std::string(option) + (avx2 ? " on the AVX2 loop" : " on the portable loop"));
            reset_run_state();
            checks.start_known = true;
            checks.start = 0;
            memset(in_buf, 0, sizeof in_buf);
            memcpy(in_buf, listing.data(), listing.size());
            unsigned char* field = in_buf + 1 + (bare ? 0 : hex_column);
            lines::line_start from{in_buf + listing.size(), 0, true, false, 0, 0};
#if defined(__x86_64__)
            lines::line_run run = avx2 ? take_lines_avx2(field, out_block, bare, from)
                                       : take_lines_portable(field, out_block, bare, from);
#else
            lines::line_run run = take_lines_portable(field, out_block, bare, from);
#endif
            EXPECT_GE(run.text - in_buf, static_cast<long>(line_before));
            std::string rebuilt(reinterpret_cast<const char*>(out_block),
                                static_cast<size_t>(run.out - out_block));
            rebuilt.append(run.run_length, static_cast<char>(run.byte_value));
            EXPECT_EQ(rebuilt, bytes.substr(0, rebuilt.size()));
        }
    }
}

}  // namespace
