/*
 * Holds the storage behind the run's shared variables and can rewind it for another run in the
 * same process. The large buffers keep their old bytes; with text_len at 0, none left in text_buf
 * are sent.
 */
#include "driver/run_state.h"

#include "driver/io.h"

#include <unistd.h>

#include <cstring>

char text_buf[text_buf_size];
int in_handle;
int out_handle;
const char* out_name;
struct stat file_info;
int64_t remaining;
int64_t cur_addr;
unsigned char in_buf[in_buf_size + in_buf_slack];
unsigned char* text_cursor;
unsigned char out_block[chunk_size + out_block_slack];
unsigned char* out_ptr;
char* line_buf = text_buf;
int line_pos;
char xlat_buf[max_per_line];
char piece_name[4] = "xaa";

int text_len;
int text_fd = STDOUT_FILENO;
int exit_code;
bool write_failed;
int pending_read_errno;
bool use_avx2;

// Descriptors are forgotten here, not closed, and text still waiting is dropped unwritten.
void reset_run_state()
{
    in_handle = 0;
    out_handle = 0;
    out_name = nullptr;
    file_info = {};
    remaining = 0;
    cur_addr = 0;
    text_cursor = nullptr;
    out_ptr = nullptr;
    line_buf = text_buf;
    line_pos = 0;
    memcpy(piece_name, "xaa", sizeof piece_name);
    text_len = 0;
    text_fd = STDOUT_FILENO;
    exit_code = 0;
    write_failed = false;
    pending_read_errno = 0;
#ifndef NDEBUG
    record_open = false;
#endif
}
