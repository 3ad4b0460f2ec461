// The harness's promises about the folders it makes: under TMPDIR, and gone
// once a test ends, also a test that fails, leaves a folder it cannot write
// and writes past a file-size limit. The HarnessChild tests are that kind of
// test: this suite runs them in a process of its own, with TMPDIR and a
// file-size limit of its choosing, and looks at what they leave. CTest does
// not run them on their own (tests/CMakeLists.txt).
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "harness.h"

namespace {

constexpr int64_t child_limit = 1 << 20;  // the children's file-size limit

// Set in the children's environment, so that a child test run by hand, on
// its own, skips.
constexpr const char* child_mark = "MORVEL_HARNESS_CHILD=1";

bool in_child()
{
    const char* mark = getenv("MORVEL_HARNESS_CHILD");
    return mark != nullptr && std::string(mark) == "1";
}

#define CHILD_ONLY() \
    if (!in_child()) \
    GTEST_SKIP() << "runs only inside HarnessTest"

class HarnessChild : public MorvelTest {};

TEST_F(HarnessChild, FolderIsUnderTmpdir)
{
    CHILD_ONLY();
    std::string tmpdir = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "";
    EXPECT_EQ(dir.rfind(tmpdir + "/morvel-test-", 0), 0u) << dir;
}

// A failed test that leaves a file, a folder without any permission and a
// file past the limit, whose write fails (SIGXFSZ is ignored) instead of
// ending the process.
TEST_F(HarnessChild, FailsLeavingFilesBehind)
{
    CHILD_ONLY();
    write_file("kept.bin", "some bytes");
    ASSERT_EQ(mkdir(path("locked").c_str(), 0700), 0);
    write_file("locked/inside", "more bytes");
    ASSERT_EQ(chmod(path("locked").c_str(), 0), 0);
    fresh_dir();
    std::ofstream big(path("big.bin"), std::ios::binary);
    big << std::string(2 * child_limit, 'x') << std::flush;
    EXPECT_TRUE(big.good()) << "the write past the file-size limit fails, as it should";
}

TEST_F(HarnessChild, SparseFilePastTheLimitSkips)
{
    CHILD_ONLY();
    MAKE_SPARSE_OR_SKIP("big.bin", 5 * (uint64_t{1} << 30), {});
    ADD_FAILURE() << "a sparse file past the file-size limit was made";
}

class HarnessTest : public MorvelTest {};

// The child's output as a failure shows it: CTest takes a test whose output
// holds gtest's mark of a skipped test for skipped, so the mark is reworded.
std::string shown(std::string out)
{
    const std::string mark = "[  SKIPPED ]";
    for (size_t at; (at = out.find(mark)) != std::string::npos;)
        out.replace(at, mark.size(), "(skipped)");
    return out;
}

TEST_F(HarnessTest, FoldersAreUnderTmpdirAndRemovedWhateverTheTestDid)
{
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0700), 0);
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    RunOptions child;
    child.program = std::string(self, static_cast<size_t>(n));
    child.env = {"TMPDIR=" + path("tmp"), child_mark};
    child.file_size_limit = child_limit;
    RunResult r = run({"--gtest_filter=HarnessChild.*", "--gtest_color=no"}, child);

    EXPECT_EQ(r.code, 1) << shown(r.out);  // a failed test, not a process ended by a signal
    for (const char* line : {
             "[       OK ] HarnessChild.FolderIsUnderTmpdir",
             "[  FAILED  ] HarnessChild.FailsLeavingFilesBehind",
             "the write past the file-size limit fails, as it should",
             "[  SKIPPED ] HarnessChild.SparseFilePastTheLimitSkips",
             "the file-size limit (ulimit -f) of 1048576 bytes forbids a sparse file of 0x140000000 "
             "bytes",
         })
        EXPECT_NE(r.out.find(line), std::string::npos)
            << "no line \"" << shown(line) << "\" in\n"
            << shown(r.out);
    EXPECT_EQ(snapshot(), (Files{{"tmp", directory_entry()}}));
}

}  // namespace
