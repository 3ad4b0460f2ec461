// The examples of README.md and of the manual page morvel.1 are run, and
// what each command prints is compared with the output the example shows.
//
// Marking. In README.md an example is a fenced block that opens with the
// line ```console and closes with ```; in morvel.1 it is the text between
// an .EX and an .EE line. In both, a line that begins with "$ " is a
// command, and the lines after it, up to the next command or the end of the
// block, are its output. A block begins with a command.
//
// The bytes a block's text stands for: each output line and one line end
// after it, so a command that prints nothing shows no line, and one whose
// output does not end with a line end cannot be shown: such an example ends
// the console line itself, with `; echo "[exit $?]"`. No shown line may end
// with a space or a tab, which editors and roff drop: an example whose
// output would end a line with a space writes it into a file, or ends the
// line with echo. In the manual page each line is taken after its escapes
// are undone: \- is "-", \e is "\", \& is nothing (a line that is "\&" is
// an empty line), \(ti \(aq \(ga \(ha \(dq are ~ ' ` ^ "; any other escape,
// and any request inside a block, is an error.
//
// Running. Each block runs in a fresh directory that holds copies of the
// files in examples/, its commands in order, each with /bin/sh -c, with the
// directory of the built morvel first on PATH, LC_ALL=C and standard input
// from /dev/null. Every command must exit with status 0 and write nothing
// to standard error: an example that shows a failure ends with
// `; echo "[exit $?]"`. Standard output is compared whole and exactly.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

#ifndef MORVEL_SOURCE_DIR
#error "MORVEL_SOURCE_DIR must name the source tree"
#endif

namespace {

namespace fs = std::filesystem;

struct Command {
    int line = 0;          // line of the document where the command stands
    std::string text;      // the command, without "$ "
    std::string expected;  // the output the example shows
};

struct Example {
    int line = 0;  // line of the opening mark
    std::vector<Command> commands;
};

// The examples of a document, and what is wrong with their marking.
struct Parsed {
    std::vector<Example> examples;
    std::vector<std::string> errors;
};

std::string read_whole(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    EXPECT_TRUE(f.good()) << "cannot read " << p;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string where(const std::string& doc, int line) { return doc + ":" + std::to_string(line); }

// Reads the lines of one block into commands; the same for both documents
// once a line's escapes are undone.
void add_block_line(Parsed& p, const std::string& doc, int line, const std::string& text)
{
    Example& ex = p.examples.back();
    if (text.rfind("$ ", 0) == 0) {
        ex.commands.push_back({line, text.substr(2), ""});
        return;
    }
    if (ex.commands.empty()) {
        p.errors.push_back(where(doc, line) + ": a block must begin with a command (\"$ \")");
        return;
    }
    if (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        p.errors.push_back(where(doc, line) + ": a shown line ends with white space");
    ex.commands.back().expected += text + "\n";
}

Parsed parse_markdown(const std::string& doc, const std::string& text)
{
    Parsed p;
    bool inside = false;
    int n = 0;
    for (const std::string& line : split_lines(text)) {
        n++;
        if (!inside) {
            if (line == "```console") {
                inside = true;
                p.examples.push_back({n, {}});
            }
            continue;
        }
        if (line == "```") {
            inside = false;
            continue;
        }
        add_block_line(p, doc, n, line);
    }
    if (inside)
        p.errors.push_back(doc + ": a ```console block is not closed");
    return p;
}

// The text of one roff line inside .EX/.EE, its escapes undone; false when
// it holds an escape that is not in the short list.
bool unescape_roff(const std::string& line, std::string& text)
{
    static const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\\-", "-"},   {"\\e", "\\"},  {"\\&", ""},    {"\\(ti", "~"},
        {"\\(aq", "'"}, {"\\(ga", "`"}, {"\\(ha", "^"}, {"\\(dq", "\""},
    };
    text.clear();
    for (size_t i = 0; i < line.size();) {
        if (line[i] != '\\') {
            text += line[i++];
            continue;
        }
        bool known = false;
        for (const auto& [escape, meaning] : escapes) {
            if (line.compare(i, escape.size(), escape) == 0) {
                text += meaning;
                i += escape.size();
                known = true;
                break;
            }
        }
        if (!known)
            return false;
    }
    return true;
}

Parsed parse_roff(const std::string& doc, const std::string& source)
{
    Parsed p;
    bool inside = false;
    int n = 0;
    for (const std::string& line : split_lines(source)) {
        n++;
        if (!inside) {
            if (line == ".EX") {
                inside = true;
                p.examples.push_back({n, {}});
            }
            continue;
        }
        if (line == ".EE") {
            inside = false;
            continue;
        }
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
            p.errors.push_back(where(doc, n) + ": a request inside .EX/.EE");
            continue;
        }
        std::string text;
        if (!unescape_roff(line, text)) {
            p.errors.push_back(where(doc, n) + ": an escape the examples do not use: " + line);
            continue;
        }
        add_block_line(p, doc, n, text);
    }
    if (inside)
        p.errors.push_back(doc + ": an .EX block is not closed by .EE");
    return p;
}

std::string bin_dir() { return fs::path(MORVEL_BIN).parent_path().string(); }

std::string joined(const std::vector<std::string>& failures)
{
    std::string s;
    for (const auto& f : failures)
        s += f + "\n";
    return s;
}

class DocsTest : public MorvelTest {
protected:
    // Runs every example, each in a fresh directory with copies of the files
    // in examples/; returns one text for each command that does not do what
    // its example shows.
    std::vector<std::string> check_examples(const std::string& doc, const Parsed& parsed)
    {
        std::vector<std::string> failures = parsed.errors;
        const char* path_now = getenv("PATH");
        RunOptions shell;
        shell.program = "/bin/sh";
        shell.env = {"PATH=" + bin_dir() + ":" + (path_now != nullptr ? path_now : "/usr/bin:/bin"),
                     "LC_ALL=C"};
        shell.timeout_seconds = 60;
        for (const Example& ex : parsed.examples) {
            fresh_dir();
            for (const auto& entry :
                 fs::directory_iterator(fs::path(MORVEL_SOURCE_DIR) / "examples")) {
                if (entry.is_regular_file())
                    fs::copy_file(entry.path(), fs::path(dir) / entry.path().filename());
            }
            for (const Command& c : ex.commands) {
                RunResult r = run({"-c", c.text}, shell);
                std::string at = where(doc, c.line) + ": $ " + c.text;
                if (r.out != c.expected)
                    failures.push_back(at + "\n  shown:   " + escaped(c.expected) +
                                       "\n  printed: " + escaped(r.out));
                if (r.code != 0)
                    failures.push_back(at + "\n  exit status " + std::to_string(r.code));
                if (!r.err.empty())
                    failures.push_back(at + "\n  standard error: " + escaped(r.err));
            }
        }
        return failures;
    }
};

TEST_F(DocsTest, ReadmeExamplesPrintWhatTheyShow)
{
    Parsed parsed =
        parse_markdown("README.md", read_whole(fs::path(MORVEL_SOURCE_DIR) / "README.md"));
    EXPECT_FALSE(parsed.examples.empty()) << "no ```console block in README.md";
    std::vector<std::string> failures = check_examples("README.md", parsed);
    EXPECT_TRUE(failures.empty()) << joined(failures);
}

TEST_F(DocsTest, ManualPageExamplesPrintWhatTheyShow)
{
    Parsed parsed = parse_roff("morvel.1", read_whole(fs::path(MORVEL_SOURCE_DIR) / "morvel.1"));
    EXPECT_FALSE(parsed.examples.empty()) << "no .EX block in morvel.1";
    std::vector<std::string> failures = check_examples("morvel.1", parsed);
    EXPECT_TRUE(failures.empty()) << joined(failures);
}

// The checker itself: an example whose output is wrong in any of the ways
// below is reported, and a right one is not.
TEST_F(DocsTest, ExampleThatDoesNotMatchIsReported)
{
    struct Case {
        const char* name;
        bool roff;
        std::string text;
        std::string report;  // part of the report; empty: no report
    };
    const std::vector<Case> cases = {
        {"right output", false,
         "```console\n$ morvel hello.txt\n\nMORVEL 1.0 hello.txt 0xd\n"
         " 0000000  4865 6c6c 6f2c 2077 6f72 6c64 0a  Hello, world~\n```\n",
         ""},
        {"one digit changed", false,
         "```console\n$ morvel hello.txt\n\nMORVEL 1.0 hello.txt 0xd\n"
         " 0000000  4865 6c6c 6f2c 2077 6f72 6c64 0b  Hello, world~\n```\n",
         "shown:"},
        {"the empty first line left out", false,
         "```console\n$ morvel hello.txt\nMORVEL 1.0 hello.txt 0xd\n"
         " 0000000  4865 6c6c 6f2c 2077 6f72 6c64 0a  Hello, world~\n```\n",
         "shown:"},
        {"output without its final line end", false,
         "```console\n$ morvel hello.txt h.lst\n\nMORVEL 1.0 hello.txt 0xd\n```\n", "shown:"},
        {"a line that ends with a space", false, "```console\n$ echo 'a '\na \n```\n",
         "ends with white space"},
        {"a failing command", false,
         "```console\n$ morvel missing.bin\n\n"
         "MORVEL 1.0 path bad status -1 errno 2\n```\n",
         "exit status 1"},
        {"standard error", false, "```console\n$ echo oops >&2\n```\n", "standard error"},
        {"output before any command", false, "```console\nsame\n```\n",
         "must begin with a command"},
        {"right output in roff", true,
         ".EX\n$ morvel \\-k3 hello.txt\n\\&\nMORVEL 1.0 hello.txt 0xd\n"
         "48656c6c6f2c20776f726c640a\n.EE\n",
         ""},
        {"roff escapes", true,
         ".EX\n$ printf \\(aq\\(ti\\(ga\\(ha\\(dq\\e\\e\\-\\en\\(aq\n"
         "\\&\\(ti\\(ga\\(ha\\(dq\\e\\-\n.EE\n",
         ""},
        {"wrong output in roff", true,
         ".EX\n$ morvel \\-k3 hello.txt\n\\&\nMORVEL 1.0 hello.txt 0xd\n"
         "48656c6c6f2c20776f726c640b\n.EE\n",
         "shown:"},
        {"an unknown roff escape", true, ".EX\n$ echo \\fBbold\\fP\nbold\n.EE\n", "escape"},
        {"a request inside the block", true, ".EX\n$ echo a\n.br\na\n.EE\n", "request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed parsed = c.roff ? parse_roff("case", c.text) : parse_markdown("case", c.text);
        std::vector<std::string> failures = check_examples("case", parsed);
        if (c.report.empty()) {
            EXPECT_TRUE(failures.empty()) << joined(failures);
        } else {
            EXPECT_NE(joined(failures).find(c.report), std::string::npos) << joined(failures);
        }
    }
}

}  // namespace

// The manual page, as man shows it on a console of 80 columns, has no line
// wider than that: a wider one wraps, and a quoted message breaks in two.
TEST_F(DocsTest, ManualPageFitsEightyColumns)
{
    if (access("/usr/bin/man", X_OK) != 0)
        GTEST_SKIP() << "man is not installed";
    RunOptions man;
    man.program = "/usr/bin/man";
    man.env = {"MANWIDTH=80", "LC_ALL=C.UTF-8", "MAN_KEEP_FORMATTING=", "MANPAGER=cat", "PAGER=cat"};
    RunResult r = run({"-l", std::string(MORVEL_SOURCE_DIR) + "/morvel.1"}, man);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_GT(r.out.size(), 10000u);
    int line = 0;
    for (const std::string& text : split_lines(r.out)) {
        line++;
        // Columns are characters: a UTF-8 sequence's continuation bytes take none.
        size_t columns = 0;
        for (unsigned char c : text)
            columns += (c & 0xc0) != 0x80;
        EXPECT_LE(columns, 80u) << "line " << line << ": " << text;
    }
}
