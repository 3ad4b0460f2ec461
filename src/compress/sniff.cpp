// Which parser reads a listing is decided by its first characters, once a
// leading carriage return and a console capture's banner line are stepped
// over.
#include <cerrno>
#include <cstring>

#include "compress/compress.h"
#include "driver/io.h"

// The text at p, of n characters, begins with a repeat head: an optional
// line end, six spaces, "*" and two spaces.
static bool starts_repeat_line(const unsigned char* p, long n)
{
    static constexpr char head[] = "      *  ";
    constexpr long head_len = sizeof head - 1;
    if (n > 0 && *p == '\n') {
        p++;
        n--;
    }
    return n >= head_len && memcmp(p, head, head_len) == 0;
}

static bool only_line_ends(const unsigned char* p, long n)
{
    for (long i = 0; i < n; i++)
        if (p[i] != '\n' && p[i] != '\r')
            return false;
    return true;
}

static void refuse(bool with_help)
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

// The text is a listing: only now is the output created, so that a refused
// text (a binary named in the listing's place, say) leaves it as it was.
static void accept_empty_listing()
{
    open_output();
    close_output(out_handle);
}

static void accept_addressed(long count)
{
    open_output();
    parse_addressed_listing(count);
}

static void accept_bare(long count)
{
    open_output();
    parse_bare_listing(count);
}

void compress_listing()
{
    long chars_read = read_full(in_handle, in_buf, chunk_size);
    if (chars_read < 0) {
        tell_read_failure(errno);
        return;
    }
    if (chars_read == 0) {  // the listing of an empty file
        accept_empty_listing();
        return;
    }
    bool more_text = chars_read == chunk_size;
    text_cursor = in_buf;
    if (*text_cursor == '\r') {
        text_cursor++;
        chars_read--;
    }
    bool captured = chars_read >= 2 && text_cursor[0] == banner[0] && text_cursor[1] == banner[1];
    if (captured) {
        do {
            text_cursor++;
            chars_read--;
        } while (chars_read > 0 && *text_cursor != '\n');
    }
    if (captured && only_line_ends(text_cursor, chars_read)) {
        // Nothing after the banner line, or only the line end that a saved
        // capture ends with, is the listing of an empty file; a "banner
        // line" that fills the whole chunk is no console capture.
        if (more_text)
            refuse(false);
        else
            accept_empty_listing();
        return;
    }
    if (chars_read == 0) {  // a carriage return alone
        refuse(false);
        return;
    }

    const unsigned char* c = text_cursor;
    int c0 = c[0];
    int c1 = chars_read > 1 ? c[1] : -1;  // -1: the text has no such character
    int c2 = chars_read > 2 ? c[2] : -1;
    if ((c0 == ' ' && c1 >= '0') || (c0 == '\n' && c1 == ' ' && c2 >= '0')) {
        accept_addressed(chars_read);
    } else if (c0 == '\n' && c1 >= '0' && c1 <= 'f') {
        accept_bare(chars_read);
    } else if ((c0 == ' ' && c1 == ' ') || (c0 == '\n' && c1 == ' ' && c2 == ' ')) {
        // A repeat line first: the line after it tells the layout.
        const unsigned char* end = c + chars_read;
        const unsigned char* line_end =
            chars_read > 3 ? static_cast<const unsigned char*>(memchr(c + 3, '\n', chars_read - 3))
                           : nullptr;
        if (line_end == nullptr) {
            if (starts_repeat_line(c, chars_read))
                accept_addressed(chars_read);  // the listing of a single run
            else
                refuse(true);
        } else if (line_end + 1 < end && line_end[1] == ' ') {
            accept_addressed(chars_read);
        } else {
            accept_bare(chars_read);
        }
    } else {
        refuse(false);
    }
}
