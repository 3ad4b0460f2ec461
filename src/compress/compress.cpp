// The compress operation: the text is read as a console session (parser.cpp,
// session.h), from its first character, and the listing it holds is
// rebuilt into the output. A text that holds no listing is refused, and
// the output is then not created, so that a binary named in the listing's
// place leaves it as it was.
#include "compress/compress.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/io.h"

namespace {

void refuse(bool with_help)
{
    say(" inputfile not in packable format\n");
    if (with_help) {
        say("If translation follows data, 2 spaces after data\n");
        say("Address must precede data if address field is present;\n");
        say("Address is only used for repetition of bytes in compressed file\n");
        say("\tA space must precede address, 2 spaces after address\n");
    }
    exit_code = 1;
}

// The help text goes with a refusal of a text that begins with two spaces
// (after a carriage return and a line end, if any) and whose first chunk
// holds no further line end.
bool wants_help(const unsigned char* c, long n)
{
    if (n > 0 && c[0] == '\r') {
        c++;
        n--;
    }
    bool two_spaces = (n > 1 && c[0] == ' ' && c[1] == ' ') ||
                      (n > 2 && c[0] == '\n' && c[1] == ' ' && c[2] == ' ');
    return two_spaces && (n <= 3 || memchr(c + 3, '\n', static_cast<size_t>(n - 3)) == nullptr);
}

// The lines of the text before the start offset, so that a finding names
// its line as counted from the file's first character.
uint64_t lines_before_offset()
{
    uint64_t lines = 0;
    for (int64_t at = 0; at < cur_addr;) {
        long want = static_cast<long>(cur_addr - at < in_buf_size ? cur_addr - at : in_buf_size);
        ssize_t got = pread(in_handle, in_buf, static_cast<size_t>(want), at);
        if (got <= 0)
            break;
        for (const unsigned char* p = in_buf;
             (p = static_cast<const unsigned char*>(
                  memchr(p, '\n', static_cast<size_t>(in_buf + got - p)))) != nullptr;
             p++)
            lines++;
        at += got;
    }
    return lines;
}

}  // namespace

void compress_listing()
{
    uint64_t first_line = 1 + lines_before_offset();
    // The text is read as much as in_buf holds at a time; the first chunk
    // is its first 9216 characters.
    long read = read_full(in_handle, in_buf, in_buf_size);
    if (read < 0) {
        tell_read_failure(errno);
        return;
    }
    long first_chunk = read < chunk_size ? read : chunk_size;
    if (first_chunk == 0) {  // the listing of an empty file
        open_output();
        close_output(out_handle);
        return;
    }
    bool help = wants_help(in_buf, first_chunk);
    text_cursor = in_buf;
    bool ended = read < in_buf_size && pending_read_errno == 0;
    if (!parse_text(first_chunk, read - first_chunk, ended, first_line))
        refuse(help);
}
