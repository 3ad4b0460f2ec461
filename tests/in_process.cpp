/*
 * Puts bytes into nameless memory files, points the driver's global handles at them, calls the
 * compressor or a listing writer directly, and gathers the output, the messages and the exit code
 * into a result. Both entry points reset the shared run state first, set the globals, run, and
 * only then read the globals back, so runs must follow one another and never overlap. A failure of
 * the setup itself aborts the process.
 */
#include "in_process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compress/compress.h"
#include "driver/cpu.h"
#include "driver/run_state.h"
#include "listing/listing.h"

namespace in_process {

namespace {

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "in_process: %s: %s\n", what, strerror(errno));
    abort();
}

int memory_file(const char* name, const std::string& bytes)
{
    int fd = memfd_create(name, 0);
    if (fd < 0)
        fail("memfd_create");
    // A short write counts as a failure too, so a run never starts on a truncated input.
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fail("cannot store the input");
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        fail("fstat");
    std::string s(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < s.size()) {
        // Reading at explicit offsets ignores the file position, which a writer sharing this open
        // file leaves at the end.
        ssize_t n = pread(fd, s.data() + got, s.size() - got, static_cast<off_t>(got));
        if (n <= 0)
            fail("cannot read the output back");
        got += static_cast<size_t>(n);
    }
    return s;
}

std::string said()
{
    // The length is set back to 0, so a message is handed out once.
    std::string messages(text_buf, static_cast<size_t>(text_len));
    text_len = 0;
    return messages;
}

}  // namespace

std::vector<bool> loop_choices()
{
    std::vector<bool> choices = {false};
    if (avx2_available())
        choices.push_back(true);
    return choices;
}

void use_loops(bool avx2) { use_avx2 = avx2; }

void limit_output_size()
{
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are equal, so calling this again, as a fixture does before each test,
    // sets the same values and succeeds.
    rlimit limit{output_cap, output_cap};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        fail("setrlimit");
}

Compressed compress(const std::string& text, bool writes_fail, const std::string& output)
{
    reset_run_state();
    int in_fd = memory_file("listing", text);
    int out_fd = memory_file("rebuilt", "");
    // The output is created by name, as the driver names it: a link of that
    // name to the memory file through /proc, or /dev/full, where writes fail.
    // The link's folder is made for the run and removed after it, so that no
    // test's process, however it ends, leaves one behind.
    char folder[] = "/tmp/in_process.XXXXXX";
    std::string name = "/dev/full";
    if (!writes_fail) {
        if (mkdtemp(folder) == nullptr)
            fail("mkdtemp");
        // output must be a bare file name: the new folder has no subfolders, so symlink would fail
        // on a name with a slash.
        name = std::string(folder) + "/" + output;
        std::string fd_path = "/proc/self/fd/" + std::to_string(out_fd);
        if (symlink(fd_path.c_str(), name.c_str()) != 0)
            fail("symlink");
    }
    in_handle = in_fd;
    // -1 marks that no output exists yet; a run that refuses its text leaves it so, and created is
    // then false.
    out_handle = -1;
    out_name = name.c_str();

    compress_listing();

    Compressed result;
    result.created = out_handle != -1;
    if (result.created && fcntl(out_handle, F_GETFD) != -1)
        close(out_handle);  // the empty listing's, or a parser's that stopped early
    result.messages = said();
    result.exit_code = exit_code;
    if (!writes_fail) {
        result.bytes = contents(out_fd);
        // The link goes first, since rmdir removes only an empty folder.
        unlink(name.c_str());
        rmdir(folder);
    }
    close(out_fd);
    close(in_fd);
    return result;
}

Listed list(const std::string& option, const std::string& bytes, uint64_t start)
{
    struct Form {
        const char* option;
        bool translated;
        int per_line;
        int layout;
    };
    // The width alone does not fix the layout: -2 and -21 both list 24 bytes a line, but in
    // layouts 1 and 0.
    static constexpr Form forms[] = {
        {"-1", true, 16, 0},   {"-2", true, 24, 1},   {"-3", true, 32, 2},
        {"-21", true, 24, 0},  {"-31", true, 32, 0},  {"-k1", false, 16, 0},
        {"-k2", false, 24, 1}, {"-k3", false, 32, 2},
    };
    const Form* form = nullptr;
    for (const Form& f : forms)
        if (option == f.option)
            form = &f;
    if (form == nullptr)
        fail(("no such form " + option).c_str());

    reset_run_state();
    int in_fd = memory_file("input", bytes);
    int out_fd = memory_file("listing", "");
    // The file position and cur_addr must agree: with start 0x200, reading begins at byte 0x200
    // and addresses count from 0x200.
    lseek(in_fd, static_cast<off_t>(start), SEEK_SET);
    in_handle = in_fd;
    out_handle = out_fd;
    cur_addr = static_cast<int64_t>(start);
    // The duplicate must exist before the writer runs, because a memory file without a name is
    // gone once its last descriptor closes.
    int keep = dup(out_fd);  // the writer closes out_handle

    if (form->translated)
        write_translated_listing(form->per_line, form->layout);
    else
        write_untranslated_listing(form->per_line, form->layout);

    Listed result;
    result.messages = said();
    result.exit_code = exit_code;
    result.listing = contents(keep);
    close(keep);
    close(in_fd);
    return result;
}

}  // namespace in_process
