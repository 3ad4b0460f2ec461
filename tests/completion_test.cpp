// The shell completions: the bash one (completions/morvel.bash) run by bash
// itself on command lines given as their words, and both it and the zsh one
// (completions/_morvel) typed into the shells as a user types, in tmux. The
// option argument completes to the forms and operations, the input and
// output arguments to file names, and a start offset, or any word past the
// output, to nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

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

// The program called name on PATH, or "".
std::string on_path(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= dirs.size();) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos)
            to = dirs.size();
        std::string candidate = dirs.substr(from, to - from) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return "";
}

TEST_F(CompletionTest, TypedTabCompletesInBashAndZsh)
{
    std::string tmux = on_path("tmux");
    if (tmux.empty())
        GTEST_SKIP() << "tmux is not installed";
    struct Step {
        std::vector<std::string> keys;  // as tmux send-keys takes them
        std::string line;               // a line the screen then shows
    };
    struct Case {
        const char* shell;
        std::string start;  // the shell's command line in tmux
        std::string rc;     // its start-up file, written into the folder
        std::vector<Step> steps;
    };
    const std::string source_dir = MORVEL_SOURCE_DIR;
    const std::vector<Step> steps = {
        // Keys typed before the shell reads them would be echoed by the
        // terminal itself: the first prompt comes first.
        {{}, "$"},
        {{"morvel -c in.b", "Tab"}, "$ morvel -c in.bin"},
        {{"o", "Tab"}, "$ morvel -c in.bin out.lst"},
        {{"+", "Tab"}, "$ morvel -c in.bin out.lst +"},  // not +12.bin
        {{"C-u", "morvel -k", "Tab", "Tab"}, "-k   -k1  -k2  -k3"},
    };
    const std::vector<Case> cases = {
        {"bash", "bash --noprofile --rcfile rc -i",
         "PS1='$ '\nsource " + source_dir + "/completions/morvel.bash\n", steps},
        {"zsh", "ZDOTDIR=. zsh -i",
         "PS1='$ '\nfpath=(" + source_dir + "/completions $fpath)\nautoload -Uz compinit\n"
         "compinit -u -D\n",
         steps},
    };
    std::string missing;  // the shells that are not installed
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell);
        if (on_path(c.shell).empty()) {
            missing += std::string(missing.empty() ? "" : ", ") + c.shell;
            continue;
        }
        fresh_dir();
        write_files({{"in.bin", "x"}, {"out.lst", "y"}, {"+12.bin", "z"},
                     {std::string(c.shell) == "zsh" ? ".zshrc" : "rc", c.rc}});
        RunOptions in_tmux;
        in_tmux.program = tmux;
        in_tmux.env = {"TMUX=", "HISTFILE=/dev/null"};
        const std::string socket = path("tmux.socket");
        RunResult started = run({"-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", "100",
                                 "-y", "30", c.start},
                                in_tmux);
        ASSERT_EQ(started.code, 0) << started.err;
        for (const Step& step : c.steps) {
            std::string line = "\n";
            line += step.line;
            line += "\n";
            if (!step.keys.empty()) {
                std::vector<std::string> keys = {"-S", socket, "send-keys"};
                keys.insert(keys.end(), step.keys.begin(), step.keys.end());
                EXPECT_EQ(run(keys, in_tmux).code, 0);
            }
            // The shell answers when it will: the screen is read until it
            // shows the line, for a minute at most.
            std::string screen;
            for (int tries = 0; tries < 1200; tries++) {
                screen = run({"-S", socket, "capture-pane", "-p"}, in_tmux).out;
                screen.insert(screen.begin(), '\n');  // every line of it after a line end
                if (screen.find(line) != std::string::npos)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_NE(screen.find(line), std::string::npos)
                << "no line \"" << step.line << "\" on the screen:" << screen;
        }
        run({"-S", socket, "kill-server"}, in_tmux);
    }
    if (!missing.empty())
        GTEST_SKIP() << "not installed, so not tried: " << missing;
}

}  // namespace
