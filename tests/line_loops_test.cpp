// The loops that run ahead of the compressor's steps take every shape of
// line the writers make: data lines of every form, repeat lines, block-end
// lines and block address lines. The other suites see only the bytes a run
// rebuilds, which the steps give as well when a loop takes nothing; here a
// loop is handed a chunk of listing text directly and must go through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "compress/checks.h"
#include "compress/lines.h"
#include "driver/run_state.h"
#include "harness.h"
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

// The bytes of a hex field at the start of line, up to its two spaces.
std::string field_bytes(const std::string& line)
{
    std::string out;
    for (size_t i = 0; i + 1 < line.size();) {
        if (line[i] == ' ') {
            if (line[i + 1] == ' ')
                break;
            i++;
            continue;
        }
        out += static_cast<char>(strtoul(line.substr(i, 2).c_str(), nullptr, 16));
        i += 2;
    }
    return out;
}

// The loop is called at every hex field. Between calls, in the bare layout,
// the steps take the lines the loop leaves to them: a repeat line, whose run
// waits for the next block address, and the block address line or the
// block-end line whose address confirms it. Each data line, and each block
// address line and block-end line that confirms no run, is the loop's.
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
            checks = {};
            checks.start_known = true;
            memset(in_buf, 0, sizeof in_buf);
            memcpy(in_buf, listing.data(), listing.size());
            const unsigned char* const end = in_buf + listing.size();
            unsigned char* field = in_buf + 1 + (bare ? 0 : hex_column);
            std::string rebuilt;   // the bytes, the runs confirmed included
            uint64_t held = 0;     // a run waiting for its block address
            char held_byte = 0;
            size_t held_at = 0;    // where its bytes go in rebuilt
            uint64_t lines = 2;
            bool translation_seen = false;
            for (int calls = 0;; calls++) {
                // Once, and once more past each repeat line of the bare
                // layout and past each line that confirms its run.
                ASSERT_LT(calls, 12) << "the loop takes too few lines at once";
                uint64_t before = rebuilt.size() + held;
                lines::line_start from{end, before, true, translation_seen, before, 0, out_block + chunk_size,
                                       held > 0, lines};
#if defined(__x86_64__)
                lines::line_run run = avx2 ? take_lines_avx2(field, out_block, bare, from)
                                           : take_lines_portable(field, out_block, bare, from);
#else
                lines::line_run run = take_lines_portable(field, out_block, bare, from);
#endif
                rebuilt.append(reinterpret_cast<const char*>(out_block), static_cast<size_t>(run.out - out_block));
                rebuilt.append(run.run_length, static_cast<char>(run.byte_value));
                lines = run.line_number;
                translation_seen = run.translation_seen;
                // The line it stopped on, counted as the steps count.
                ASSERT_EQ(lines, 1 + std::count(listing.begin(), listing.begin() + (run.text - in_buf), '\n'))
                    << "at " << (run.text - in_buf);
                if (*run.text != '\n')
                    lines--;  // the steps count the line end before that line again
                if (run.text - in_buf >= static_cast<long>(line_before))
                    break;
                ASSERT_TRUE(bare) << "an addressed loop left a line at " << (run.text - in_buf) << ": "
                                  << escaped(listing.substr(run.text - in_buf, 60));
                // The loop stopped at a line end, or at the hex field of a
                // line it went on to and left to the steps: the lines for the
                // steps, from that line end on.
                unsigned char* c = run.text;
                if (*c != '\n' && c[-1] == '\n')
                    c--;
                ASSERT_EQ(*c, '\n') << "stopped at " << (c - in_buf) << ", held " << held << ": "
                                    << escaped(listing.substr(c - in_buf, 80));
                for (;;) {
                    auto* next = static_cast<unsigned char*>(memchr(c + 1, '\n', end - c - 1));
                    ASSERT_NE(next, nullptr);
                    std::string line(reinterpret_cast<char*>(c + 1), static_cast<size_t>(next - c - 1));
                    // A line that ends with a block address after three spaces
                    // or more: a block-end line; or a block address line.
                    size_t tail = line.size() > 12 ? line.size() - 12 : 0;
                    bool addressed = line.compare(0, 2, "  ") == 0 || line.compare(tail, 3, "   ") == 0;
                    if (line.compare(0, 9, "      *  ") == 0) {
                        // Its start address confirms a run held before it.
                        rebuilt.insert(held_at, std::string(held, held_byte));
                        uint64_t first = strtoull(line.substr(13, 7).c_str(), nullptr, 16);
                        uint64_t after = strtoull(line.substr(21, 7).c_str(), nullptr, 16);
                        ASSERT_EQ(first, rebuilt.size()) << line;
                        held = after - first;
                        held_byte = static_cast<char>(strtoul(line.substr(9, 2).c_str(), nullptr, 16));
                        held_at = rebuilt.size();
                    } else if (held > 0 && addressed) {
                        // The block address that confirms the held run.
                        rebuilt.insert(held_at, std::string(held, held_byte));
                        held = 0;
                        if (line[0] != ' ')
                            rebuilt += field_bytes(line);
                    } else {
                        break;
                    }
                    lines++;
                    c = next;
                }
                field = c + 1;
                ASSERT_NE(field[0], ' ') << "a line left to the steps: " << escaped(listing.substr(field - in_buf, 60));
                lines++;
            }
            EXPECT_EQ(held, 0u);
            EXPECT_TRUE(rebuilt == bytes.substr(0, rebuilt.size())) << escaped(rebuilt.substr(0, 100));
            EXPECT_GE(rebuilt.size(), bytes.size() - 64);
        }
    }
}

}  // namespace
