// The run state: the one set of program-wide variables that every operation
// shares. The driver fills it, then exactly one operation uses it. Every
// buffer is a fixed array, so nothing is allocated while a run works.
//
// Who touches which buffer:
//   in_buf      every operation reads its input into it
//   out_block   the compressor only (rebuilt bytes)
//   text_buf    standard output's messages, and the listing's records
//               while a listing writer runs; line_buf is the stretch of it
//               where the writers build the next record
//   xlat_buf    the translated writer only
#pragma once

#include <sys/stat.h>

#include <cstdint>

constexpr int chunk_size = 9216;       // writer and compressor chunks, compressor blocks
constexpr int split_read_size = 4096;  // the splitter's reads
// The input is read this much at a time and handed on in chunks of 9216
// bytes, which the listings and compress's output depend on.
constexpr int in_buf_size = 16 * chunk_size;
// Past the characters read, room that the vector loops may load from, and
// then ignore: a line near the end of what is read is still taken whole.
constexpr int in_buf_slack = 256;
// Past a block, room for the bytes rebuilt after a run that waits for the
// listing to confirm it (up to a block's 512 and a line), and for the
// vector stores of a line's bytes: a line is stored whole before the
// block's end is looked at.
constexpr int out_block_slack = 1024;
constexpr int max_per_line = 32;  // bytes on the longest listing line

// Longest record: a -31 data line whose address has grown to 16 digits:
// line end, space, 16 digits, 2 spaces, 64 digits, 15 grouping spaces,
// 2 spaces and 32 translation characters.
constexpr int longest_record = 1 + 1 + 16 + 2 + 2 * max_per_line + 15 + 2 + max_per_line;
constexpr int line_buf_size = 160;  // room kept for a record at the end of text_buf
static_assert(longest_record < line_buf_size, "line_buf must hold every record");

// Measured listing 64 MiB of random bytes with -1, best of six runs: to
// /dev/null 0.12 s with 16 KiB, 0.07 s with 64 KiB, and no faster with
// 256 KiB or 1 MiB; to a file on tmpfs 0.28 to 0.29 s with every size.
constexpr int text_buf_size = 64 * 1024;
static_assert(text_buf_size >= 4 * line_buf_size, "text_buf gathers many records");

extern int in_handle;          // the input file
extern int out_handle;         // the output file; 0: standard output
extern const char* out_name;   // the output file to create once the input proves usable, or nullptr
extern struct stat file_info;  // the input file's status
extern int64_t remaining;      // input bytes from the start offset on
extern int64_t cur_addr;       // writers: address of the line; splitter: bytes in the piece
extern unsigned char in_buf[in_buf_size + in_buf_slack];  // the input, read ahead of its chunks
extern unsigned char* text_cursor;                        // compressor: read position in in_buf
extern unsigned char out_block[chunk_size + out_block_slack];  // compressor: rebuilt bytes to write
extern unsigned char* out_ptr;       // compressor: next free byte of out_block
extern char* line_buf;               // the record being built, at the free end of text_buf
extern int line_pos;                 // next free character of line_buf
extern char xlat_buf[max_per_line];  // translation column of the line being built
extern char piece_name[4];           // name of the next split piece

extern char text_buf[text_buf_size];  // text waiting for text_fd
extern int text_len;                  // characters waiting in text_buf
extern int text_fd;                   // where text_buf drains: standard output or the output file
extern int exit_code;                 // 1 once a failure has let the run go on
extern bool write_failed;             // a write has failed and been told: the run writes no more
extern int pending_read_errno;        // read_full: a failure after bytes came, told next
extern bool use_avx2;  // the AVX2 loops run: the processor has them, MORVEL_PORTABLE unset

// Puts every field back to its start value, as at program start: a test
// that runs operations inside its own process calls it before each run.
void reset_run_state();

// Digit value to lowercase character.
inline constexpr char hex_digits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// The character that a translation column shows for a byte: the byte
// itself from 0x20 to 0x7e, "~" for every other.
constexpr char xlat_char_of(unsigned char b)
{
    return b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '~';
}

inline constexpr char banner[] = "\nMORVEL 1.0";  // first words of every run
