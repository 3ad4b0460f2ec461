// Inputs of any size. Sparse files of up to 5 GiB cost no disk, and their
// listings stay short (the zeros fold into repeat lines), but their
// addresses pass 2^28, where address fields grow past seven digits, 2^31 and
// 2^32. Rebuilt files can be gigabytes long: compress writes them into a
// FIFO, and a reader thread compares them block by block with the bytes
// they should hold, so nothing large is ever held in memory or on disk.
//
// A listing always runs from its start to the end of the input, and a
// gigabyte of a sparse file takes the better part of a second to read. So
// 256 MiB and 2 GiB are listed in every form from just below them in files
// that end shortly after them (as files and as console captures); 4 GiB is
// listed in every form from just below it to the end of the 5 GiB file; the
// whole 5 GiB file is listed and rebuilt once; and the driver's lines for
// start offsets into the 5 GiB file are checked with an operation that
// stops after its first read.
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t GiB = uint64_t{1} << 30;
constexpr uint64_t piece = 16384;

std::string hex(uint64_t value)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%" PRIx64, value);
    return buf;
}

// Bytes planted on both sides of the three places, the same in every file
// that holds the place.
const std::vector<Plant> near_256mib = {{0x0ffffffd, "ABC"}, {0x10000000, "DEF"}};
const std::vector<Plant> across_2gib = {{0x7fffffc0, std::string(128, 'x')}};  // a run across 2^31
const std::vector<Plant> near_4gib = {{0xfffffffe, "lo"}, {0x100000000, "hi"}};

constexpr uint64_t five_gib = 5 * GiB;

std::vector<Plant> five_gib_plants()
{
    std::vector<Plant> plants = near_256mib;
    plants.insert(plants.end(), across_2gib.begin(), across_2gib.end());
    plants.insert(plants.end(), near_4gib.begin(), near_4gib.end());
    plants.push_back({five_gib - 3, "end"});
    return plants;
}

// Fills buf with the n bytes from pos of a file made of zeros but for the
// planted bytes (fill in place of zeros, where given).
void model_bytes(const std::vector<Plant>& plants, uint64_t pos, char* buf, size_t n, char fill = 0)
{
    memset(buf, fill, n);
    for (const Plant& p : plants) {
        uint64_t from = std::max(pos, p.at), to = std::min(pos + n, p.at + p.bytes.size());
        if (from < to)
            memcpy(buf + (from - pos), p.bytes.data() + (from - p.at), to - from);
    }
}

// One form of listing from a start offset: its option argument ("" for
// none), what the driver prints after the size line, the first address
// listed, the whole listing, and what compress prints after its size line
// when it rebuilds the listing.
struct Form {
    const char* option;
    const char* driver;
    uint64_t start;
    const char* listing;
    const char* compress;
};

class LargeInput : public MorvelTest {
protected:
    // Runs compress on listing with the FIFO rebuilt.bin as its output file
    // and compares what it writes with the length bytes that expected gives
    // (expected(pos, buf, n) fills buf with the bytes from pos on). Returns
    // the run; difference is left empty when the bytes are equal, and
    // otherwise says where they differ, as cmp would. Addresses in the
    // message count from base.
    RunResult rebuild(const std::string& listing, uint64_t length,
                      const std::function<void(uint64_t, char*, size_t)>& expected, uint64_t base,
                      std::string& difference)
    {
        difference.clear();
        std::string fifo = path("rebuilt.bin");
        if (!exists("rebuilt.bin") && mkfifo(fifo.c_str(), 0644) != 0) {
            difference = std::string("mkfifo: ") + strerror(errno);
            return {};
        }
        // The test holds a writer of its own until compress has ended, so
        // that the reader sees the end of the data only then, whether or not
        // compress ever opened the FIFO.
        int reader_fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int keep_fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader_fd < 0 || keep_fd < 0) {
            difference = std::string("cannot open the FIFO: ") + strerror(errno);
            for (int fd : {reader_fd, keep_fd})
                if (fd >= 0)
                    close(fd);
            return {};
        }
        fcntl(reader_fd, F_SETFL, 0);
        fcntl(reader_fd, F_SETPIPE_SZ, 1 << 20);  // fewer wake-ups; a smaller pipe works as well

        uint64_t received = 0;
        std::string found;
        std::thread reader([&] {
            std::vector<char> got(1 << 20), want(1 << 20);
            for (;;) {
                ssize_t n = read(reader_fd, got.data(), got.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    found = std::string("read: ") + strerror(errno);
                if (n <= 0)
                    break;
                if (found.empty()) {
                    size_t comparable = received >= length ? 0 : std::min<uint64_t>(n, length - received);
                    expected(received, want.data(), comparable);
                    if (memcmp(got.data(), want.data(), comparable) != 0) {
                        size_t i = 0;
                        while (got[i] == want[i])
                            i++;
                        char buf[160];
                        snprintf(buf, sizeof buf, "differ at %s: expected 0x%02x, rebuilt 0x%02x",
                                 hex(base + received + i).c_str(), static_cast<unsigned char>(want[i]),
                                 static_cast<unsigned char>(got[i]));
                        found = buf;
                    } else if (comparable < static_cast<size_t>(n)) {
                        found = "rebuilt runs past the end of the " + std::to_string(length) +
                                " expected bytes";
                    }
                }
                received += n;
            }
        });
        RunResult result = run({"-c", listing, "rebuilt.bin"});
        close(keep_fd);
        reader.join();
        close(reader_fd);
        if (found.empty() && received < length)
            found = "rebuilt ends after " + std::to_string(received) + " of " + std::to_string(length) +
                    " bytes";
        difference = found;
        return result;
    }

    // Rebuilds listing and compares it with the input from start to its end.
    RunResult rebuild_from_input(const std::string& listing, const std::string& input, uint64_t size,
                                 uint64_t start, std::string& difference)
    {
        int fd = open(path(input).c_str(), O_RDONLY | O_CLOEXEC);
        auto from_input = [&](uint64_t pos, char* buf, size_t n) {
            size_t done = 0;
            while (done < n) {
                ssize_t got = pread(fd, buf + done, n - done, static_cast<off_t>(start + pos + done));
                if (got <= 0) {
                    memset(buf + done, 0x5a, n - done);  // cannot happen within the file's size
                    break;
                }
                done += got;
            }
        };
        RunResult result = rebuild(listing, size - start, from_input, start, difference);
        close(fd);
        return result;
    }

    // Lists input in every form from offset and rebuilds every listing.
    // With console, each form is also listed to standard output, and that
    // output, with every line end turned into a carriage return and a line
    // end as a console shows it, is rebuilt as well.
    void list_and_rebuild_every_form(const std::string& input, uint64_t size, const std::string& offset,
                                     const std::vector<Form>& forms, bool console = false)
    {
        std::vector<std::string> names = {input, "rebuilt.bin"};
        for (const Form& form : forms) {
            std::string option = form.option;
            SCOPED_TRACE(option.empty() ? "no option" : option);
            std::string listing = (option.empty() ? "default" : option.substr(1)) + ".lst";
            std::vector<std::string> args;
            if (!option.empty())
                args.push_back(option);
            args.insert(args.end(), {input, listing, offset});
            RunResult r = run(args);
            EXPECT_EQ(r.out, banner_line(input, size) + form.driver);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.code, 0);
            std::string text = read_file(listing);
            EXPECT_EQ(text, form.listing);

            std::string difference;
            RunResult c = rebuild_from_input(listing, input, size, form.start, difference);
            EXPECT_EQ(c.out, banner_line(listing, text.size()) + form.compress);
            EXPECT_EQ(c.err, "");
            EXPECT_EQ(c.code, 0);
            EXPECT_EQ(difference, "") << "rebuilding " << listing << " against " << input << " from "
                                      << hex(form.start);

            names.push_back(listing);
            if (console) {
                args.erase(args.end() - 2);  // no output file: the listing goes to standard output
                RunResult shown = run(args);
                EXPECT_EQ(shown.out, banner_line(input, size) + form.driver + form.listing);
                EXPECT_EQ(shown.err, "");
                EXPECT_EQ(shown.code, 0);
                std::string capture;
                for (char ch : shown.out)
                    capture += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                std::string captured = "console-" + listing;
                write_file(captured, capture);
                RunResult cc = rebuild_from_input(captured, input, size, form.start, difference);
                // The capture ends with a carriage return and a line end: two
                // refills that find nothing, two spaces.
                EXPECT_EQ(cc.out, banner_line(captured, capture.size()) + "  ");
                EXPECT_EQ(cc.err, "");
                EXPECT_EQ(cc.code, 0);
                EXPECT_EQ(difference, "") << "rebuilding " << captured << " against " << input << " from "
                                          << hex(form.start);
                names.push_back(captured);
            }
            std::sort(names.begin(), names.end());
            EXPECT_EQ(files(), names);
        }
    }
};

TEST_F(LargeInput, FiveGiBFileListsWholeAndRebuilds)
{
    MAKE_SPARSE_OR_SKIP("big.bin", five_gib, five_gib_plants());

    RunResult r = run({"-1", "big.bin", "whole.lst"});
    EXPECT_EQ(r.out, "\nMORVEL 1.0 big.bin 0x140000000");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    std::string text = read_file("whole.lst");
    EXPECT_EQ(text,
              "\n      *  00  0000000-fffffe0"
              "\n fffffe0  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
              "\n ffffff0  0000 0000 0000 0000 0000 0000 0041 4243  ~~~~~~~~~~~~~ABC"
              "\n 10000000  4445 4600 0000 0000 0000 0000 0000 0000  DEF~~~~~~~~~~~~~"
              "\n      *  00  10000010-7fffffc0"
              "\n 7fffffc0  7878 7878 7878 7878 7878 7878 7878 7878  xxxxxxxxxxxxxxxx"
              "\n      *  78  7fffffd0-80000030"
              "\n 80000030  7878 7878 7878 7878 7878 7878 7878 7878  xxxxxxxxxxxxxxxx"
              "\n 80000040  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
              "\n      *  00  80000050-ffffffe0"
              "\n ffffffe0  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
              "\n fffffff0  0000 0000 0000 0000 0000 0000 0000 6c6f  ~~~~~~~~~~~~~~lo"
              "\n 100000000  6869 0000 0000 0000 0000 0000 0000 0000  hi~~~~~~~~~~~~~~"
              "\n      *  00  100000010-13fffffe0"
              "\n 13fffffe0  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
              "\n 13ffffff0  0000 0000 0000 0000 0000 0000 0065 6e64  ~~~~~~~~~~~~~end");

    std::string difference;
    RunResult c = rebuild_from_input("whole.lst", "big.bin", five_gib, 0, difference);
    EXPECT_EQ(c.out, banner_line("whole.lst", text.size()) + "  ");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(difference, "");
    EXPECT_EQ(files(), (std::vector<std::string>{"big.bin", "rebuilt.bin", "whole.lst"}));
}

// Offsets a little below 4 GiB into the 5 GiB file: they pass the size test
// only when the size is taken whole, and each listing runs on to 5 GiB. The
// address field grows to nine digits at 100000000, and a block address of
// layouts 1 and 2 keeps its nine.
TEST_F(LargeInput, ListsAndRebuildsAcross4GiBOf5GiBFile)
{
    MAKE_SPARSE_OR_SKIP("big.bin", five_gib, five_gib_plants());
    list_and_rebuild_every_form("big.bin", five_gib, "+ffffff37", {
        {"", " offset 0xffffff37 processing 0x400000c9 ", 0xffffff37,
         "\n      *  00  ffffff37-fffffff7"
         "\n fffffff7  0000 0000 0000 006c 6f68 6900 0000 0000  ~~~~~~~lohi~~~~~"
         "\n      *  00  100000007-13ffffff7"
         "\n 13ffffff7  0000 0000 0000 656e 64  ~~~~~~end\n",
         "  "},
        {"-1", " offset 0xffffff30 processing 0x400000d0 ", 0xffffff30,
         "\n      *  00  ffffff30-fffffff0"
         "\n fffffff0  0000 0000 0000 0000 0000 0000 0000 6c6f  ~~~~~~~~~~~~~~lo"
         "\n 100000000  6869 0000 0000 0000 0000 0000 0000 0000  hi~~~~~~~~~~~~~~"
         "\n      *  00  100000010-13ffffff0"
         "\n 13ffffff0  0000 0000 0000 0000 0000 0000 0065 6e64  ~~~~~~~~~~~~~end",
         "  "},
        {"-k1", " offset 0xfffffe00 processing 0x40000200 ", 0xfffffe00,
         "\n      *  00  fffffe00-ffffffe0"
         "\n ffffffe0  0000 0000 0000 0000 0000 0000 0000 0000"
         "\n fffffff0  0000 0000 0000 0000 0000 0000 0000 6c6f"
         "\n 100000000  6869 0000 0000 0000 0000 0000 0000 0000"
         "\n      *  00  100000010-13fffffe0"
         "\n 13fffffe0  0000 0000 0000 0000 0000 0000 0000 0000"
         "\n 13ffffff0  0000 0000 0000 0000 0000 0000 0065 6e64",
         " "},
        {"-21", " offset 0xffffff30 processing 0x400000d0 ", 0xffffff30,
         "\n      *  00  ffffff30-fffffff0"
         "\n fffffff0  0000 0000 0000 0000 0000 0000 0000 6c6f 6869 0000 0000 0000  ~~~~~~~~~~~~~~lohi~~~~~~"
         "\n      *  00  100000008-13fffffe0"
         "\n 13fffffe0  0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n 13ffffff8  0000 0000 0065 6e64  ~~~~~end\n",
         "  "},
        {"-31", " offset 0xffffff30 processing 0x400000d0 ", 0xffffff30,
         "\n      *  00  ffffff30-fffffff0"
         "\n fffffff0  0000 0000 0000 0000 0000 0000 0000 6c6f 6869 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~lohi~~~~~~~~~~~~~~"
         "\n      *  00  100000010-13ffffff0"
         "\n 13ffffff0  0000 0000 0000 0000 0000 0000 0065 6e64  ~~~~~~~~~~~~~end\n",
         "  "},
        {"-2", " offset 0xfffffe00 processing 0x40000200 ", 0xfffffe00,
         "\n      *  00  fffffe00-ffffffe0"
         "\n00000000 00000000 00000000 00000000 00000000 00000000  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n00000000 00006c6f  ~~~~~~lo    100000000"
         "\n68690000 00000000 00000000 00000000 00000000 00000000  hi~~~~~~~~~~~~~~~~~~~~~~"
         "\n      *  00  100000018-13fffffd0"
         "\n00000000 00000000 00000000 00000000 00000000 00000000  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n00000000 00000000 00000000 00000000 00000000 00656e64  ~~~~~~~~~~~~~~~~~~~~~end"
         "\n  140000000",
         "  "},
        {"-k2", " offset 0xfffffe00 processing 0x40000200 ", 0xfffffe00,
         "\n      *  00  fffffe00-ffffffe0"
         "\n00000000 00000000 00000000 00000000 00000000 00000000"
         "\n00000000 00006c6f   100000000"
         "\n68690000 00000000 00000000 00000000 00000000 00000000"
         "\n      *  00  100000018-13fffffd0"
         "\n00000000 00000000 00000000 00000000 00000000 00000000"
         "\n00000000 00000000 00000000 00000000 00000000 00656e64"
         "\n  140000000",
         "  "},
        {"-3", " offset 0xfffffe00 processing 0x40000200 ", 0xfffffe00,
         "\n      *  00  fffffe00-ffffffc0"
         "\n0000000000000000000000000000000000000000000000000000000000000000  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n0000000000000000000000000000000000000000000000000000000000006c6f  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~lo"
         "\n  100000000"
         "\n6869000000000000000000000000000000000000000000000000000000000000  hi~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n      *  00  100000020-13fffffc0"
         "\n0000000000000000000000000000000000000000000000000000000000000000  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n0000000000000000000000000000000000000000000000000000000000656e64  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~end"
         "\n  140000000",
         "  "},
        {"-k3", " offset 0xfffffe00 processing 0x40000200 ", 0xfffffe00,
         "\n      *  00  fffffe00-ffffffc0"
         "\n0000000000000000000000000000000000000000000000000000000000000000"
         "\n0000000000000000000000000000000000000000000000000000000000006c6f"
         "\n  100000000"
         "\n6869000000000000000000000000000000000000000000000000000000000000"
         "\n      *  00  100000020-13fffffc0"
         "\n0000000000000000000000000000000000000000000000000000000000000000"
         "\n0000000000000000000000000000000000000000000000000000000000656e64"
         "\n  140000000",
         "  "},
    });
}

// The address field grows from seven digits to eight at 10000000; the block
// address is 010000000.
TEST_F(LargeInput, ListsAndRebuildsAcross256MiB)
{
    std::vector<Plant> plants = near_256mib;
    plants.push_back({0x10000213 - 19, "the end of the file"});
    MAKE_SPARSE_OR_SKIP("b28.bin", 0x10000213, plants);
    list_and_rebuild_every_form("b28.bin", 0x10000213, "+fffff37", {
        {"", " offset 0xfffff37 processing 0x2dc ", 0xfffff37,
         "\n      *  00  fffff37-ffffff7"
         "\n ffffff7  0000 0000 0000 4142 4344 4546 0000 0000  ~~~~~~ABCDEF~~~~"
         "\n      *  00  10000007-100001e7"
         "\n 100001e7  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
         "\n 100001f7  0000 0000 0000 0000 0074 6865 2065 6e64  ~~~~~~~~~the end"
         "\n 10000207  206f 6620 7468 6520 6669 6c65   of the file\n",
         "  "},
        {"-1", " offset 0xfffff30 processing 0x2e3 ", 0xfffff30,
         "\n      *  00  fffff30-ffffff0"
         "\n ffffff0  0000 0000 0000 0000 0000 0000 0041 4243  ~~~~~~~~~~~~~ABC"
         "\n 10000000  4445 4600 0000 0000 0000 0000 0000 0000  DEF~~~~~~~~~~~~~"
         "\n      *  00  10000010-100001f0"
         "\n 100001f0  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
         "\n 10000200  7468 6520 656e 6420 6f66 2074 6865 2066  the end of the f"
         "\n 10000210  696c 65  ile\n",
         "  "},
        {"-k1", " offset 0xffffe00 processing 0x413 ", 0xffffe00,
         "\n      *  00  ffffe00-fffffe0"
         "\n fffffe0  0000 0000 0000 0000 0000 0000 0000 0000"
         "\n ffffff0  0000 0000 0000 0000 0000 0000 0041 4243"
         "\n 10000000  4445 4600 0000 0000 0000 0000 0000 0000"
         "\n      *  00  10000010-100001f0"
         "\n 100001f0  0000 0000 0000 0000 0000 0000 0000 0000"
         "\n 10000200  7468 6520 656e 6420 6f66 2074 6865 2066"
         "\n 10000210  696c 65\n",
         " "},
        {"-21", " offset 0xfffff30 processing 0x2e3 ", 0xfffff30,
         "\n      *  00  fffff30-ffffff0"
         "\n ffffff0  0000 0000 0000 0000 0000 0000 0041 4243 4445 4600 0000 0000  ~~~~~~~~~~~~~ABCDEF~~~~~"
         "\n      *  00  10000008-100001e8"
         "\n 100001e8  0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n 10000200  7468 6520 656e 6420 6f66 2074 6865 2066 696c 65  the end of the file\n",
         "  "},
        {"-31", " offset 0xfffff30 processing 0x2e3 ", 0xfffff30,
         "\n      *  00  fffff30-ffffff0"
         "\n ffffff0  0000 0000 0000 0000 0000 0000 0041 4243 4445 4600 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~ABCDEF~~~~~~~~~~~~~"
         "\n      *  00  10000010-100001d0"
         "\n 100001d0  0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n 100001f0  0000 0000 0000 0000 0000 0000 0000 0000 7468 6520 656e 6420 6f66 2074 6865 2066  ~~~~~~~~~~~~~~~~the end of the f"
         "\n 10000210  696c 65  ile\n",
         "  "},
        {"-2", " offset 0xffffe00 processing 0x413 ", 0xffffe00,
         "\n      *  00  ffffe00-fffffe0"
         "\n00000000 00000000 00000000 00000000 00000000 00000000  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n00000000 00414243  ~~~~~ABC    010000000"
         "\n44454600 00000000 00000000 00000000 00000000 00000000  DEF~~~~~~~~~~~~~~~~~~~~~"
         "\n      *  00  10000018-100001f8"
         "\n00000000 00000000  ~~~~~~~~    010000200"
         "\n74686520 656e6420 6f662074 68652066 696c65  the end of the file\n",
         "  "},
        {"-k2", " offset 0xffffe00 processing 0x413 ", 0xffffe00,
         "\n      *  00  ffffe00-fffffe0"
         "\n00000000 00000000 00000000 00000000 00000000 00000000"
         "\n00000000 00414243   010000000"
         "\n44454600 00000000 00000000 00000000 00000000 00000000"
         "\n      *  00  10000018-100001f8"
         "\n00000000 00000000   010000200"
         "\n74686520 656e6420 6f662074 68652066 696c65\n",
         " "},
        {"-3", " offset 0xffffe00 processing 0x413 ", 0xffffe00,
         "\n      *  00  ffffe00-fffffc0"
         "\n0000000000000000000000000000000000000000000000000000000000000000  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n0000000000000000000000000000000000000000000000000000000000414243  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ABC"
         "\n  010000000"
         "\n4445460000000000000000000000000000000000000000000000000000000000  DEF~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n      *  00  10000020-100001e0"
         "\n0000000000000000000000000000000000000000000000000000000000000000  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n  010000200"
         "\n74686520656e64206f66207468652066696c65  the end of the file\n",
         "  "},
        {"-k3", " offset 0xffffe00 processing 0x413 ", 0xffffe00,
         "\n      *  00  ffffe00-fffffc0"
         "\n0000000000000000000000000000000000000000000000000000000000000000"
         "\n0000000000000000000000000000000000000000000000000000000000414243"
         "\n  010000000"
         "\n4445460000000000000000000000000000000000000000000000000000000000"
         "\n      *  00  10000020-100001e0"
         "\n0000000000000000000000000000000000000000000000000000000000000000"
         "\n  010000200"
         "\n74686520656e64206f66207468652066696c65\n",
         " "},
    }, true);
}

// A run of x from 7fffffc0 to 8000003f: its repeat lines start below 2^31
// and end above it, with the block boundary 80000000 inside the run.
TEST_F(LargeInput, ListsAndRebuildsAcross2GiB)
{
    std::vector<Plant> plants = across_2gib;
    plants.push_back({0x80000213 - 19, "the end of the file"});
    MAKE_SPARSE_OR_SKIP("b31.bin", 0x80000213, plants);
    list_and_rebuild_every_form("b31.bin", 0x80000213, "+7fffff37", {
        {"", " offset 0x7fffff37 processing 0x2dc ", 0x7fffff37,
         "\n      *  00  7fffff37-7fffffb7"
         "\n 7fffffb7  0000 0000 0000 0000 0078 7878 7878 7878  ~~~~~~~~~xxxxxxx"
         "\n      *  78  7fffffc7-80000027"
         "\n 80000027  7878 7878 7878 7878 7878 7878 7878 7878  xxxxxxxxxxxxxxxx"
         "\n 80000037  7878 7878 7878 7878 7800 0000 0000 0000  xxxxxxxxx~~~~~~~"
         "\n      *  00  80000047-800001e7"
         "\n 800001e7  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
         "\n 800001f7  0000 0000 0000 0000 0074 6865 2065 6e64  ~~~~~~~~~the end"
         "\n 80000207  206f 6620 7468 6520 6669 6c65   of the file\n",
         "  "},
        {"-1", " offset 0x7fffff30 processing 0x2e3 ", 0x7fffff30,
         "\n      *  00  7fffff30-7fffffb0"
         "\n 7fffffb0  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
         "\n 7fffffc0  7878 7878 7878 7878 7878 7878 7878 7878  xxxxxxxxxxxxxxxx"
         "\n      *  78  7fffffd0-80000030"
         "\n 80000030  7878 7878 7878 7878 7878 7878 7878 7878  xxxxxxxxxxxxxxxx"
         "\n 80000040  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
         "\n      *  00  80000050-800001f0"
         "\n 800001f0  0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~"
         "\n 80000200  7468 6520 656e 6420 6f66 2074 6865 2066  the end of the f"
         "\n 80000210  696c 65  ile\n",
         "  "},
        {"-k1", " offset 0x7ffffe00 processing 0x413 ", 0x7ffffe00,
         "\n      *  00  7ffffe00-7fffffc0"
         "\n 7fffffc0  7878 7878 7878 7878 7878 7878 7878 7878"
         "\n      *  78  7fffffd0-80000030"
         "\n 80000030  7878 7878 7878 7878 7878 7878 7878 7878"
         "\n 80000040  0000 0000 0000 0000 0000 0000 0000 0000"
         "\n      *  00  80000050-800001f0"
         "\n 800001f0  0000 0000 0000 0000 0000 0000 0000 0000"
         "\n 80000200  7468 6520 656e 6420 6f66 2074 6865 2066"
         "\n 80000210  696c 65\n",
         " "},
        {"-21", " offset 0x7fffff30 processing 0x2e3 ", 0x7fffff30,
         "\n      *  00  7fffff30-7fffffc0"
         "\n 7fffffc0  7878 7878 7878 7878 7878 7878 7878 7878 7878 7878 7878 7878  xxxxxxxxxxxxxxxxxxxxxxxx"
         "\n      *  78  7fffffd8-80000038"
         "\n 80000038  7878 7878 7878 7878 0000 0000 0000 0000 0000 0000 0000 0000  xxxxxxxx~~~~~~~~~~~~~~~~"
         "\n      *  00  80000050-80000200"
         "\n 80000200  7468 6520 656e 6420 6f66 2074 6865 2066 696c 65  the end of the file\n",
         "  "},
        {"-31", " offset 0x7fffff30 processing 0x2e3 ", 0x7fffff30,
         "\n      *  00  7fffff30-7fffffb0"
         "\n 7fffffb0  0000 0000 0000 0000 0000 0000 0000 0000 7878 7878 7878 7878 7878 7878 7878 7878  ~~~~~~~~~~~~~~~~xxxxxxxxxxxxxxxx"
         "\n      *  78  7fffffd0-80000010"
         "\n 80000010  7878 7878 7878 7878 7878 7878 7878 7878 7878 7878 7878 7878 7878 7878 7878 7878  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "\n 80000030  7878 7878 7878 7878 7878 7878 7878 7878 0000 0000 0000 0000 0000 0000 0000 0000  xxxxxxxxxxxxxxxx~~~~~~~~~~~~~~~~"
         "\n      *  00  80000050-800001d0"
         "\n 800001d0  0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n 800001f0  0000 0000 0000 0000 0000 0000 0000 0000 7468 6520 656e 6420 6f66 2074 6865 2066  ~~~~~~~~~~~~~~~~the end of the f"
         "\n 80000210  696c 65  ile\n",
         "  "},
        {"-2", " offset 0x7ffffe00 processing 0x413 ", 0x7ffffe00,
         "\n      *  00  7ffffe00-7fffffb0"
         "\n00000000 00000000 00000000 00000000 78787878 78787878  ~~~~~~~~~~~~~~~~xxxxxxxx"
         "\n      *  78  7fffffc8-80000028"
         "\n78787878 78787878 78787878 78787878 78787878 78787878  xxxxxxxxxxxxxxxxxxxxxxxx"
         "\n00000000 00000000 00000000 00000000 00000000 00000000  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n      *  00  80000058-800001d8"
         "\n00000000 00000000 00000000 00000000 00000000 00000000  ~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n00000000 00000000 00000000 00000000  ~~~~~~~~~~~~~~~~    080000200"
         "\n74686520 656e6420 6f662074 68652066 696c65  the end of the file\n",
         "  "},
        {"-k2", " offset 0x7ffffe00 processing 0x413 ", 0x7ffffe00,
         "\n      *  00  7ffffe00-7fffffb0"
         "\n00000000 00000000 00000000 00000000 78787878 78787878"
         "\n      *  78  7fffffc8-80000028"
         "\n78787878 78787878 78787878 78787878 78787878 78787878"
         "\n00000000 00000000 00000000 00000000 00000000 00000000"
         "\n      *  00  80000058-800001d8"
         "\n00000000 00000000 00000000 00000000 00000000 00000000"
         "\n00000000 00000000 00000000 00000000   080000200"
         "\n74686520 656e6420 6f662074 68652066 696c65\n",
         " "},
        {"-3", " offset 0x7ffffe00 processing 0x413 ", 0x7ffffe00,
         "\n      *  00  7ffffe00-7fffffc0"
         "\n7878787878787878787878787878787878787878787878787878787878787878  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "\n      *  78  7fffffe0-80000020"
         "\n7878787878787878787878787878787878787878787878787878787878787878  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "\n0000000000000000000000000000000000000000000000000000000000000000  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n      *  00  80000060-800001e0"
         "\n0000000000000000000000000000000000000000000000000000000000000000  ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"
         "\n  080000200"
         "\n74686520656e64206f66207468652066696c65  the end of the file\n",
         "  "},
        {"-k3", " offset 0x7ffffe00 processing 0x413 ", 0x7ffffe00,
         "\n      *  00  7ffffe00-7fffffc0"
         "\n7878787878787878787878787878787878787878787878787878787878787878"
         "\n      *  78  7fffffe0-80000020"
         "\n7878787878787878787878787878787878787878787878787878787878787878"
         "\n0000000000000000000000000000000000000000000000000000000000000000"
         "\n      *  00  80000060-800001e0"
         "\n0000000000000000000000000000000000000000000000000000000000000000"
         "\n  080000200"
         "\n74686520656e64206f66207468652066696c65\n",
         " "},
    }, true);
}

// On an input of 4 GiB or more the start offset is read modulo 2^64 (its
// last sixteen digits), so that it reaches the whole file; below 4 GiB it
// keeps its reading modulo 2^32. Either way it is compared with the whole
// size. Compress makes one read and refuses the zeros it finds there, so
// these runs cost nothing whatever the size, and create no output.
TEST_F(LargeInput, StartOffsetIsReadByTheSizeOfTheInput)
{
    struct Case {
        const char* input;
        const char* offset;
        const char* driver;  // what the driver prints after the size line
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"5gib.bin", "+fffff37", " offset 0xfffff37 processing 0x1300000c9 ", true},
        {"5gib.bin", "+7fffff37", " offset 0x7fffff37 processing 0xc00000c9 ", true},
        {"5gib.bin", "+ffffffff", " offset 0xffffffff processing 0x40000001 ", true},
        {"5gib.bin", "+100000008", " offset 0x100000008 processing 0x3ffffff8 ", true},
        {"5gib.bin", "+13fffffff", " offset 0x13fffffff processing 0x1 ", true},
        {"5gib.bin", "+140000000", " offset exceeds file size\n", false},
        {"5gib.bin", "+1ffffff37", " offset exceeds file size\n", false},
        {"5gib.bin", "+ffff000000000010", " offset exceeds file size\n", false},
        {"5gib.bin", "+70000000000000010", " offset 0x10 processing 0x13ffffff0 ", true},
        {"5gib.bin", "+-10", " offset exceeds file size\n", false},
        {"5gib.bin", "+-0", " offset < 200 is ignored processing 0x140000000 ", true},
        {"4gib.bin", "+ffffffff", " offset 0xffffffff processing 0x1 ", true},
        {"4gib.bin", "+100000000", " offset exceeds file size\n", false},
        {"4gib.bin", "+0", " offset < 200 is ignored processing 0x100000000 ", true},
        {"4gib16.bin", "+20", " offset 0x20 processing 0xfffffff0 ", true},
        {"4gib16.bin", "+10000000f", " offset 0x10000000f processing 0x1 ", true},
        {"3gib.bin", "+10", " offset 0x10 processing 0xbffffff0 ", true},
        {"3gib.bin", "+1000000010", " offset 0x10 processing 0xbffffff0 ", true},
        {"3gib.bin", "+bfffffff", " offset 0xbfffffff processing 0x1 ", true},
        {"3gib.bin", "+c0000000", " offset exceeds file size\n", false},
        {"3gib.bin", "+-10", " offset exceeds file size\n", false},
    };
    const std::vector<std::pair<std::string, uint64_t>> inputs = {
        {"3gib.bin", 3 * GiB}, {"4gib.bin", 4 * GiB}, {"4gib16.bin", 4 * GiB + 16}, {"5gib.bin", five_gib}};
    std::vector<std::string> names;
    for (const auto& [name, size] : inputs) {
        MAKE_SPARSE_OR_SKIP(name, size, {});
        names.push_back(name);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.offset);
        uint64_t size = 0;
        for (const auto& [name, bytes] : inputs)
            if (name == c.input)
                size = bytes;
        RunResult r = run({"-c", c.input, "out.bin", c.offset});
        std::string expected = banner_line(c.input, size) + c.driver;
        if (c.accepted)
            expected += " inputfile not in packable format\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(files(), names);
    }
}

// The default listing from +100000008 begins there on a 5 GiB file, and at
// 0x8 on a small one, where the offset keeps its 32-bit reading.
TEST_F(LargeInput, OffsetPast4GiBListsFromThere)
{
    const std::vector<Plant> past_4gib = {{0x100000008, "past 4 GiB"}};
    MAKE_SPARSE_OR_SKIP("5gib.bin", five_gib, past_4gib);
    RunResult r = run({"5gib.bin", "out.lst", "+100000008"});
    EXPECT_EQ(r.out, banner_line("5gib.bin", five_gib) + " offset 0x100000008 processing 0x3ffffff8 ");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file("out.lst"),
              "\n 100000008  7061 7374 2034 2047 6942 0000 0000 0000  past 4 GiB~~~~~~"
              "\n      *  00  100000018-140000000");
    unlink(path("5gib.bin").c_str());

    std::string small(0x1000, '\0');
    small.replace(8, 5, "small");
    write_file("small.bin", small);
    r = run({"small.bin", "out.lst", "+100000008"});
    EXPECT_EQ(r.out, banner_line("small.bin", 0x1000) + " offset 0x8 processing 0xff8 ");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read_file("out.lst"),
              "\n 0000008  736d 616c 6c00 0000 0000 0000 0000 0000  small~~~~~~~~~~~"
              "\n      *  00  0000018-0001000");
    EXPECT_EQ(files(), (std::vector<std::string>{"out.lst", "small.bin"}));
}

// Split from just below 4 GiB: the second piece holds the bytes on both
// sides of 2^32.
TEST_F(LargeInput, SplitReadsAcross4GiB)
{
    std::vector<Plant> plants = {{0xffffbfff, "first"}, {0xfffffffe, "lo"}, {0x100000000, "hi"},
                                 {0x100003ffd, "end"}};
    uint64_t size = 4 * GiB + piece;
    MAKE_SPARSE_OR_SKIP("edge.bin", size, plants);
    RunResult r = run({"-s", "edge.bin", "+ffffbfff"});
    EXPECT_EQ(r.out, banner_line("edge.bin", size) + " offset 0xffffbfff processing 0x8001  done ");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"edge.bin", "xaa", "xab", "xac"}));
    EXPECT_EQ(escaped(read_file("xaa")), escaped("first" + std::string(piece - 6, '\0') + "l"));
    EXPECT_EQ(escaped(read_file("xab")), escaped("ohi" + std::string(piece - 5, '\0') + "en"));
    EXPECT_EQ(escaped(read_file("xac")), "d");
}

// 2028 pieces take the names xaa to zzz; the next one is {aa, after z in
// character order. Each piece of the input begins with the name it should
// get.
TEST_F(LargeInput, SplitNamesGoOnPastZzz)
{
    std::vector<std::string> pieces;
    for (char first : {'x', 'y', 'z'})
        for (char second = 'a'; second <= 'z'; second++)
            for (char third = 'a'; third <= 'z'; third++)
                pieces.push_back({first, second, third});
    pieces.push_back("{aa");

    std::vector<Plant> plants;
    for (size_t i = 0; i < pieces.size(); i++)
        plants.push_back({i * piece, pieces[i]});
    plants.back().bytes += "!!";
    uint64_t size = 2028 * piece + 5;
    MAKE_SPARSE_OR_SKIP("in.bin", size, plants);

    RunResult r = run({"-s", "in.bin"});
    EXPECT_EQ(r.out, banner_line("in.bin", size) + " done ");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> names = pieces;
    names.push_back("in.bin");
    std::sort(names.begin(), names.end());
    ASSERT_EQ(files(), names);
    for (size_t i = 0; i + 1 < pieces.size(); i++) {
        std::string bytes = read_file(pieces[i]);
        if (bytes != pieces[i] + std::string(piece - 3, '\0'))
            ADD_FAILURE() << "piece " << pieces[i] << " holds " << bytes.size() << " bytes, beginning "
                          << escaped(bytes.substr(0, 8));
    }
    EXPECT_EQ(read_file("{aa"), "{aa!!");
}

// Listings written by hand, with addresses in the forms that grown listings
// use, and in forms next to them that are still read by the old rules.
TEST_F(LargeInput, CompressReadsGrownAddresses)
{
    struct Case {
        const char* name;
        const char* text;   // a line, and the line after it at the address due
        std::string bytes;  // what they give
    };
    const std::vector<Case> cases = {
        {"eight digits", "\n 10000000  4142 4344  ABCD\n 10000004  4546  EF\n", "ABCDEF"},
        {"nine digits", "\n 100000000  4142 4344  ABCD\n 100000004  4546  EF\n", "ABCDEF"},
        {"capital digits", "\n 1000000A  4142 4344  ABCD\n 1000000e  4546  EF\n", "ABCDEF"},
        {"sixteen digits", "\n 7fffffffffffffff  4142 4344  ABCD\n 8000000000000003  4546  EF\n", "ABCDEF"},
        {"sixteen digits from 2^63", "\n 8000000000000000  4142 4344  ABCD\n 8000000000000004  4546  EF\n",
         "ABCDEF"},
        {"sixteen f", "\n ffffffffffffffff  4142 4344  ABCD\n", "ABCD"},
        {"repeat line with grown addresses", "\n      *  ab  10000000-10000010\n 10000010  4546  EF\n",
         std::string(16, '\xab') + "EF"},
        {"repeat line growing inside", "\n      *  cd  ffffff0-10000010\n 10000010  4546  EF\n",
         std::string(32, '\xcd') + "EF"},
        // A separator other than "-" is no writer's, but the next line
        // confirms the run.
        {"repeat line with another separator", "\n      *  01  10000000 10000004\n 10000004  4546  EF\n",
         std::string(4, '\x01') + "EF"},
        {"repeat line with sixteen digits", "\n      *  02  7ffffffffffffff0-7fffffffffffffff",
         std::string(15, '\x02')},
        {"repeat line from 2^63", "\n      *  03  8000000000000000-8000000000000010", std::string(16, '\x03')},
        {"repeat line up to 2^64 - 1", "\n      *  04  fffffffffffffff0-ffffffffffffffff",
         std::string(15, '\x04')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string listing = c.text;
        write_file("hand.lst", listing);
        std::string difference;
        RunResult r = rebuild(
            "hand.lst", c.bytes.size(),
            [&](uint64_t pos, char* buf, size_t n) { memcpy(buf, c.bytes.data() + pos, n); }, 0, difference);
        EXPECT_EQ(r.out, banner_line("hand.lst", listing.size()) + (listing.back() == '\n' ? "  " : ""));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(difference, "") << "expected " << escaped(c.bytes);
        EXPECT_EQ(files(), (std::vector<std::string>{"hand.lst", "rebuilt.bin"}));
        fresh_dir();
    }
    // Eight characters that are not a grown address head no listing line;
    // "0ffffff" and then "-100000" by seven-character fields give a run
    // whose end lies below its start.
    struct Refused {
        const char* name;
        const char* text;
        const char* printed;
    };
    for (const Refused& c : {Refused{"eight digits below 10000000", "\n 0fffffff  4142 4344  ABCD\n",
                                     " inputfile not in packable format\n"},
                             Refused{"one space after the address", "\n 10000000 4142 4344  ABCD\n",
                                     " inputfile not in packable format\n"},
                             Refused{"repeat line with eight digits below 10000000",
                                     "\n      *  ef  0ffffff0-10000000",
                                     "   repeat line at 0xffffff not as listed on line 2\n"}}) {
        SCOPED_TRACE(c.name);
        write_file("hand.lst", c.text);
        RunResult r = run({"-c", "hand.lst", "out.bin"});
        expect_run(r, banner_line("hand.lst", strlen(c.text)) + c.printed, 1);
        fresh_dir();
    }
}

// A repeat line of more than 4 GiB: 0x100000010 bytes, which would be 16 if
// the count were cut to 32 bits.
TEST_F(LargeInput, RepeatLineOfMoreThan4GiBRebuildsWhole)
{
    std::string listing = "\n      *  5a  10000000-110000010\n 110000010  4142  AB\n";
    write_file("run.lst", listing);
    uint64_t run_length = 0x100000010;
    std::vector<Plant> tail = {{run_length, "AB"}};
    std::string difference;
    RunResult r = rebuild(
        "run.lst", run_length + 2,
        [&](uint64_t pos, char* buf, size_t n) { model_bytes(tail, pos, buf, n, 0x5a); }, 0x10000000,
        difference);
    EXPECT_EQ(r.out, banner_line("run.lst", listing.size()) + "  ");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(difference, "");
    EXPECT_EQ(files(), (std::vector<std::string>{"rebuilt.bin", "run.lst"}));
}

}  // namespace
