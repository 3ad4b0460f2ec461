/*
 * Runs the program named by MORVEL_BIN as a child process in a scratch directory and compares its
 * output, exit code and leftover files with what a test expects. SetUp makes a root folder and
 * fresh_dir puts numbered case directories in it, where the file helpers and the child both work.
 * A test plants its input, calls run, then hands the result to expect_run and the directory to
 * expect_files. A test that needs a user without root's rights passes its options through
 * unprivileged before run. The free functions at the end build expected text and explain
 * mismatches.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#ifndef MORVEL_BIN
#error "MORVEL_BIN must name the built program"
#endif

extern char** environ;

namespace fs = std::filesystem;

void MorvelTest::SetUp()
{
    // With the signal ignored, a write or truncate by the test beyond the file-size limit fails
    // with an error instead of killing the test runner. run puts the default back in the child.
    signal(SIGXFSZ, SIG_IGN);
    const char* tmpdir = getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                       "/morvel-test-XXXXXX";
    // mkdtemp replaces the X's inside tmpl itself, so tmpl holds the real name afterwards. root is
    // set after this check, and stays as it was when the folder could not be made.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << tmpl << ": " << strerror(errno);
    root = tmpl;
    fresh_dir();
}

void MorvelTest::TearDown()
{
    std::error_code ec;
    // These folders lie outside root, so they are removed before the early return for an empty
    // root.
    for (const std::string& folder : program_dirs)
        fs::remove_all(folder, ec);
    if (root.empty())
        return;
    // A test may leave a directory it could not write or enter.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows symbolic links, so the second test keeps the chmod off a directory
        // that a link points to. The iterator yields a directory before it descends, so the added
        // rights are there when increment enters it.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

void MorvelTest::fresh_dir()
{
    // The counter goes up first, so the first directory is root/1 and the next root/2. A test with
    // several cases calls this again for an empty directory; the earlier ones stay until TearDown.
    dir = root + "/" + std::to_string(++cases);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
}

void MorvelTest::write_file(const std::string& name, const std::string& bytes)
{
    std::ofstream f(path(name), std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << name;
}

void MorvelTest::write_files(const Files& files)
{
    for (const auto& [name, bytes] : files)
        write_file(name, bytes);
}

std::string MorvelTest::read_file(const std::string& name)
{
    std::ifstream f(path(name), std::ios::binary);
    // A missing file is recorded as a failure, and the caller goes on with an empty string.
    EXPECT_TRUE(f.good()) << "no file " << name;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool MorvelTest::exists(const std::string& name) { return access(path(name).c_str(), F_OK) == 0; }

// Lists one level of folder without "." and "..", sorted because readdir promises no order. A
// folder that cannot be opened gives an empty list, the same as an empty one.
static std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr)
        return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> MorvelTest::files() { return names_in(dir); }

std::string link_entry(const std::string& target)
{
    // The NUL is built as a string of its own, because a literal starting with "\0" would convert
    // to an empty std::string. It sets the description apart from ordinary text contents. Tests
    // use the same function for their expected entries, so both sides match byte for byte.
    return std::string(1, '\0') + "link to " + target;
}

// Names a and b give "directory of a b" after the NUL, and no names give "directory of" alone. The
// text matches a snapshot when the names come in the sorted order of names_in.
std::string directory_entry(const std::vector<std::string>& names)
{
    std::string s = std::string(1, '\0') + "directory of";
    for (const std::string& n : names)
        s += " " + n;
    return s;
}

// Maps each name in the case directory to its contents, or to a description starting with NUL when
// it is no regular file. Directories are described by the names directly in them, not by what
// those hold.
Files MorvelTest::snapshot()
{
    Files entries;
    for (const std::string& name : files()) {
        struct stat st;
        std::string p = path(name);
        // lstat looks at a link itself, so a link to a regular file is recorded as a link and not
        // read as its target. Asking for the type first also keeps read_file from opening a FIFO,
        // which would block.
        if (lstat(p.c_str(), &st) != 0) {
            entries[name] = std::string(1, '\0') + "gone";
        } else if (S_ISREG(st.st_mode)) {
            entries[name] = read_file(name);
        } else if (S_ISDIR(st.st_mode)) {
            entries[name] = directory_entry(names_in(p));
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating NUL, so the length comes from its result. A failure
            // gives an empty target.
            ssize_t n = readlink(p.c_str(), target, sizeof target);
            entries[name] = link_entry(std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
        } else {
            entries[name] = std::string(1, '\0') + (S_ISFIFO(st.st_mode) ? "fifo" : "special file");
        }
    }
    return entries;
}

// Checks the names first, then the contents. The name comparison depends on order: iterating
// expected must give the names in the order that names_in sorts them.
void MorvelTest::expect_files(const Files& expected)
{
    std::vector<std::string> names;
    for (const auto& [name, bytes] : expected)
        names.push_back(name);
    EXPECT_EQ(files(), names);
    Files found = snapshot();
    for (const auto& [name, bytes] : expected) {
        auto it = found.find(name);
        // A missing file has already failed the name comparison, so it is not reported a second
        // time here.
        if (it != found.end()) {
            EXPECT_TRUE(same_bytes(it->second, bytes)) << name;
        }
    }
}

void MorvelTest::make_socket(const std::string& name)
{
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path(name);
    // Strictly less, because the copy below takes the terminating NUL along. A long TMPDIR can use
    // up this small fixed buffer.
    ASSERT_LT(p.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    // The socket's file stays when the socket is closed.
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(s);
}

// Makes a file of size bytes that reads as zeros except for the plants. Returns an empty string,
// or the reason why this machine cannot hold such a file, which is no test failure in itself. A
// file that cannot be created or planted is recorded as a failure, and the result is still empty.
std::string MorvelTest::make_sparse(const std::string& name, uint64_t size,
                                    const std::vector<Plant>& plants)
{
    char hex_size[32];
    snprintf(hex_size, sizeof hex_size, "0x%llx", static_cast<unsigned long long>(size));
    rlimit limit;
    // Asked beforehand so that the reason can name the limit. A size equal to the limit is
    // allowed.
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur)
        return "the file-size limit (ulimit -f) of " + std::to_string(limit.rlim_cur) +
               " bytes forbids a sparse file of " + hex_size + " bytes";
    int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << name << ": " << strerror(errno);
        return "";
    }
    // Growing the file this way writes no data, so a huge size need not take up that much disk.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::string why = std::string("the file system refuses a sparse file of ") + hex_size +
                          " bytes (" + strerror(errno) + ")";
        close(fd);
        unlink(path(name).c_str());
        return why;
    }
    // A short write counts as a failure too. A plant that reaches beyond size would make the file
    // longer.
    for (const Plant& p : plants)
        if (pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.at)) !=
            static_cast<ssize_t>(p.bytes.size()))
            ADD_FAILURE() << "cannot plant bytes at " << p.at << ": " << strerror(errno);
    close(fd);
    return "";
}

// Whether the user uid of group gid may run program: a child takes their
// identity and asks, as the kernel will at the exec, for a way through
// every folder above it and the right to run it.
static bool can_run(uid_t uid, gid_t gid, const std::string& program)
{
    // The identity is given up in a child because the test process could not take it back. The
    // groups and the group id go before the user id, since after setuid the right to change them
    // is gone. _exit leaves the test's exit handlers and buffered output alone.
    pid_t pid = fork();
    if (pid == 0) {
        bool ok = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 &&
                  access(program.c_str(), X_OK) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Prepares options so that run starts a copy of the program as the user nobody. Returns an empty
// string when that is arranged, and also when the test is not root, in which case options stay
// unchanged. Otherwise the result lists the places tried and why they failed, and options are
// unchanged as well.
std::string MorvelTest::unprivileged(RunOptions& options)
{
    if (geteuid() != 0)
        return "";
    const passwd* nobody = getpwnam("nobody");
    uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    const char* tmpdir = getenv("TMPDIR");
    std::string tried;
    // The folder of TMPDIR comes first, then /tmp, as a TMPDIR below a private directory may be
    // closed to nobody however the copy's own mode is set.
    for (std::string base : {std::string(tmpdir != nullptr ? tmpdir : ""), std::string("/tmp")}) {
        if (base.empty())
            continue;
        std::string folder = base + "/morvel-program-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) {
            tried += " " + base + " (" + strerror(errno) + ")";
            continue;
        }
        // Noted before the copy is made, so that TearDown removes the folder even if a later step
        // fails.
        program_dirs.push_back(folder);
        std::string copy = folder + "/morvel";
        std::error_code ec;
        fs::copy_file(MORVEL_BIN, copy, ec);
        // mkdtemp makes the folder with mode 0700, so without the chmod nobody could not enter it.
        if (ec || chmod(folder.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
            tried += " " + folder + " (" + (ec ? ec.message() : strerror(errno)) + ")";
            continue;
        }
        if (can_run(uid, gid, copy)) {
            options.program = copy;
            options.run_as_uid = uid;
            options.run_as_gid = gid;
            return "";
        }
        tried += " " + copy;
    }
    return "the user nobody (uid " + std::to_string(uid) + ") can run no copy of the program:" +
           tried;
}

// The bytes of a hexadecimal word of binfmt_misc ("7f454c46..."); a
// character that is no digit reads as 0.
static std::string from_hex(const std::string& digits)
{
    auto value = [](char c) {
        return c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c >= '0' && c <= '9' ? c - '0' : 0;
    };
    std::string bytes;
    // Two digits make one byte: "7f" gives 7 * 16 + 15 = 127. A single digit left at the end is
    // dropped.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(value(digits[i]) * 16 + value(digits[i + 1]));
    return bytes;
}

// Finds the interpreter that binfmt_misc would use for program, by comparing the file's first
// bytes with the entries in folder. Returns an empty string when the facility is off or absent, or
// when no enabled entry with a magic matches. Entries are tried in name order and the first match
// is taken.
std::string interpreter_of(const std::string& program, const std::string& folder)
{
    std::ifstream status(folder + "/status");
    std::string state;
    if (!(status >> state) || state != "enabled")
        return "";
    std::ifstream file(program, std::ios::binary);
    char head[128] = {};
    file.read(head, sizeof head);
    // gcount keeps a file shorter than 128 bytes at its real length, so that the padding zeros are
    // not compared.
    const std::string start(head, static_cast<size_t>(file.gcount()));
    for (const std::string& name : names_in(folder)) {
        if (name == "status" || name == "register")
            continue;
        // An entry: "enabled", "interpreter PATH", "flags: ...", "offset N",
        // "magic HEX" and "mask HEX"; an entry by file name has no magic.
        std::ifstream entry(folder + "/" + name);
        std::string line, interpreter, magic, mask;
        bool enabled = false;
        size_t offset = 0;
        while (std::getline(entry, line)) {
            // The line "offset 16" splits into the key "offset" and the value "16". A line without
            // a space becomes the key as a whole, with an empty value.
            std::string key = line.substr(0, line.find(' '));
            std::string value = line.size() > key.size() ? line.substr(key.size() + 1) : "";
            if (line == "enabled")
                enabled = true;
            else if (key == "interpreter")
                interpreter = value;
            else if (key == "offset")
                offset = strtoul(value.c_str(), nullptr, 10);
            else if (key == "magic")
                magic = from_hex(value);
            else if (key == "mask")
                mask = from_hex(value);
        }
        // The length check keeps start[offset + i] below within the bytes that were read.
        if (!enabled || magic.empty() || offset + magic.size() > start.size())
            continue;
        bool matches = true;
        for (size_t i = 0; i < magic.size() && matches; i++) {
            auto byte = [](char c) { return static_cast<unsigned char>(c); };
            // Bits that are 0 in the mask are ignored, and bytes beyond the mask's end must match
            // in full. With magic 02 and mask fe, a file byte 03 matches: 03 ^ 02 = 01, and 01 &
            // fe = 0.
            unsigned m = i < mask.size() ? byte(mask[i]) : 0xffu;
            matches = ((byte(start[offset + i]) ^ byte(magic[i])) & m) == 0;
        }
        if (matches) {
            std::error_code ec;
            // Links are resolved so that is_qemu judges the name of the real file. If that fails,
            // the path stands as the entry gives it.
            fs::path real = fs::canonical(interpreter, ec);
            return ec ? interpreter : real.string();
        }
    }
    return "";
}

bool is_qemu(const std::string& interpreter)
{
    // The directory does not count: "/usr/bin/qemu-aarch64" is accepted, while "/opt/qemu-8/run"
    // and an empty string are not.
    return fs::path(interpreter).filename().string().rfind("qemu-", 0) == 0;
}

// The environment for the child: the test's own, with entries replaced or
// added. Built before the fork, so that the child only calls what is safe
// there.
static std::vector<std::string> child_environment(const std::string& program,
                                                  const RunOptions& options)
{
    std::vector<std::string> entries = options.env;
    if (options.fail_read_after >= 0) {
        // qemu-user is itself a program of this machine, whose loader would
        // refuse the library of the other architecture, with a message on
        // standard error: qemu gives the variable to the program alone.
        bool emulated = is_qemu(interpreter_of(program));
        entries.push_back(std::string(emulated ? "QEMU_SET_ENV=" : "") + "LD_PRELOAD=" +
                          FAIL_READ_LIB);
        entries.push_back("FAIL_AFTER=" + std::to_string(options.fail_read_after));
        // The address sanitizer's runtime insists on being loaded first and would stop the program
        // because of the preloaded library, so that check is turned off.
        entries.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
    }
    std::vector<std::string> words;
    for (char** e = environ; *e != nullptr; e++) {
        std::string word = *e;
        // The name keeps its "=", so that replacing PATH does not also drop a variable such as
        // PATH_EXTRA.
        std::string name = word.substr(0, word.find('=') + 1);
        bool replaced = std::any_of(entries.begin(), entries.end(), [&](const std::string& n) {
            return n.rfind(name, 0) == 0;
        });
        if (!replaced)
            words.push_back(word);
    }
    words.insert(words.end(), entries.begin(), entries.end());
    return words;
}

// Makes the null-terminated array that execve takes. The pointers lead into the strings of words,
// so words must outlive the array and must not change meanwhile.
static std::vector<char*> pointers(std::vector<std::string>& words)
{
    std::vector<char*> p;
    for (auto& w : words)
        p.push_back(w.data());
    p.push_back(nullptr);
    return p;
}

// A helper process that writes data into fd, or into the FIFO fifo when
// fd is -1 (an open that waits for the reader), in bursts with a short
// pause after each. It gives up after a minute, and is killed once the
// child it feeds has ended.
static pid_t start_feeder(int fd, const std::string& fifo, const std::string& data, size_t burst)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The alarm's default action ends the helper, even while it waits in the open of the FIFO.
    // Ignoring SIGPIPE turns a reader that has gone away into a failed write, which ends the loop
    // below.
    alarm(60);
    signal(SIGPIPE, SIG_IGN);
    // The helper inherits the test's descriptors. If it kept the read end of the output pipe, a
    // child writing after run closed that pipe early would not notice that its reader is gone.
    for (int other = 0; other < 1024; other++) {
        if (other != fd)
            close(other);
    }
    if (fd < 0)
        fd = open(fifo.c_str(), O_WRONLY);
    const char* p = data.data();
    size_t left = data.size();
    while (fd >= 0 && left > 0) {
        ssize_t n = write(fd, p, std::min(left, burst));
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
        // Ten bytes in bursts of 4 go out as 4, 4 and 2, with a pause of 0.3 ms after the first
        // two. Standard input is fed with a burst of its whole size, so it has no pauses.
        if (left > 0 && burst < data.size()) {
            timespec pause = {0, 300000};
            nanosleep(&pause, nullptr);
        }
    }
    _exit(0);
}

// Takes one read's worth and clears open at the end of the stream. Errors other than an
// interruption count as the end too: on Linux, reading a pseudo-terminal's master fails with EIO
// once its other side is closed.
static void drain(int fd, std::string& into, bool& open)
{
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
        open = false;
}

// Starts the program with args in the case directory, collects what it writes until both streams
// end or the time runs out, and returns output and exit code. Whatever needs memory, such as argv
// and the environment, is prepared before the fork. A failed preparation is recorded as a test
// failure and returns the untouched result.
RunResult MorvelTest::run(const std::vector<std::string>& args, const RunOptions& options)
{
    RunResult result;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    // The flag belongs to the open pipe end, which the child shares through dup2. The read end is
    // separate and not affected.
    if (options.stdout_nonblocking)
        fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK);
    int terminal = -1, terminal_side = -1;  // the pseudo-terminal's master and slave
    if (options.on_terminal && openpty(&terminal, &terminal_side, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << strerror(errno);
        return result;
    }
    if (!options.fifo.empty()) {
        std::string fifo = path(options.fifo);
        // Made before the fork, so the child finds it at once. A name that already exists is used
        // as it is.
        if (access(fifo.c_str(), F_OK) != 0 && mkfifo(fifo.c_str(), 0600) != 0) {
            ADD_FAILURE() << "mkfifo " << fifo << ": " << strerror(errno);
            return result;
        }
    }
    std::vector<std::string> words{options.program.empty() ? MORVEL_BIN : options.program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(words);
    std::vector<std::string> env_words = child_environment(words[0], options);
    std::vector<char*> envp = pointers(env_words);

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        // An ignored signal stays ignored across execve, so both are set here and not left to what
        // the test runner had.
        signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (options.stdin_data.empty()) {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            close(null_fd);
        } else {
            dup2(in_pipe[0], 0);
        }
        if (!options.stdout_path.empty()) {
            int mode = options.stdout_append ? O_APPEND : O_TRUNC;
            // Comes after the chdir, so a relative path lies in the case directory.
            int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | mode, 0666);
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
            close(fd);
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(err_pipe[1], 2);
        // Must follow the setup of descriptor 1, since it copies whatever that is at this moment.
        if (options.stderr_to_stdout)
            dup2(1, 2);
        if (options.on_terminal) {
            // A process can take a controlling terminal when it leads a session without one, which
            // setsid brings about. The terminal then replaces all three streams set up above.
            setsid();
            ioctl(terminal_side, TIOCSCTTY, 0);
            for (int fd = 0; fd <= 2; fd++)
                dup2(terminal_side, fd);
        }
        // The child starts with descriptors 0 to 2 alone, whatever the test
        // runner left open, so that the first file it opens is 3.
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        // Closing comes last, after the redirections, so that the program really starts without
        // the descriptor.
        if (options.close_stdin)
            close(0);
        if (options.close_stdout)
            close(1);
        if (options.file_size_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        // After the chdir: the user needs no way through the folders above.
        if (options.run_as_uid >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.run_as_gid)) != 0 ||
             setuid(static_cast<uid_t>(options.run_as_uid)) != 0))
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        // 127 marks a program that could not be started, 126 a failed step of the setup before it.
        // Both reach the test as the result's code.
        _exit(127);
    }
    // If the test kept its copies of the write ends, the reads below would not see the end of the
    // output after the child has exited.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (options.on_terminal) {
        // What the terminal shows is read in place of standard output.
        close(terminal_side);
        // The final byte is Ctrl-D, which a terminal in its usual line mode takes as end of input
        // at the start of a line. The typed text should therefore be empty or end with a newline.
        std::string typed = options.terminal_input + "\x04";
        if (write(terminal, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            ADD_FAILURE() << "typing on the terminal: " << strerror(errno);
        // The master takes over the number of the pipe's read end, so the loop below needs no
        // special case for a terminal.
        dup2(terminal, out_pipe[0]);
        close(terminal);
    }

    // Standard input and the FIFO are fed by helper processes, so that a
    // child that does not read them cannot block us.
    std::vector<pid_t> feeders;
    if (!options.stdin_data.empty())
        feeders.push_back(
            start_feeder(in_pipe[1], "", options.stdin_data, options.stdin_data.size()));
    // The feeder has its own copy. With this one closed, the child sees the end of its input as
    // soon as the feeder exits.
    close(in_pipe[1]);
    if (!options.fifo.empty())
        feeders.push_back(
            start_feeder(-1, path(options.fifo), options.fifo_data, options.fifo_burst));

    bool out_open = true, err_open = true;
    if (options.close_pipe_early) {
        close(out_pipe[0]);
        out_open = false;
    }
    // Nothing is read meanwhile, so a child that writes much meets a full pipe. The deadline is
    // set afterwards and does not include this wait.
    if (options.stdout_read_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options.stdout_read_delay_ms));
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    while (out_open || err_open) {
        pollfd fds[2];
        int n = 0;
        if (out_open)
            fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open)
            fds[n++] = {err_pipe[0], POLLIN, 0};
        // Waits a second at most, so the deadline is checked even when the child writes nothing.
        // Both streams are watched together because a child blocked on one full pipe would never
        // finish the other.
        int ready = poll(fds, n, 1000);
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; i++) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == out_pipe[0])
                drain(out_pipe[0], result.out, out_open);
            else
                drain(err_pipe[0], result.err, err_open);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << words[0] << " did not end within " << options.timeout_seconds << " s";
            break;
        }
    }
    // When closed early, the number is no longer ours and could belong to another file by now.
    if (!options.close_pipe_early)
        close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    for (pid_t feeder : feeders) {
        // A feeder may still be waiting for a reader of the FIFO that will not come. The waitpid
        // after it keeps it from staying behind as a zombie.
        kill(feeder, SIGKILL);
        waitpid(feeder, nullptr, 0);
    }
    // A death by signal is coded as a shell does it: SIGPIPE, number 13, gives 141.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void expect_run(const RunResult& r, const std::string& out, int code, const std::string& err)
{
    EXPECT_TRUE(same_bytes(r.out, out)) << "standard output";
    EXPECT_TRUE(same_bytes(r.err, err)) << "standard error";
    EXPECT_EQ(r.code, code);
}

std::string nth_piece_name(size_t i)
{
    // Counts in base 26 after a leading letter: 0 is "xaa", 27 is "xbb", 676 is "yaa" and 2027 is
    // "zzz". Larger numbers leave the alphabet in the first character.
    return {static_cast<char>('x' + i / 676), static_cast<char>('a' + i / 26 % 26),
            static_cast<char>('a' + i % 26)};
}

std::string banner_line(const std::string& input, uint64_t size)
{
    char buf[64];
    snprintf(buf, sizeof buf, " 0x%llx", static_cast<unsigned long long>(size));
    return "\nMORVEL 1.0 " + input + buf;
}

std::string with_crlf(const std::string& text)
{
    // Each newline gets a carriage return, even one that already has it, so the text should come
    // with plain newlines.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string as_capture(const std::string& listing, uint64_t size, uint64_t start, bool offset_given,
                       bool crlf)
{
    auto hex = [](uint64_t value) {
        char buf[32];
        snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
        return std::string(buf);
    };
    std::string text = "\nMORVEL 1.0 in.bin 0x" + hex(size);
    // With size 0x300 and start 0x200 this adds " offset 0x200 processing 0x100 ". start must not
    // exceed size, or the unsigned difference wraps around.
    if (start != 0)
        text += " offset 0x" + hex(start) + " processing 0x" + hex(size - start) + " ";
    else if (offset_given)
        text += " offset < 200 is ignored processing 0x" + hex(size) + " ";
    text += listing;
    return crlf ? with_crlf(text) : text;
}

std::string without_trailing_spaces(const std::string& text)
{
    std::string out;
    size_t spaces = 0;  // spaces seen and not yet kept
    for (char c : text) {
        if (c == ' ') {
            spaces++;
            continue;
        }
        // Held-back spaces are written once another character follows on the same line: "a  b \n"
        // becomes "a  b\n". Spaces at the very end of the text are dropped as well.
        if (c != '\n' && c != '\r')
            out.append(spaces, ' ');
        spaces = 0;
        out += c;
    }
    return out;
}

std::string random_bytes(size_t n, unsigned seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // machine and a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

std::string escaped(const std::string& bytes)
{
    std::string s;
    char buf[8];
    // Unsigned, so that a byte such as 0xff prints as \xff and is not widened to a negative
    // number.
    for (unsigned char c : bytes) {
        if (c == '\n')
            s += "\\n";
        else if (c == '\\')
            s += "\\\\";
        else if (c >= 0x20 && c < 0x7f)
            s += static_cast<char>(c);
        else {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
    }
    return s;
}

::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // Short data is shown in full. From 4096 bytes together, the message gives the sizes and the
    // first differing offset, which is the shorter length when one string begins the other.
    if (actual.size() + expected.size() < 4096)
        return ::testing::AssertionFailure()
               << "got \"" << escaped(actual) << "\"\nwanted \"" << escaped(expected) << "\"";
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        i++;
    return ::testing::AssertionFailure() << "got " << actual.size() << " bytes, wanted "
                                         << expected.size() << ", first difference at " << i;
}
