#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#ifndef MORVEL_BIN
#error "MORVEL_BIN must name the built program"
#endif

void MorvelTest::SetUp()
{
    char tmpl[] = "/tmp/morvel-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
}

void MorvelTest::TearDown()
{
    if (!dir.empty()) {
        std::string cmd = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }
}

void MorvelTest::write_file(const std::string& name, const std::string& bytes)
{
    std::ofstream f(path(name), std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << name;
}

std::string MorvelTest::read_file(const std::string& name)
{
    std::ifstream f(path(name), std::ios::binary);
    EXPECT_TRUE(f.good()) << "no file " << name;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool MorvelTest::exists(const std::string& name) { return access(path(name).c_str(), F_OK) == 0; }

std::vector<std::string> MorvelTest::files()
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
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

static void drain(int fd, std::string& into, bool& open)
{
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
        open = false;
}

RunResult MorvelTest::run(const std::vector<std::string>& args, const RunOptions& options)
{
    RunResult result;
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    std::vector<std::string> words{MORVEL_BIN};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        if (options.stdin_data.empty()) {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            close(null_fd);
        } else {
            dup2(in_pipe[0], 0);
        }
        if (!options.stdout_path.empty()) {
            int mode = options.stdout_append ? O_APPEND : O_TRUNC;
            int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | mode, 0666);
            if (fd < 0)
                _exit(126);
            dup2(fd, 1);
            close(fd);
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(err_pipe[1], 2);
        // The child starts with descriptors 0 to 2 alone, whatever the test
        // runner left open, so that the first file it opens is 3.
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        if (options.close_stdout)
            close(1);
        if (options.file_size_limit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        if (options.fail_read_after >= 0) {
            setenv("LD_PRELOAD", FAIL_READ_LIB, 1);
            setenv("FAIL_AFTER", std::to_string(options.fail_read_after).c_str(), 1);
            setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);

    // Feed standard input from a thread of its own, so that a child that does
    // not read it cannot block us.
    if (!options.stdin_data.empty()) {
        pid_t feeder = fork();
        if (feeder == 0) {
            signal(SIGPIPE, SIG_IGN);
            const char* p = options.stdin_data.data();
            size_t left = options.stdin_data.size();
            while (left > 0) {
                ssize_t n = write(in_pipe[1], p, left);
                if (n <= 0)
                    break;
                p += n;
                left -= static_cast<size_t>(n);
            }
            _exit(0);
        }
        close(in_pipe[1]);
        waitpid(feeder, nullptr, WNOHANG);
    } else {
        close(in_pipe[1]);
    }

    bool out_open = true, err_open = true;
    if (options.close_pipe_early) {
        close(out_pipe[0]);
        out_open = false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    while (out_open || err_open) {
        pollfd fds[2];
        int n = 0;
        if (out_open)
            fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open)
            fds[n++] = {err_pipe[0], POLLIN, 0};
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
            ADD_FAILURE() << "morvel did not end within " << options.timeout_seconds << " s";
            break;
        }
    }
    if (!options.close_pipe_early)
        close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string banner_line(const std::string& input, unsigned long size)
{
    char buf[64];
    snprintf(buf, sizeof buf, " 0x%lx", size);
    return "\nMORVEL 1.0 " + input + buf;
}

std::string random_bytes(size_t n, unsigned seed)
{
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
