// The compressor as its rules are written: one step at a time over the whole
// text, with the chunk reads where the rules make them and none of the
// program's loops that run ahead. The tests and the fuzz target compare the
// program against it, so that the fast loops, the extra reads and the
// sniffing have to give exactly what the steps give: the rebuilt bytes, every
// message (the spaces printed at the end of the text included) and the exit
// code.
//
// What it models beyond the plain rules, as the program decides them:
//   - no size threshold; an empty text, or nothing but line ends after a
//     banner line, is the listing of an empty file; a first chunk of 9216
//     characters that is all banner line is refused;
//   - a lone repeat line (no line end after it) is read as a repeat line;
//   - in the bare layout a pair while the hex field is open ends it unless
//     it brings the column to 9;
//   - a character that a data step cannot use is consumed and ends the hex
//     field of its line; the column and the field state never wrap;
//   - a repeat line whose address conversions find no digit adds nothing;
//   - addresses of 8 to 16 digits from 10000000 on, in a repeat line or an
//     address field (the listing of a file past 256 MiB), are read whole,
//     also across the end of a chunk, which then ends after them.
// Reads never fail here; writes either all succeed or all fail with one
// error number, and the first failed write ends the work.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace step_rules {

constexpr long chunk = 9216;

struct Result {
    std::string bytes;     // the rebuilt file, up to the cap
    uint64_t size = 0;     // its full length
    std::string messages;  // what the compressor prints
    int exit_code = 0;
    bool created = false;  // the output was created: the text is a listing
};

class Machine {
public:
    Machine(std::string text, int write_errno, uint64_t cap)
        : t(std::move(text)), len(t.size()), write_errno(write_errno), cap(cap)
    {
    }

    Result run()
    {
        sniff();
        return r;
    }

private:
    std::string t;
    size_t len;
    int write_errno;  // 0: every write succeeds
    uint64_t cap;
    Result r;

    size_t pos = 0;    // text_cursor, as a position in the whole text
    size_t avail = 0;  // characters read so far: the chunk ends here
    long last_read = 0;
    bool bare = false;
    int64_t field_state = 0;
    int64_t column = 0;
    unsigned byte_value = 0;
    size_t block_fill = 0;
    bool failed = false;  // a write has failed

    long left() const { return static_cast<long>(avail - pos); }
    int at(size_t i) const { return static_cast<unsigned char>(t[i]); }

    // Reads up to n more characters after the chunk; returns the count.
    long read(long n)
    {
        long got = std::min<long>(n, static_cast<long>(len - avail));
        avail += got;
        return got;
    }

    void refuse(bool with_help)
    {
        r.messages += " inputfile not in packable format\n";
        if (with_help) {
            r.messages += "If translation follows data, 2 spaces after data\n";
            r.messages += "Address must precede data if address field is present;\n";
            r.messages += "Address is only used for repetition of bytes in compressed file\n";
            r.messages += "\tA space must precede address, 2 spaces after address\n";
        }
        r.exit_code = 1;
    }

    bool repeat_head_at(size_t p) const
    {
        static const std::string head = "      *  ";
        if (p < avail && t[p] == '\n')
            p++;
        return avail - p >= head.size() && t.compare(p, head.size(), head) == 0;
    }

    void sniff()
    {
        long chars_read = read(chunk);
        if (chars_read == 0) {
            r.created = true;
            return;
        }
        bool full = chars_read == chunk;
        if (t[0] == '\r')
            pos = 1;
        bool captured = left() >= 2 && t[pos] == '\n' && t[pos + 1] == 'M';
        if (captured) {
            do
                pos++;
            while (pos < avail && t[pos] != '\n');
        }
        bool only_line_ends = true;
        for (size_t i = pos; i < avail; i++)
            only_line_ends = only_line_ends && (t[i] == '\n' || t[i] == '\r');
        if (captured && only_line_ends) {
            if (full)
                refuse(false);
            else
                r.created = true;
            return;
        }
        if (left() == 0) {  // a carriage return alone
            refuse(false);
            return;
        }
        int c0 = at(pos);
        int c1 = left() > 1 ? at(pos + 1) : -1;
        int c2 = left() > 2 ? at(pos + 2) : -1;
        if ((c0 == ' ' && c1 >= '0') || (c0 == '\n' && c1 == ' ' && c2 >= '0'))
            parse(false);
        else if (c0 == '\n' && c1 >= '0' && c1 <= 'f')
            parse(true);
        else if ((c0 == ' ' && c1 == ' ') || (c0 == '\n' && c1 == ' ' && c2 == ' ')) {
            size_t end = t.find('\n', pos + 3);
            if (left() <= 3 || end == std::string::npos || end >= avail) {
                if (repeat_head_at(pos))
                    parse(false);
                else
                    refuse(true);
            } else {
                parse(!(end + 1 < avail && t[end + 1] == ' '));
            }
        } else {
            refuse(false);
        }
    }

    static int hex_value(unsigned code)
    {
        if (code >= '0' && code <= '9')
            return code - '0';
        if (code >= 'A' && code <= 'F')
            return code - 'A' + 10;
        return 0;  // ":" to "@"
    }

    int digit_test(size_t i)
    {
        unsigned code = static_cast<unsigned char>(t[i]);
        if (code >= 96) {
            code -= 32;
            t[i] = static_cast<char>(code);
        }
        return code >= '0' && code <= 'F' ? hex_value(code) : -1;
    }

    static int plain_digit(int c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // An address past seven digits at p: 8 to 16 digits, 10000000 or more.
    int wide_digits(size_t p, uint64_t& value) const
    {
        uint64_t v = 0;
        int digits = 0;
        for (int d; p + digits < len && (d = plain_digit(at(p + digits))) >= 0; digits++) {
            if (digits == 16)
                return 0;
            v = v * 16 + d;
        }
        if (digits < 8 || v < 0x10000000u)
            return 0;
        value = v;
        return digits;
    }

    // "%7lx" within the chunk.
    bool scan_address(size_t p, int64_t& value) const
    {
        while (p < avail && (t[p] == ' ' || (t[p] >= '\t' && t[p] <= '\r')))
            p++;
        int width = 7;
        bool negative = false;
        if (p < avail && (t[p] == '+' || t[p] == '-')) {
            negative = t[p] == '-';
            p++;
            width--;
        }
        int64_t v = 0;
        int digits = 0;
        for (int d; digits < width && p < avail && (d = plain_digit(at(p))) >= 0; p++, digits++)
            v = v * 16 + d;
        value = negative ? -v : v;
        return digits > 0;
    }

    void emit(unsigned char b, uint64_t n)
    {
        uint64_t room = r.bytes.size() < cap ? cap - r.bytes.size() : 0;
        if (write_errno == 0)
            r.bytes.append(static_cast<size_t>(std::min(n, room)), static_cast<char>(b));
        block_fill += n;
    }

    // The first failed write ends the work: nothing more is read, written
    // or printed.
    void write_failed()
    {
        r.messages += "write errno " + std::to_string(write_errno) + " ";
        r.exit_code = 1;
        failed = true;
    }

    // Counts bytes written; a count past 2 to the power 64 stays at the top,
    // as the output of such a text never ends before the disk does.
    void add_size(uint64_t n) { r.size = r.size > UINT64_MAX - n ? UINT64_MAX : r.size + n; }

    // Writes the full block; false when the write failed.
    bool write_block()
    {
        block_fill = 0;
        if (write_errno != 0) {
            write_failed();
            return false;
        }
        add_size(chunk);
        return true;
    }

    enum Next { go_on, end_chunk, end_text };

    Next repeat_line()
    {
        if (left() < 19) {
            long got = read(chunk - left());
            last_read = got;
            if (got == 0) {
                if (bare)
                    r.messages += " ";
                return end_chunk;
            }
            if (left() < 19)
                return end_text;
        }
        int d = digit_test(pos);
        if (d >= 0) {
            pos++;
            byte_value = d;
        }
        d = digit_test(pos);
        if (d >= 0) {
            pos++;
            byte_value = (byte_value * 16 + d) & 0xff;
        }
        pos += 2;
        __int128 run_start = 0, run_end = 0;
        bool found;
        uint64_t wide;
        int64_t narrow;
        int digits = wide_digits(pos, wide);
        if (digits > 0) {
            found = true;
            run_start = wide;
            pos += pos + digits < len ? digits + 1 : digits;
            avail = std::max(avail, pos);
        } else {
            found = scan_address(pos, narrow);
            run_start = narrow;
            pos += std::min<long>(8, left());
        }
        digits = wide_digits(pos, wide);
        if (digits > 0) {
            run_end = wide;
            pos += digits;
            avail = std::max(avail, pos);
        } else {
            found = scan_address(pos, narrow) && found;
            run_end = narrow;
            pos += std::min<long>(7, left());
        }
        __int128 span = found ? run_end - run_start : 0;
        constexpr int64_t most = INT64_MAX - chunk;  // so that the sums below cannot wrap
        int64_t fill = span <= 0 ? 0 : span > most ? most : static_cast<int64_t>(span);
        if (fill > 0 && write_errno == 0) {  // every block written: no need to go a block at a time
            uint64_t total = block_fill + static_cast<uint64_t>(fill);
            emit(static_cast<unsigned char>(byte_value), static_cast<uint64_t>(fill));
            add_size(total / chunk * chunk);
            block_fill = total % chunk;
            fill = 0;
        }
        while (fill > 0 && static_cast<int64_t>(block_fill) + fill >= chunk) {
            int64_t room = chunk - static_cast<int64_t>(block_fill);
            emit(static_cast<unsigned char>(byte_value), room);
            fill -= room;
            if (!write_block())
                return end_text;
        }
        if (fill > 0)
            emit(static_cast<unsigned char>(byte_value), fill);
        field_state = 28;
        return go_on;
    }

    void parse(bool bare_layout)
    {
        r.created = true;
        bare = bare_layout;
        last_read = left();
        field_state = bare ? 0 : 2;
        for (;;) {
            if (left() <= 2) {
                long got = read(chunk - left());
                last_read = got;
                if (got == 0)
                    r.messages += " ";
            }
            Next next = step();
            if (next == end_text)
                break;
            if (block_fill == chunk && !write_block())
                break;
            if (next == end_chunk) {
                if (!next_chunk())
                    break;
                continue;
            }
            if (left() > 0)
                continue;
            if (!next_chunk())
                break;
        }
        if (block_fill > 0 && !failed) {
            if (write_errno != 0)
                write_failed();
            else
                add_size(block_fill);
        }
    }

    // Step 5: the rest of the chunk is dropped and a fresh chunk read.
    bool next_chunk()
    {
        if (last_read <= 0)
            return false;
        pos = avail;
        last_read = read(chunk);
        return last_read > 0;
    }

    Next step()
    {
        int c0 = at(pos);
        int c1 = left() > 1 ? at(pos + 1) : -1;
        if (c0 == '\n' && c1 == ' ') {
            pos += 2;
            field_state = 1;
            column = 1;
            uint64_t address;
            int digits = bare ? 0 : wide_digits(pos, address);
            if (digits > 0 && pos + digits + 2 <= len && t[pos + digits] == ' ' &&
                t[pos + digits + 1] == ' ') {
                pos += digits + 2;
                avail = std::max(avail, pos);
                column = 10;
                field_state = 0;
            }
        } else if (bare && c0 == '\n' && c1 >= '0' && c1 <= 'f') {
            pos += 1;
            field_state = 0;
            column = 0;
        } else if (c0 == '\n' && left() == 1) {
            pos += 1;
            field_state = 0;
            column = 0;
        } else if (c0 == ' ' && (c1 == ' ' || c1 == '*')) {
            pos += 2;
            column += 2;
            if (!bare) {
                if (field_state == 0)
                    field_state = 2;
                else if (column == 9)
                    return repeat_line();
                else if (column == 10)
                    field_state = 0;
            } else {
                if (column == 9)
                    return repeat_line();
                if (column >= 16 || field_state == 0)
                    field_state = 2;
            }
        } else if (c0 == ' ' && field_state < 2) {
            pos += 1;
            column += 1;
        } else if (field_state != 0) {
            pos += 1;
            column += 1;
            field_state += 1;
        } else {
            column += 2;
            bool used = false;
            int d = digit_test(pos);
            if (d >= 0) {
                pos++;
                byte_value = d;
                used = true;
            }
            if (left() > 0) {
                d = digit_test(pos);
                if (d >= 0) {
                    pos++;
                    byte_value = (byte_value * 16 + d) & 0xff;
                    emit(static_cast<unsigned char>(byte_value), 1);
                    used = true;
                } else if (t[pos] == '\r') {
                    pos++;
                    if (!bare)
                        field_state = 2;
                    used = true;
                }
            }
            if (!used) {
                pos++;
                field_state = 2;
            }
        }
        return go_on;
    }
};

// What compress makes of a listing text (read from its start offset on),
// when every write succeeds or, with write_errno, every write fails. Bytes
// past cap are counted but not kept.
inline Result compress(std::string text, int write_errno = 0, uint64_t cap = UINT64_MAX)
{
    return Machine(std::move(text), write_errno, cap).run();
}

}  // namespace step_rules
