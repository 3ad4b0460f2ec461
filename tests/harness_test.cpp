// The harness's promises about the folders it makes: under TMPDIR, and gone
// once a test ends, also a test that fails, leaves a folder it cannot write
// and writes past a file-size limit. The HarnessChild tests are that kind of
// test: this suite runs them in a process of its own, with TMPDIR and a
// file-size limit of its choosing, and looks at what they leave. CTest does
// not run them on their own (tests/CMakeLists.txt). Then how the harness
// tells the programs that the kernel hands to an emulator.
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

// Bytes from hexadecimal digits, two a byte.
std::string bytes_of(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// interpreter_of() makes the kernel's choice from a binfmt_misc folder: an
// enabled entry whose magic, under its mask, the program's first bytes
// match, and none while binfmt_misc is disabled.
TEST_F(HarnessTest, InterpreterIsThatOfTheEntryWhoseMagicMatches)
{
    // qemu-user's entry for s390x: the mask lets the ELF header's padding
    // byte 7 and e_type's low bit vary.
    const std::string s390x = "magic 7f454c4602020100000000000000000000020016\n"
                              "mask fffffffffffffffcfffffffffffffffffffeffff\n";
    const std::string s390x_program = "7f454c46020201000000000000000000000200160000000100";
    struct Case {
        const char* name;
        std::string status;                              // binfmt_misc's status file
        std::vector<std::pair<std::string, std::string>> entries;  // name, text after "enabled"
        std::string program;                             // its first bytes, in hexadecimal
        std::string wanted;                              // the interpreter's name in bin/, or ""
    };
    const std::vector<Case> cases = {
        {"an s390x program", "enabled", {{"qemu-s390x", "enabled\n" + s390x}}, s390x_program,
         "qemu-s390x"},
        {"a byte that the mask lets vary", "enabled", {{"qemu-s390x", "enabled\n" + s390x}},
         "7f454c46020201030000000000000000000300160000000100", "qemu-s390x"},
        {"a byte that the mask holds", "enabled", {{"qemu-s390x", "enabled\n" + s390x}},
         "7f454c46020201000000000000000000000200170000000100", ""},
        {"an x86-64 program", "enabled", {{"qemu-s390x", "enabled\n" + s390x}},
         "7f454c4602010100000000000000000003003e000100000000", ""},
        {"the entry disabled", "enabled", {{"qemu-s390x", "disabled\n" + s390x}}, s390x_program, ""},
        {"binfmt_misc disabled", "disabled", {{"qemu-s390x", "enabled\n" + s390x}}, s390x_program,
         ""},
        {"a program shorter than the magic", "enabled", {{"qemu-s390x", "enabled\n" + s390x}},
         "7f454c460202", ""},
        // An entry by file name has no magic; another's magic lies past an
        // offset.
        {"an entry by name, one at an offset", "enabled",
         {{"a-name", "enabled\ninterpreter /bin/a-name\nflags: \nextension .s390x\n"},
          {"b-offset", "enabled\ninterpreter INTERPRETER\nflags: \noffset 2\nmagic 4c46\n"}},
         s390x_program, "b-offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_dir();
        ASSERT_EQ(mkdir(path("binfmt").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(path("bin").c_str(), 0700), 0);
        write_file("binfmt/status", c.status + "\n");
        write_file("binfmt/register", "");
        for (const auto& [name, text] : c.entries) {
            // Each entry's interpreter is a link to a file in bin/ named as
            // the entry, as Debian links its qemu-binfmt wrappers.
            write_file("bin/" + name, "");
            ASSERT_EQ(symlink(path("bin/" + name).c_str(), path(name + "-binfmt").c_str()), 0);
            std::string entry = text;
            size_t at = entry.find("INTERPRETER");
            if (at != std::string::npos)
                entry.replace(at, 11, path(name + "-binfmt"));
            else if (entry.find("interpreter") == std::string::npos)
                entry.insert(entry.find('\n') + 1,
                             "interpreter " + path(name + "-binfmt") + "\nflags: PO\noffset 0\n");
            write_file("binfmt/" + name, entry);
        }
        write_file("program", bytes_of(c.program));
        std::string wanted =
            c.wanted.empty() ? "" : std::filesystem::canonical(path("bin/" + c.wanted)).string();
        EXPECT_EQ(interpreter_of(path("program"), path("binfmt")), wanted);
    }
}

TEST_F(HarnessTest, QemuIsKnownByItsFileName)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/usr/bin/qemu-s390x", true},   {"/usr/bin/qemu-s390x-static", true},
        {"/usr/bin/qemu", false},        {"/usr/lib/jvm/bin/java", false},
        {"/opt/qemu-s390x/bin/run", false}, {"", false},
    };
    for (const auto& [interpreter, qemu] : cases)
        EXPECT_EQ(is_qemu(interpreter), qemu) << interpreter;
}

}  // namespace
