// The bash completion (completions/morvel.bash), run by bash itself on a
// command line given as its words: the option argument completes to the
// forms and operations, the input and output arguments to file names, and
// a start offset, or any word past the output, to nothing.
#include <sys/stat.h>

#include "harness.h"

#ifndef MORVEL_SOURCE_DIR
#error "MORVEL_SOURCE_DIR must name the source tree"
#endif

namespace {

// Sources the completion, sets the words and the word being completed, and
// prints the replies one a line, sorted.
constexpr const char* complete_script = R"(source "$1" || exit 1
COMP_CWORD=$2
shift 2
COMP_WORDS=("$@")
_morvel
for reply in "${COMPREPLY[@]}"; do printf '%s\n' "$reply"; done | LC_ALL=C sort)";

class CompletionTest : public MorvelTest {};

TEST_F(CompletionTest, BashCompletesFormsFileNamesAndNoOffset)
{
    struct Case {
        std::vector<std::string> words;  // the command line, the word completed last
        std::string replies;             // one a line, sorted
    };
    const std::string all_files = "+12.bin\nin.bin\nout.lst\nsub\n";
    const std::vector<Case> cases = {
        {{"morvel", "-"}, "-1\n-2\n-21\n-3\n-31\n-c\n-k\n-k1\n-k2\n-k3\n-s\n"},
        {{"morvel", "-k"}, "-k\n-k1\n-k2\n-k3\n"},
        {{"morvel", "-2"}, "-2\n-21\n"},
        {{"morvel", "-c"}, "-c\n"},
        {{"morvel", "-x"}, ""},
        // Without an option the first argument is the input file.
        {{"morvel", ""}, all_files},
        {{"morvel", "i"}, "in.bin\n"},
        {{"morvel", "in.bin", "o"}, "out.lst\n"},
        {{"morvel", "in.bin", "out.lst", ""}, ""},
        // After the option, the input and the output.
        {{"morvel", "-k3", ""}, all_files},
        {{"morvel", "-c", "in.bin", "o"}, "out.lst\n"},
        {{"morvel", "-s", "in.bin", "s"}, "sub\n"},
        {{"morvel", "-c", "in.bin", "out.lst", ""}, ""},
        // An option stands only first: later, a word that begins with "-"
        // is a file name.
        {{"morvel", "in.bin", "-"}, ""},
        // A start offset completes to nothing, even where a file's name
        // begins with "+".
        {{"morvel", "-2", "in.bin", "+"}, ""},
        {{"morvel", "in.bin", "+1"}, ""},
        {{"morvel", "-1", "+"}, ""},
    };
    write_files({{"in.bin", "x"}, {"out.lst", "y"}, {"+12.bin", "z"}});
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    RunOptions bash;
    bash.program = "/bin/bash";
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words)
            line += w + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = {"-c", complete_script, "bash",
                                         std::string(MORVEL_SOURCE_DIR) + "/completions/morvel.bash",
                                         std::to_string(c.words.size() - 1)};
        args.insert(args.end(), c.words.begin(), c.words.end());
        RunResult r = run(args, bash);
        expect_run(r, c.replies, 0);
    }
}

}  // namespace
