// The failures that every operation meets alike: an input that is missing,
// cannot be opened or cannot be read; an output that cannot be created or
// written; a standard output that is full, closed or the input itself; a
// file-size limit. Each row runs for every operation, each time in a fresh
// directory that holds the operation's input and what the row sets up, and
// checks the whole standard output and standard error, the exit code (1:
// every row is a failed run) and every entry the run leaves. What is
// special to one operation stays with that operation's tests.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using Names = std::vector<std::string>;

// Where an operation's work goes: a listing into the output file, a listing
// to standard output, the bytes compress rebuilds into the output file, the
// pieces of a split.
enum class Kind { listing, to_stdout, compress, split };

struct Operation {
    Names option;  // {} for none
    Kind kind;
    bool output_argument;  // the command line names out.x (a split leaves it alone)
};

// clang-format off
const std::vector<Operation> operations = {
    {{}, Kind::listing, true},        {{"-1"}, Kind::listing, true},
    {{"-2"}, Kind::listing, true},    {{"-3"}, Kind::listing, true},
    {{"-21"}, Kind::listing, true},   {{"-31"}, Kind::listing, true},
    {{"-k"}, Kind::listing, true},    {{"-k2"}, Kind::listing, true},
    {{"-k3"}, Kind::listing, true},
    {{}, Kind::to_stdout, false},     {{"-1"}, Kind::to_stdout, false},
    {{"-2"}, Kind::to_stdout, false}, {{"-3"}, Kind::to_stdout, false},
    {{"-k3"}, Kind::to_stdout, false},
    {{"-c"}, Kind::compress, true},
    {{"-s"}, Kind::split, true},      {{"-s"}, Kind::split, false},
};
// clang-format on

// The 40 bytes of data.bin, or the 300 KiB of big.bin, whose work takes
// many blocks. Compress reads their listings, data.lst and big.lst.
enum class Input { small, big };

// What the directory holds besides the input, and what the command line
// names. The target is where the work goes: the output file, or for a
// split its first piece, xaa.
enum class Place {
    input_only,             // the input, and out.x as the output argument
    missing_input,          // the input argument names nothing
    socket_input,           // the input argument is a socket
    directory_input,        // the input argument is a directory
    directory_over_output,  // the same, and the target (out.x, or xaa) holds what the user keeps
    target_directory,       // the target is a directory
    missing_folder,         // the output argument is in a folder that does not exist
    target_full,            // the target is a link to /dev/full
    named_full,             // the output argument is /dev/full
    named_input,            // the output argument names the input
};

// What the run starts with.
enum class Around {
    usual,
    stdout_full,          // standard output on /dev/full
    stdout_closed,        // descriptor 1 closed
    stdin_stdout_closed,  // descriptors 0 and 1 closed
    stdout_on_input,      // standard output appended to the input file
    size_limit,           // RLIMIT_FSIZE: 20 bytes for the small input, 5000 for the big one
};

// What the target holds afterwards.
enum class Left {
    kept,   // nothing was created or changed
    empty,  // created, and empty
    whole,  // all the work: the listing, the rebuilt bytes, every piece
    cut,    // the work's first bytes, as many as the file-size limit lets through
};

// Standard output for one kind of operation, and what its target holds. In
// the text, {line} stands for the banner and the size line of the input,
// {in} for the input argument and {out} for the output argument. A null
// text: the row does not apply to that kind.
struct Outcome {
    const char* out;
    Left left;
};

struct Row {
    const char* name;
    Input input;
    Place place;
    Around around;
    const char* err;  // standard error
    Outcome listing, to_stdout, compress, split;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const char* const bad_status = "\nMORVEL 1.0 path bad status -1 errno 2\n";
const char* const bad_input = "\nMORVEL 1.0 EXIT from morvel with bad inputfile open {in}\n";
const char* const read_failed = "{line} read errno 21 ";
const char* const bad_output = "{line}EXIT from morvel with bad outputfile {out} open \n";
const char* const bad_piece = "{line}EXIT from morvel with bad xaa file open \n";
const char* const full = "{line}write errno 28 ";
const char* const too_big = "{line}write errno 27 ";
// A short text is read to its end before the rebuilt bytes are written:
// the spaces of the reads that found nothing come first.
const char* const full_after_reads = "{line}  write errno 28 ";
const char* const too_big_after_reads = "{line}  write errno 27 ";
const char* const same_file = "\nMORVEL 1.0 Can't use same file for input and output\n";

using enum Input;
using enum Place;
using enum Around;
using enum Left;
const Outcome none = {nullptr, kept};

// clang-format off
const std::vector<Row> rows = {
    // name, input, place, around, standard error,
    //   listing into out.x, listing to standard output, compress, split
    {"missing input", small, missing_input, usual, "",
     {bad_status, kept}, {bad_status, kept}, {bad_status, kept}, {bad_status, kept}},
    {"input that cannot be opened", small, socket_input, usual, "",
     {bad_input, kept}, {bad_input, kept}, {bad_input, kept}, {bad_input, kept}},
    // A directory opens, but reading it fails with EISDIR: a failure, not an
    // empty input. No operation creates its output, or its first piece,
    // before a read has succeeded: an existing one is left as it was.
    {"input that is a directory", small, directory_input, usual, "",
     {read_failed, kept}, {read_failed, kept}, {read_failed, kept}, {read_failed, kept}},
    {"input that is a directory, with an existing output", small, directory_over_output, usual, "",
     {read_failed, kept}, {read_failed, kept}, {read_failed, kept}, {read_failed, kept}},
    {"output that cannot be created", small, target_directory, usual, "",
     {bad_output, kept}, none, {bad_output, kept}, {bad_piece, kept}},
    {"output in a folder that does not exist", small, missing_folder, usual, "",
     {bad_output, kept}, none, {bad_output, kept}, none},
    {"output on a full device", small, target_full, usual, "",
     {full, kept}, none, {full_after_reads, kept}, {full, kept}},
    {"output on a full device, many blocks", big, target_full, usual, "",
     {full, kept}, none, {full, kept}, {full, kept}},
    {"output named /dev/full", small, named_full, usual, "",
     {full, kept}, none, {full_after_reads, kept}, none},
    {"output named /dev/full, many blocks", big, named_full, usual, "",
     {full, kept}, none, {full, kept}, none},
    // Standard output fails when the console line is first sent, which
    // every operation does before it creates a file: none is created.
    {"standard output on a full device", small, input_only, stdout_full, "",
     {"", kept}, {"", kept}, {"", kept}, {"", kept}},
    {"standard output on a full device, many blocks", big, input_only, stdout_full, "",
     {"", kept}, {"", kept}, {"", kept}, {"", kept}},
    {"standard output closed", small, input_only, stdout_closed, "",
     {"", kept}, {"", kept}, {"", kept}, {"", kept}},
    {"standard output closed, many blocks", big, input_only, stdout_closed, "",
     {"", kept}, {"", kept}, {"", kept}, {"", kept}},
    // The input and the output file must not take the places of standard
    // input and output: the console line never lands in the output.
    {"standard input and output closed", small, input_only, stdin_stdout_closed, "",
     {"", kept}, {"", kept}, {"", kept}, {"", kept}},
    {"standard input and output closed, many blocks", big, input_only, stdin_stdout_closed, "",
     {"", kept}, {"", kept}, {"", kept}, {"", kept}},
    // A write past the limit fails with EFBIG and is told as every failed
    // write is; SIGXFSZ does not end the run.
    {"a file-size limit", small, input_only, size_limit, "",
     {too_big, cut}, none, {too_big_after_reads, cut}, {too_big, cut}},
    {"a file-size limit, many blocks", big, input_only, size_limit, "",
     {too_big, cut}, none, {too_big, cut}, {too_big, cut}},
    // Standard output appended to the input would grow the input as it is
    // read: refused before anything is read or created, on standard error.
    {"standard output that is the input", small, input_only, stdout_on_input, same_file,
     {"", kept}, {"", kept}, {"", kept}, {"", kept}},
    {"output named as the input", small, named_input, usual, "",
     {same_file, kept}, none, {same_file, kept}, {same_file, kept}},
};
// clang-format on

std::string replaced(std::string text, const std::string& mark, const std::string& by)
{
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

class Failure : public MorvelTest, public ::testing::WithParamInterface<Row> {
protected:
    std::string data[2];               // the bytes of each input
    std::string listing[2];            // their listings, which compress reads
    std::vector<std::string> work[2];  // each operation's listing of them, once needed

    void SetUp() override
    {
        MorvelTest::SetUp();
        data[0] = "Pack my box with five dozen liquor jugs.";
        data[1] = random_bytes(300 * 1024, 4);
        work[0].resize(operations.size());
        work[1].resize(operations.size());
    }

    static int index(Input input) { return input == big ? 1 : 0; }

    // The listing of an input in a form, as a run with nothing amiss writes it.
    std::string listing_of(Input input, const Names& option)
    {
        fresh_dir();
        write_file("in.bin", data[index(input)]);
        Names args = option;
        args.insert(args.end(), {"in.bin", "in.lst"});
        RunResult r = run(args);
        EXPECT_EQ(r.code, 0);
        return read_file("in.lst");
    }

    std::string input_name(Input input, Kind kind)
    {
        return std::string(input == big ? "big" : "data") +
               (kind == Kind::compress ? ".lst" : ".bin");
    }

    // The whole work of an operation, for the entries its target takes.
    Files whole_work(Input input, size_t op)
    {
        const Operation& o = operations[op];
        const std::string& bytes = data[index(input)];
        Files made;
        if (o.kind == Kind::split) {
            // A piece of 16383 bytes or more is complete, and another follows.
            for (size_t i = 0;; i++) {
                std::string piece = bytes.substr(std::min(bytes.size(), i * 16384), 16384);
                made[nth_piece_name(i)] = piece;
                if (piece.size() < 16383)
                    break;
            }
        } else if (o.kind == Kind::compress) {
            made["out.x"] = bytes;
        } else {
            std::string& text = work[index(input)][op];
            if (text.empty())
                text = listing_of(input, o.option);
            made["out.x"] = text;
        }
        return made;
    }

    void check(const Row& row, size_t op)
    {
        const Operation& o = operations[op];
        const Outcome& outcome = o.kind == Kind::listing     ? row.listing
                                 : o.kind == Kind::to_stdout ? row.to_stdout
                                 : o.kind == Kind::compress  ? row.compress
                                                             : row.split;
        bool about_output_argument = row.place == Place::missing_folder ||
                                     row.place == Place::named_full ||
                                     row.place == Place::named_input;
        if (outcome.out == nullptr || (about_output_argument && !o.output_argument))
            return;
        Files work_done =
            outcome.left == whole || outcome.left == cut ? whole_work(row.input, op) : Files{};
        if (o.kind == Kind::compress && listing[index(row.input)].empty())
            listing[index(row.input)] = listing_of(row.input, {"-1"});

        fresh_dir();
        const std::string input = input_name(row.input, o.kind);
        write_file(input,
                   o.kind == Kind::compress ? listing[index(row.input)] : data[index(row.input)]);
        const std::string target = o.kind == Kind::split ? "xaa" : "out.x";
        std::string in = input, out = "out.x";
        switch (row.place) {
        case Place::input_only:
            break;
        case Place::missing_input:
            in = "missing";
            break;
        case Place::socket_input:
            in = "sock";
            make_socket(in);
            break;
        case Place::directory_over_output:
            write_file(target, "notes the user keeps");
            [[fallthrough]];
        case Place::directory_input:
            in = "sub";
            ASSERT_EQ(mkdir(path(in).c_str(), 0755), 0);
            break;
        case Place::target_directory:
            ASSERT_EQ(mkdir(path(target).c_str(), 0755), 0);
            break;
        case Place::missing_folder:
            out = "nodir/out.x";
            break;
        case Place::target_full:
            ASSERT_EQ(symlink("/dev/full", path(target).c_str()), 0);
            break;
        case Place::named_full:
            out = "/dev/full";
            break;
        case Place::named_input:
            out = in;
            break;
        }

        long limit = row.input == big ? 5000 : 20;
        RunOptions options;
        options.close_stdin = row.around == Around::stdin_stdout_closed;
        options.close_stdout =
            row.around == Around::stdout_closed || row.around == Around::stdin_stdout_closed;
        if (row.around == Around::stdout_full)
            options.stdout_path = "/dev/full";
        if (row.around == Around::stdout_on_input) {
            options.stdout_path = input;
            options.stdout_append = true;
        }
        if (row.around == Around::size_limit)
            options.file_size_limit = limit;

        Names args = o.option;
        args.push_back(in);
        if (o.output_argument)
            args.push_back(out);
        struct stat st;
        unsigned long size =
            stat(path(in).c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_size) : 0;
        std::string expected_out = replaced(outcome.out, "{line}", banner_line(in, size));
        expected_out = replaced(replaced(expected_out, "{in}", in), "{out}", out);

        Files expected = snapshot();
        RunResult r = run(args, options);
        expect_run(r, expected_out, 1, row.err);
        switch (outcome.left) {
        case Left::kept:
            break;
        case Left::empty:
            expected[target] = "";
            break;
        case Left::whole:
            for (const auto& [name, bytes] : work_done)
                expected[name] = bytes;
            break;
        case Left::cut:
            expected[target] = work_done[target].substr(0, static_cast<size_t>(limit));
            break;
        }
        expect_files(expected);
    }
};

std::string operation_name(const Operation& o)
{
    std::string name = o.option.empty() ? "no option" : o.option[0];
    if (o.kind == Kind::to_stdout)
        return name + " to standard output";
    return name + (o.output_argument ? "" : " without an output argument");
}

TEST_P(Failure, EveryOperationFailsAlike)
{
    for (size_t op = 0; op < operations.size(); op++) {
        SCOPED_TRACE(operation_name(operations[op]));
        check(GetParam(), op);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Failure, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             bool word_start = true;
                             for (const char* p = info.param.name; *p != '\0'; p++) {
                                 if (std::isalnum(static_cast<unsigned char>(*p)) == 0) {
                                     word_start = true;
                                     continue;
                                 }
                                 name += word_start ? static_cast<char>(std::toupper(*p)) : *p;
                                 word_start = false;
                             }
                             return name;
                         });

}  // namespace
