// Which parser reads a listing is decided by its first characters, once a
// leading carriage return and a console capture's banner line are stepped
// over. A text that starts in none of the known ways may still hold a
// listing where a user's capture puts it: after a line of the capture's own
// ("Script started on ..."), from its banner line on, or as a bare listing
// whose first line end was trimmed.
#include <cerrno>
#include <cstring>

#include "compress/checks.h"
#include "compress/compress.h"
#include "driver/io.h"

namespace {

enum class layout { addressed, bare, none, none_with_help };

// The text at p, of n characters, begins with a repeat head: an optional
// line end, six spaces, "*" and two spaces.
bool starts_repeat_line(const unsigned char* p, long n)
{
    static constexpr char head[] = "      *  ";
    constexpr long head_len = sizeof head - 1;
    if (n > 0 && *p == '\n') {
        p++;
        n--;
    }
    return n >= head_len && memcmp(p, head, head_len) == 0;
}

bool only_line_ends(const unsigned char* p, long n)
{
    for (long i = 0; i < n; i++)
        if (p[i] != '\n' && p[i] != '\r')
            return false;
    return true;
}

// The layout that the first characters of the n at c tell.
layout recognise(const unsigned char* c, long n)
{
    int c0 = c[0];
    int c1 = n > 1 ? c[1] : -1;  // -1: the text has no such character
    int c2 = n > 2 ? c[2] : -1;
    if ((c0 == ' ' && c1 >= '0') || (c0 == '\n' && c1 == ' ' && c2 >= '0'))
        return layout::addressed;
    if (c0 == '\n' && c1 >= '0' && c1 <= 'f')
        return layout::bare;
    if ((c0 == ' ' && c1 == ' ') || (c0 == '\n' && c1 == ' ' && c2 == ' ')) {
        // A repeat line first: the line after it tells the layout.
        const unsigned char* line_end =
            n > 3 ? static_cast<const unsigned char*>(memchr(c + 3, '\n', n - 3)) : nullptr;
        if (line_end == nullptr)  // the listing of a single run, or no listing
            return starts_repeat_line(c, n) ? layout::addressed : layout::none_with_help;
        return line_end + 1 < c + n && line_end[1] == ' ' ? layout::addressed : layout::bare;
    }
    return layout::none;
}

bool is_digit(unsigned char c) { return scan_digit(c) >= 0; }

// The n characters at c begin as a bare data line does: eight digits, a
// space and a ninth digit (24 bytes a line), or sixteen digits in a row (32
// bytes a line). An address field that lost its leading space, of seven
// digits or grown to sixteen, is followed by two spaces, and does not match.
bool starts_bare_line(const unsigned char* c, long n)
{
    long digits = 0;
    while (digits < n && digits < 16 && is_digit(c[digits]))
        digits++;
    if (digits == 8)
        return n > 9 && c[8] == ' ' && is_digit(c[9]);
    return digits == 16 && !(n > 17 && c[16] == ' ' && c[17] == ' ');
}

// The first "MORVEL 1.0 " of the n characters at text that stands at their
// start or right after a line end, or nullptr.
unsigned char* find_banner(unsigned char* text, long n)
{
    static constexpr char words[] = "MORVEL 1.0 ";
    constexpr long words_len = sizeof words - 1;
    for (unsigned char* p = text; n - (p - text) >= words_len;) {
        if (memcmp(p, words, words_len) == 0)
            return p;
        void* line_end = memchr(p, '\n', n - (p - text));
        if (line_end == nullptr)
            return nullptr;
        p = static_cast<unsigned char*>(line_end) + 1;
    }
    return nullptr;
}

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

// Where the text stands once the banner line, if any, is stepped over.
struct sniffed {
    long chars_read;    // characters from text_cursor to the end of the first chunk
    long ahead;         // characters read after the first chunk
    bool captured;      // a banner line was stepped over
    bool count_listed;  // and it told the count of bytes listed
    uint64_t listed;    // that count
};

// Steps over the banner line that begins at line ("\nM", or "MORVEL 1.0 "
// found), up to the line end that opens the first listing line, where
// text_cursor then rests; end is the end of the first chunk.
void step_over_banner(unsigned char* line, unsigned char* end, sniffed& s)
{
    auto* line_end = static_cast<unsigned char*>(memchr(line, '\n', end - line));
    if (line_end == nullptr)
        line_end = end;
    text_cursor = line_end;
    s.chars_read = end - line_end;
    s.captured = true;
    s.count_listed = listed_count(line, line_end - line, s.listed);
}

// The text is a listing: only now is the output created, so that a refused
// text (a binary named in the listing's place, say) leaves it as it was.
void accept(layout found, const sniffed& s)
{
    open_output();
    start_checks(found == layout::bare);
    if (s.count_listed)
        expect_count(s.listed);
    if (found == layout::addressed)
        parse_addressed_listing(s.chars_read, s.ahead);
    else if (found == layout::bare)
        parse_bare_listing(s.chars_read, s.ahead);
    else {  // the listing of an empty file
        close_output(out_handle);
        if (!write_failed)
            check_count(0);
    }
}

// Nothing after the banner line, or only the line end that a saved capture
// ends with, is the listing of an empty file; a "banner line" that fills
// the whole chunk is no console capture.
bool empty_capture(const sniffed& s, bool more_text)
{
    if (!s.captured || !only_line_ends(text_cursor, s.chars_read))
        return false;
    if (more_text)
        refuse(false);
    else
        accept(layout::none, s);
    return true;
}

}  // namespace

void compress_listing()
{
    // The text is read as much as in_buf holds at a time; the first chunk
    // is its first 9216 characters.
    long read = read_full(in_handle, in_buf, in_buf_size);
    if (read < 0) {
        tell_read_failure(errno);
        return;
    }
    long total = read < chunk_size ? read : chunk_size;
    sniffed s{total, read - total, false, false, 0};
    if (total == 0) {  // the listing of an empty file
        accept(layout::none, s);
        return;
    }
    bool more_text = total == chunk_size;
    unsigned char* const end = in_buf + total;
    text_cursor = in_buf;
    if (*text_cursor == '\r') {
        text_cursor++;
        s.chars_read--;
    }
    unsigned char* const text = text_cursor;  // the text after its carriage return
    if (s.chars_read >= 2 && text[0] == banner[0] && text[1] == banner[1])
        step_over_banner(text + 1, end, s);
    if (empty_capture(s, more_text))
        return;
    if (s.chars_read == 0) {  // a carriage return alone
        refuse(false);
        return;
    }

    layout found = recognise(text_cursor, s.chars_read);
    if (found == layout::none || found == layout::none_with_help) {
        // Before refusing: the listing of a capture, from its banner line
        // on, or a bare listing that lost its first line end.
        if (unsigned char* line = find_banner(text, end - text)) {
            step_over_banner(line, end, s);
            if (empty_capture(s, more_text))
                return;
            found = recognise(text_cursor, s.chars_read);
        } else if (starts_bare_line(text, end - text)) {
            text_cursor = text;
            s.chars_read = end - text;
            found = layout::bare;
        }
    }
    if (found == layout::none || found == layout::none_with_help)
        refuse(found == layout::none_with_help);
    else
        accept(found, s);
}
