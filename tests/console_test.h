// The fixture of the console tests: examples/sample.bin in the case's
// directory, and runs of morvel and of the text tools that users put its
// listings through.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

#ifndef MORVEL_SOURCE_DIR
#error "MORVEL_SOURCE_DIR must name the source tree"
#endif

class ConsoleTest : public MorvelTest {
protected:
    std::string sample;  // examples/sample.bin: text, runs of zeros and other bytes, 723 bytes

    void SetUp() override
    {
        MorvelTest::SetUp();
        std::ifstream f(std::string(MORVEL_SOURCE_DIR) + "/examples/sample.bin", std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        sample = s.str();
        ASSERT_EQ(sample.size(), 723u);
        write_file("sample.bin", sample);
    }

    // What morvel prints with the arguments: the listing, as a console shows it.
    std::string console(const std::vector<std::string>& args)
    {
        RunResult r = run(args);
        EXPECT_EQ(r.code, 0);
        return r.out;
    }

    std::string listing(const std::string& option, const std::string& offset = "")
    {
        std::vector<std::string> args = {option, "sample.bin", "sample.lst"};
        if (!offset.empty())
            args.push_back(offset);
        EXPECT_EQ(run(args).code, 0);
        return read_file("sample.lst");
    }

    // The listing file of name in the form option (from offset, if any).
    std::string listing_of(const std::string& option, const std::string& name,
                           const std::string& offset = "")
    {
        std::vector<std::string> args = {option, name, "listed.lst"};
        if (!offset.empty())
            args.push_back(offset);
        EXPECT_EQ(run(args).code, 0);
        std::string text = read_file("listed.lst");
        unlink(path("listed.lst").c_str());
        return text;
    }

    // Runs a text tool on the file in and returns what it printed.
    std::string through(const std::string& tool, const std::vector<std::string>& args,
                        const std::string& text)
    {
        write_file("in.txt", text);
        std::vector<std::string> words = args;
        words.push_back("in.txt");
        RunOptions options;
        options.program = tool;
        options.stdout_path = "out.txt";
        RunResult r = run(words, options);
        EXPECT_EQ(r.code, 0) << tool;
        return read_file("out.txt");
    }

    // What the shell command prints when in.txt holds text.
    std::string shell(const std::string& command, const std::string& text)
    {
        write_file("in.txt", text);
        RunOptions options;
        options.program = "/bin/sh";
        options.stdout_path = "out.txt";
        RunResult r = run({"-c", command}, options);
        EXPECT_EQ(r.code, 0) << command;
        return read_file("out.txt");
    }

    // Compress of text: it prints printed after its console line, ends with
    // code and leaves bytes.
    void expect_rebuilt(const std::string& what, const std::string& text,
                        const std::string& printed, int code, const std::string& bytes)
    {
        SCOPED_TRACE(what);
        write_file("text.txt", text);
        RunResult r = run({"-c", "text.txt", "rebuilt.bin"});
        expect_run(r, banner_line("text.txt", text.size()) + printed, code);
        EXPECT_TRUE(same_bytes(read_file("rebuilt.bin"), bytes));
        unlink(path("rebuilt.bin").c_str());
    }

    // A shell session recorded by `script`: the shell reads the commands as
    // typed on its terminal, with prompt as its prompt (the shell's own
    // when empty), and morvel on its PATH.
    std::string recorded(const std::string& shell, const std::string& prompt,
                         const std::vector<std::string>& commands)
    {
        std::string typed;
        if (!prompt.empty())
            typed += "PS1='" + prompt + "'\n";
        for (const std::string& c : commands)
            typed += c + "\n";
        typed += "exit\n";
        std::string bin_dir = std::string(MORVEL_BIN).substr(0, std::string(MORVEL_BIN).rfind('/'));
        RunOptions options;
        options.program = "/usr/bin/script";
        options.stdin_data = typed;
        options.stdout_path = "/dev/null";
        options.env = {"PATH=" + bin_dir + ":/usr/bin:/bin", "TERM=xterm"};
        std::string command = shell == "bash" ? "bash --norc --noprofile -i" : shell + " -i";
        RunResult r = run({"-q", "-c", command, "session.txt"}, options);
        EXPECT_EQ(r.code, 0) << shell;
        std::string session = read_file("session.txt");
        unlink(path("session.txt").c_str());
        return session;
    }
};
