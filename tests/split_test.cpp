// morvel -s: the input, from the start offset on, into the 16 KB pieces xaa,
// xab, xac, ... in the current directory. Every test checks the whole console
// text, the exit code, an empty standard error and every file the run leaves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "harness.h"

namespace {

constexpr size_t piece = 16384;

class SplitTest : public MorvelTest {
protected:
    // Every piece the sizes name holds the input's next bytes, from start on.
    void expect_pieces(const std::string& input, size_t start, const std::vector<size_t>& sizes)
    {
        size_t at = start;
        for (size_t i = 0; i < sizes.size(); i++) {
            std::string name = nth_piece_name(i);
            SCOPED_TRACE(name);
            std::string got = read_file(name);
            EXPECT_EQ(got.size(), sizes[i]);
            EXPECT_TRUE(got == input.substr(at, sizes[i])) << "wrong bytes in " << name;
            at += sizes[i];
        }
        EXPECT_EQ(at, input.size()) << "the pieces do not reach the end of the input";
    }

    // The run's files: the given names and the pieces, sorted.
    std::vector<std::string> with_pieces(std::vector<std::string> names, size_t count)
    {
        for (size_t i = 0; i < count; i++)
            names.push_back(nth_piece_name(i));
        std::sort(names.begin(), names.end());
        return names;
    }

    void link_to(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0) << name;
    }

    std::string link_target(const std::string& name)
    {
        char buf[256];
        ssize_t n = readlink(path(name).c_str(), buf, sizeof buf);
        return n < 0 ? std::string("(not a link)") : std::string(buf, static_cast<size_t>(n));
    }
};

// The console text of a run that reached the end of the input.
std::string done_line(const std::string& input, unsigned long size)
{
    return banner_line(input, size) + " done ";
}

}  // namespace

// A piece is complete at 16383 bytes or more, and the next one is created
// before it is known whether input is left: a copy that ends just as a piece
// is complete leaves an empty last piece.
TEST_F(SplitTest, PieceSizesAndTheEmptyLastPiece)
{
    struct Case {
        const char* name;
        size_t size;
        std::vector<size_t> pieces;
    };
    const std::vector<Case> cases = {
        {"two full pieces and a short one", 40000, {piece, piece, 7232}},
        {"two full pieces: an empty third", 2 * piece, {piece, piece, 0}},
        {"one full piece: an empty second", piece, {piece, 0}},
        {"16383 bytes complete a piece", piece - 1, {piece - 1, 0}},
        {"16383 bytes in a later piece", 3 * piece - 1, {piece, piece, piece - 1, 0}},
        {"16382 bytes stay one piece", piece - 2, {piece - 2}},
        {"an empty input: one empty piece", 0, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_dir();
        std::string input = random_bytes(c.size, static_cast<unsigned>(c.size));
        write_file("in", input);

        RunResult r = run({"-s", "in"});
        expect_run(r, done_line("in", c.size), 0);
        EXPECT_EQ(files(), with_pieces({"in"}, c.pieces.size()));
        expect_pieces(input, 0, c.pieces);
        EXPECT_TRUE(read_file("in") == input);
    }
}

// The offset is used exactly as written, not aligned: 0x4001 leaves 16383
// bytes, a complete piece, so an empty one follows.
TEST_F(SplitTest, OffsetIsNotAligned)
{
    std::string input = random_bytes(0x8000, 41);
    write_file("in", input);

    RunResult r = run({"-s", "in", "+4001"});
    expect_run(r, banner_line("in", 0x8000) + " offset 0x4001 processing 0x3fff  done ", 0);
    EXPECT_EQ(files(), with_pieces({"in"}, 2));
    expect_pieces(input, 0x4001, {piece - 1, 0});
}

// The output argument is left alone: the pieces take the data, and a file
// of that name (the prefix a user may have meant) is neither created nor
// truncated.
TEST_F(SplitTest, OutputArgumentIsLeftAlone)
{
    std::string input = random_bytes(40000, 42);
    for (const char* out : {"new.bin", "notes.txt"}) {
        SCOPED_TRACE(out);
        fresh_dir();
        write_file("in", input);
        write_file("notes.txt", "contents from an earlier run");
        RunResult r = run({"-s", "in", out});
        expect_run(r, done_line("in", 40000), 0);
        EXPECT_EQ(files(), with_pieces({"in", "notes.txt"}, 3));
        EXPECT_EQ(read_file("notes.txt"), "contents from an earlier run");
        expect_pieces(input, 0, {piece, piece, 7232});
    }
}

// Files with this run's piece names are overwritten; higher ones from an
// earlier run stay as they were.
TEST_F(SplitTest, EarlierPiecesAreOverwrittenOrLeftAlone)
{
    std::string input = random_bytes(20000, 43);
    write_file("in", input);
    write_file("xaa", random_bytes(30000, 44));
    write_file("xab", random_bytes(30000, 45));
    write_file("xac", "left from before");

    RunResult r = run({"-s", "in"});
    expect_run(r, done_line("in", 20000), 0);
    EXPECT_EQ(files(), with_pieces({"in"}, 3));
    EXPECT_EQ(read_file("xac"), "left from before");
    expect_pieces(input, 0, {piece, 20000 - piece});
}

// The counter's carries: xzz is the 676th piece and yaa the 677th, zzz the
// 2028th and the first character then goes on by code to "{". Every other
// name is a link to /dev/null, so only those four pieces hold data on disk;
// any name off the sequence would show up as a file of its own.
TEST_F(SplitTest, PieceNamesCarryIntoTheFirstLetter)
{
    ASSERT_EQ(nth_piece_name(675), "xzz");
    ASSERT_EQ(nth_piece_name(676), "yaa");
    ASSERT_EQ(nth_piece_name(2027), "zzz");
    ASSERT_EQ(nth_piece_name(2028), "{aa");

    const size_t real[] = {675, 676, 2027, 2028};
    const size_t tail = 77;
    const size_t size = 2028 * piece + tail;
    std::vector<std::string> names = {"in"};
    for (size_t i = 0; i <= 2028; i++) {
        names.push_back(nth_piece_name(i));
        if (std::find(std::begin(real), std::end(real), i) == std::end(real))
            link_to("/dev/null", nth_piece_name(i));
    }
    std::sort(names.begin(), names.end());

    // A sparse input: zeros but for the bytes of the four real pieces.
    std::vector<std::string> data;
    std::vector<Plant> plants;
    for (size_t i : real) {
        data.push_back(random_bytes(i == 2028 ? tail : piece, static_cast<unsigned>(i)));
        plants.push_back({i * piece, data.back()});
    }
    MAKE_SPARSE_OR_SKIP("in", size, plants);

    RunResult r = run({"-s", "in"});
    expect_run(r, done_line("in", size), 0);
    EXPECT_EQ(files(), names);
    for (size_t k = 0; k < 4; k++) {
        std::string name = nth_piece_name(real[k]);
        SCOPED_TRACE(name);
        EXPECT_EQ(link_target(name), "(not a link)");
        EXPECT_TRUE(read_file(name) == data[k]) << "wrong bytes in " << name;
    }
    EXPECT_EQ(link_target("xaz"), "/dev/null");
}

// A piece that cannot be created ends the run with exit code 1; the pieces
// before it stay. A directory of the piece's name cannot be opened for
// writing, even by root.
TEST_F(SplitTest, PieceThatCannotBeCreatedEndsTheRun)
{
    std::string input = random_bytes(40000, 46);
    write_file("in", input);
    ASSERT_EQ(mkdir(path("xab").c_str(), 0755), 0);

    RunResult r = run({"-s", "in"});
    expect_run(r, banner_line("in", 40000) + "EXIT from morvel with bad xab file open \n", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"in", "xaa", "xab"}));
    EXPECT_TRUE(read_file("xaa") == input.substr(0, piece));
    EXPECT_EQ(read_file("in"), input);
}

// The same in a folder where no file can be created: xaa exists and is
// writable, so it takes the first piece, and xab cannot be made. Root
// creates files in a read-only folder, so the run does without root's rights.
TEST_F(SplitTest, ReadOnlyFolderEndsTheRunAtTheFirstNewPiece)
{
    std::string input = random_bytes(40000, 47);
    write_file("in", input);
    write_file("xaa", "stale");
    ASSERT_EQ(chmod(path("xaa").c_str(), 0666), 0);  // writable by whoever the run is
    RunOptions options;
    UNPRIVILEGED_OR_SKIP(options);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);

    RunResult r = run({"-s", "in"}, options);
    (void)chmod(dir.c_str(), 0700);
    expect_run(r, banner_line("in", 40000) + "EXIT from morvel with bad xab file open \n", 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"in", "xaa"}));
    EXPECT_TRUE(read_file("xaa") == input.substr(0, piece));
}

// A pipe delivers what it holds, often less than asked: each read is filled
// to the full, so the pieces are those of a file. The size line shows 0.
TEST_F(SplitTest, PipeGivesThePiecesOfAFile)
{
    std::string input = random_bytes(3 * piece + 5000, 48);
    RunOptions options;
    options.stdin_data = input;

    RunResult r = run({"-s", "/dev/stdin"}, options);
    expect_run(r, done_line("/dev/stdin", 0), 0);
    EXPECT_EQ(files(), with_pieces({}, 4));
    expect_pieces(input, 0, {piece, piece, piece, 5000});
}

// A FIFO fed in small bursts with pauses between them, so that nearly every
// read returns less than asked.
TEST_F(SplitTest, TricklingFifoGivesThePiecesOfAFile)
{
    struct Case {
        const char* name;
        size_t size;
        size_t burst;
        std::vector<size_t> pieces;
    };
    const std::vector<Case> cases = {
        {"two full pieces and a short one", 40000, 1000, {piece, piece, 7232}},
        {"16383 bytes complete a piece", piece - 1, 700, {piece - 1, 0}},
        {"16382 bytes stay one piece", piece - 2, 4097, {piece - 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_dir();
        std::string input = random_bytes(c.size, static_cast<unsigned>(c.burst));
        RunOptions trickle;
        trickle.fifo = "fifo";
        trickle.fifo_data = input;
        trickle.fifo_burst = c.burst;
        RunResult r = run({"-s", "fifo"}, trickle);
        expect_run(r, done_line("fifo", 0), 0);
        EXPECT_EQ(files(), with_pieces({"fifo"}, c.pieces.size()));
        expect_pieces(input, 0, c.pieces);
    }
}

// Creating a piece that is the input would truncate the input before it is
// read: the run is refused before that piece, whatever name leads to the
// input, and the pieces before it stay.
TEST_F(SplitTest, PieceThatIsTheInputIsRefused)
{
    struct Case {
        const char* name;
        std::string input;  // the input argument
        std::string file;   // the input file's own name
        std::string link;   // another name for it, "" for none
        bool hard;          // the link is a hard link
        size_t kept;        // pieces written before the refusal
    };
    const std::vector<Case> cases = {
        {"input named xaa", "xaa", "xaa", "", false, 0},
        {"input named xab", "xab", "xab", "", false, 1},
        {"input named through a path", "./xab", "xab", "", false, 1},
        {"a piece name that is a symbolic link to the input", "in", "in", "xab", false, 1},
        {"a piece name that is a hard link to the input", "in", "in", "xac", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_dir();
        std::string input = random_bytes(40000, 49);
        write_file(c.file, input);
        if (!c.link.empty()) {
            if (c.hard)
                ASSERT_EQ(link(path(c.file).c_str(), path(c.link).c_str()), 0);
            else
                link_to(c.file, c.link);
        }
        std::vector<std::string> names = {c.file};
        if (!c.link.empty())
            names.push_back(c.link);
        for (size_t i = 0; i < c.kept; i++)
            names.push_back(nth_piece_name(i));
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());

        RunResult r = run({"-s", c.input});
        expect_run(r, banner_line(c.input, 40000) + " Can't use same file for input and output\n",
                   1);
        EXPECT_EQ(files(), names);
        EXPECT_TRUE(read_file(c.file) == input) << "the input was changed";
        for (size_t i = 0; i < c.kept; i++)
            EXPECT_TRUE(read_file(nth_piece_name(i)) == input.substr(i * piece, piece))
                << nth_piece_name(i);
    }
}

// The first write that fails is told and ends the split: no further piece,
// no " done ", and exit code 1. The pieces before it stay.
TEST_F(SplitTest, FirstFailedWriteEndsTheSplit)
{
    std::string input = random_bytes(40000, 50);
    write_file("in", input);
    link_to("/dev/full", "xab");

    RunResult r = run({"-s", "in"});
    expect_run(r, banner_line("in", 40000) + "write errno 28 ", 1);
    EXPECT_EQ(files(), with_pieces({"in"}, 2));
    EXPECT_EQ(link_target("xab"), "/dev/full");
    EXPECT_TRUE(read_file("xaa") == input.substr(0, piece));
}

// A read that fails partway through the input ends the split where it
// failed, as the end of the input would there: a piece left at 16383 bytes
// or more is complete, so an empty piece follows it, and the failure is told
// in place of " done ".
TEST_F(SplitTest, ReadFailurePartwayEndsTheSplitAsTheEndWould)
{
    const std::string input = random_bytes(40000, 11);
    struct Case {
        long fail_after;
        std::vector<std::string> pieces;  // the files x.. in name order
    };
    const std::vector<Case> cases = {
        {8000, {input.substr(0, 8000)}},
        {16383, {input.substr(0, 16383), ""}},
        {16384, {input.substr(0, 16384), ""}},
        {20000, {input.substr(0, 16384), input.substr(16384, 20000 - 16384)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail_after);
        fresh_dir();
        RunOptions options;
        options.stdin_data = input;
        options.fail_read_after = c.fail_after;
        RunResult r = run({"-s", "/dev/stdin"}, options);
        expect_run(r, banner_line("/dev/stdin", 0) + " read errno 5 ", 1);
        std::vector<std::string> names;
        for (size_t i = 0; i < c.pieces.size(); i++)
            names.push_back(nth_piece_name(i));
        ASSERT_EQ(files(), names);
        for (size_t i = 0; i < names.size(); i++)
            EXPECT_TRUE(read_file(names[i]) == c.pieces[i]) << names[i];
    }
}

// The first read of a file, cut short by a failure: the piece holds the
// bytes read before it and the failure is told, though the kernel could
// copy the rest of the file past the failed read.
TEST_F(SplitTest, FailureInTheFirstReadOfAFileEndsTheSplitThere)
{
    const std::string input = random_bytes(40000, 12);
    for (long fail_after : {0L, 1000L, 4095L}) {
        SCOPED_TRACE(fail_after);
        fresh_dir();
        write_file("in", input);
        RunOptions options;
        options.fail_read_after = fail_after;
        RunResult r = run({"-s", "in"}, options);
        expect_run(r, banner_line("in", 40000) + " read errno 5 ", 1);
        // A read that fails before any byte creates no piece.
        ASSERT_EQ(files(), with_pieces({"in"}, fail_after > 0 ? 1 : 0));
        if (fail_after > 0) {
            EXPECT_TRUE(read_file("xaa") == input.substr(0, static_cast<size_t>(fail_after)));
        }
    }
}
