// The run driver: read the command line, check and open the files, apply the
// start offset, hand over to one operation, end the run.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "compress/compress.h"
#include "driver/command_line.h"
#include "driver/cpu.h"
#include "driver/io.h"
#include "listing/listing.h"
#include "split/split.h"

static bool names_output() { return out_arg != nullptr && out_arg[0] != '+'; }

static bool is_input(int fd)
{
    struct stat other;
    return fstat(fd, &other) == 0 && S_ISREG(other.st_mode) && other.st_dev == file_info.st_dev &&
           other.st_ino == file_info.st_ino;
}

[[noreturn]] static void refuse_same_file()
{
    say(" Can't use same file for input and output\n");
    end_run(1);
}

static void open_input()
{
    if (stat(in_arg, &file_info) != 0) {
        say(" path bad status %d errno %d\n", -1, errno);
        end_run(1);
    }
    // Standard output appended to the input would grow the input as it is
    // read, until the disk is full. The console line must not change the
    // input either: it goes to standard error, or nowhere when that is the
    // input too.
    if (is_input(STDOUT_FILENO)) {
        if (is_input(STDERR_FILENO) || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            text_len = 0;
            exit(1);
        }
        refuse_same_file();
    }
    // The output must not be the input: creating it would truncate the input
    // before a byte of it is read. Names equal but for case are refused as
    // written; a named output is also compared by the file its name leads to.
    if (out_arg != nullptr &&
        (strcasecmp(out_arg, in_arg) == 0 || (names_output() && names_input(out_arg))))
        refuse_same_file();
    // An output that is standard output would be written through a second
    // opening beside the console line, each at its own offset, the one
    // over the other. A terminal shows them both, as it should.
    if (names_output() && operation != 's' && names_standard_output(out_arg)) {
        say(" Can't use standard output as the output file\n");
        end_run(1);
    }
    in_handle = open(in_arg, O_RDONLY);
    if (in_handle < 0) {
        say(" EXIT from morvel with bad inputfile open %s\n", in_arg);
        end_run(1);
    }
    remaining = file_info.st_size;
    say(" %s 0x%llx", in_arg, static_cast<unsigned long long>(remaining));
}

static void apply_offset()
{
    cur_addr = 0;
    if (offset_arg[0] != '+')
        return;
    // Below 4 GiB the offset keeps the 32-bit reading that command lines
    // written for it rely on; a larger input needs the 64-bit one to reach
    // its far end.
    bool wide = static_cast<uint64_t>(file_info.st_size) >= uint64_t{1} << 32;
    uint64_t offset = convert_offset(offset_arg + 1, wide);
    if (operation == '1')
        offset &= ~uint64_t{0xf};
    else if (operation == '2' || operation == '3' || operation == 'k')
        offset &= ~uint64_t{0x1ff};
    if (offset >= static_cast<uint64_t>(file_info.st_size)) {
        say(" offset exceeds file size\n");
        end_run(1);
    }
    cur_addr = static_cast<int64_t>(offset);
    if (cur_addr != 0)
        say(" offset 0x%llx", static_cast<unsigned long long>(cur_addr));
    else
        say(" offset < %x is ignored", 0x200);
    if (lseek(in_handle, cur_addr, SEEK_SET) != cur_addr) {
        say(" seek errno %d\n", errno);
        end_run(1);
    }
    remaining -= cur_addr;
    say(" processing 0x%llx ", static_cast<unsigned long long>(remaining));
}

int main(int argc, char** argv)
{
    guard_standard_descriptors();
    signal(SIGXFSZ, SIG_IGN);  // a write past a file-size limit fails and is told
    choose_loops();
    read_command_line(argc, argv);
    say("%s", banner);
    open_input();
    apply_offset();
    // The operation creates the output once its input proves usable; the
    // splitter writes pieces and leaves the output argument alone.
    out_handle = 0;
    if (names_output() && operation != 's')
        out_name = out_arg;
    switch (operation) {
    case 'c':
        compress_listing();
        break;
    case 'k':
        write_untranslated_listing(per_line, layout);
        break;
    case 's':
        split_input();
        break;
    default:
        write_translated_listing(per_line, layout);
        break;
    }
    end_run(exit_code);
}
