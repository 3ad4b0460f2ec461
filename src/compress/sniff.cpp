// Which parser reads a listing is decided by its first characters, once a
// leading carriage return and a console capture's banner line are stepped
// over. A console session holds more than the listing: the prompts and the
// runs before it, a mistyped run's banner line, blank lines. So the banner
// line that a capture is read from is the last one of a listing run before
// the first listing line; without one, a text that starts in none of the
// known ways may still hold a listing after a line of the capture's own
// ("Script started on ..."), from its banner line on, or as a bare listing
// whose first line end was trimmed.
#include <cerrno>
#include <cstring>

#include "compress/checks.h"
#include "compress/compress.h"
#include "driver/io.h"

namespace {

enum class layout { addressed, bare, none, none_with_help };

constexpr char repeat_head[] = "      *  ";
constexpr long repeat_head_len = sizeof repeat_head - 1;
constexpr char banner_words[] = "MORVEL 1.0 ";
constexpr long banner_words_len = sizeof banner_words - 1;

// The text at p, of n characters, begins with a repeat head: an optional
// line end, six spaces, "*" and two spaces.
bool starts_repeat_line(const unsigned char* p, long n)
{
    if (n > 0 && *p == '\n') {
        p++;
        n--;
    }
    return n >= repeat_head_len && memcmp(p, repeat_head, repeat_head_len) == 0;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\r' || c == '\n'; }

bool only_blanks(const unsigned char* p, long n)
{
    for (long i = 0; i < n; i++)
        if (!is_blank(p[i]))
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
        // A repeat line first: the line after it tells the layout, past
        // blank lines (line ends doubled on the way).
        const unsigned char* const end = c + n;
        const unsigned char* line_end =
            n > 3 ? static_cast<const unsigned char*>(memchr(c + 3, '\n', n - 3)) : nullptr;
        for (;;) {
            const unsigned char* next = line_end != nullptr ? line_end + 1 : end;
            while (next < end && (*next == ' ' || *next == '\r'))
                next++;
            if (next == end) {
                // The listing of a single run (and perhaps the next prompt on
                // its line), or no listing. The addressed layout takes the
                // start address as it stands.
                return starts_repeat_line(c, n) ? layout::addressed : layout::none_with_help;
            }
            if (*next != '\n')
                break;
            line_end = next;
        }
        return line_end[1] == ' ' ? layout::addressed : layout::bare;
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

// The n characters at c begin as a line of a listing does: a space, an
// address of seven digits (or grown) and two spaces; a repeat head; or a
// bare data line.
bool starts_listing_line(const unsigned char* c, long n)
{
    if (n > 0 && c[0] == ' ') {
        long digits = 0;
        while (1 + digits < n && digits < 16 && is_digit(c[1 + digits]))
            digits++;
        if (digits >= 7 && 3 + digits <= n && c[1 + digits] == ' ' && c[2 + digits] == ' ')
            return true;
    }
    return (n >= repeat_head_len && memcmp(c, repeat_head, repeat_head_len) == 0) ||
           starts_bare_line(c, n);
}

unsigned char* end_of_line(unsigned char* p, unsigned char* end)
{
    auto* line_end = static_cast<unsigned char*>(memchr(p, '\n', end - p));
    return line_end != nullptr ? line_end : end;
}

bool starts_banner(const unsigned char* p, const unsigned char* end)
{
    return end - p >= banner_words_len && memcmp(p, banner_words, banner_words_len) == 0;
}

// The banner line that a console session's listing is read from: the last
// banner line of a listing run (or of one that listed 0 bytes, or into a
// file, the next prompt on its line) that stands before the first listing
// line after it, at the text's start or after a line end, or indented
// there (a paste indented as a block of code, whose count then tells that
// its lines could not be read). A listing line before any such banner line
// is a prompt that looks like one ("ab12cd34 5a: ").
struct banner_choice {
    unsigned char* banner;   // nullptr when there is none
    unsigned char* listing;  // the first listing line after it, or nullptr
};

banner_choice choose_banner(unsigned char* text, unsigned char* end)
{
    banner_choice chosen{nullptr, nullptr};
    for (unsigned char* line = text; line < end;) {
        if (chosen.banner != nullptr && starts_listing_line(line, end - line)) {
            chosen.listing = line;
            break;
        }
        unsigned char* line_end = end_of_line(line, end);
        unsigned char* words = line;
        while (words < line_end && (*words == ' ' || *words == '\t'))
            words++;
        if (starts_banner(words, end)) {
            banner_reading b = read_banner_line(words, line_end - words);
            if (b.listing_run || b.empty_then_text || b.prompt_after)
                chosen.banner = words;
        }
        line = line_end + 1;
    }
    return chosen;
}

// The first "MORVEL 1.0 " of the n characters at text that stands at their
// start or right after a line end, or nullptr.
unsigned char* find_banner(unsigned char* text, long n)
{
    unsigned char* const end = text + n;
    for (unsigned char* p = text; p < end; p = end_of_line(p, end) + 1)
        if (starts_banner(p, end))
            return p;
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
    long chars_read;  // characters from text_cursor to the end of the first chunk
    long ahead;       // characters read after the first chunk
    bool text_ended;  // the read found the end of the text
    bool captured;    // a banner line was stepped over
    banner_reading banner;
};

// Steps over the banner line that begins at line ("\nM", or "MORVEL 1.0 "
// found), and the blank lines after it (a serial line that doubles its
// line ends, a terminal's empty lines), up to the line end that opens the
// first line with more than blanks, where text_cursor then rests; end is
// the end of the first chunk.
void step_over_banner(unsigned char* line, unsigned char* end, sniffed& s)
{
    unsigned char* line_end = end_of_line(line, end);
    s.captured = true;
    s.banner = read_banner_line(line, line_end - line);
    while (line_end < end) {
        unsigned char* next = end_of_line(line_end + 1, end);
        if (next == end || !only_blanks(line_end + 1, next - line_end - 1))
            break;
        line_end = next;
    }
    text_cursor = line_end;
    s.chars_read = end - line_end;
}

// The text is a listing: only now is the output created, so that a refused
// text (a binary named in the listing's place, say) leaves it as it was.
void accept(layout found, const sniffed& s)
{
    open_output();
    start_checks(found == layout::bare);
    if (s.banner.count_listed)
        expect_count(s.banner.count, s.banner.count_cut_digits);
    if (found == layout::addressed)
        parse_addressed_listing(s.chars_read, s.ahead, s.text_ended);
    else if (found == layout::bare)
        parse_bare_listing(s.chars_read, s.ahead, s.text_ended);
    else  // the listing of an empty file
        close_output(out_handle);
}

// After a banner line: the listing of an empty file, or no listing, where
// nothing but blanks follows it. A run that listed 0 bytes may have the
// next prompt on its banner line; any other banner line with nothing after
// it lost its line ends or is a failed run's (or the first chunk is all
// banner line): no listing. True when that decided the run.
bool empty_capture(const sniffed& s, bool more_text)
{
    if (!s.captured)
        return false;
    unsigned char* const end = text_cursor + s.chars_read;
    bool nothing_after = only_blanks(text_cursor, s.chars_read);
    // A listing after an empty run's line is a listing all the same: its
    // own banner line went into a file.
    bool listing_after = false;
    for (unsigned char* line = text_cursor + 1; line < end && !listing_after;
         line = end_of_line(line, end) + 1)
        listing_after = starts_listing_line(line, end - line);
    if (s.banner.empty_then_text && !listing_after) {
        accept(layout::none, s);
        return true;
    }
    if (!nothing_after)
        return false;
    if (!more_text && s.banner.listing_run && s.banner.count == 0)
        accept(layout::none, s);
    else
        refuse(false);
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
    sniffed s{total, read - total, read < in_buf_size && pending_read_errno == 0, false, {}};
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

    // A session's listing is read from its listing run's banner line,
    // whatever stands before it.
    banner_choice choice = choose_banner(text, end);
    bool chosen = choice.banner != nullptr;
    if (chosen) {
        step_over_banner(choice.banner, end, s);
        // The run listed into a file, and a later command showed the file:
        // the listing is read from its first line.
        if (s.banner.prompt_after && choice.listing != nullptr) {
            text_cursor = choice.listing - 1;
            s.chars_read = end - text_cursor;
        }
    } else if (s.chars_read >= 2 && text[0] == banner[0] && text[1] == banner[1]) {
        step_over_banner(text + 1, end, s);
    }
    if (empty_capture(s, more_text))
        return;
    if (s.chars_read == 0) {  // a carriage return alone
        refuse(false);
        return;
    }

    layout found = recognise(text_cursor, s.chars_read);
    if (!chosen && (found == layout::none || found == layout::none_with_help)) {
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
