// The driver's reading of the command line: which operation, which listing
// form, and which argument plays which part.
#pragma once

#include <cstdint>

extern char operation;  // "A" (no option), "1", "2", "3", "k", "c" or "s"
extern int layout;      // listing layout 0, 1 or 2
extern int per_line;    // bytes on a listing line: 16, 24 or 32

extern const char* in_arg;      // the input argument; "" when there is none
extern const char* out_arg;     // the output argument, or nullptr
extern const char* offset_arg;  // the last argument, where a start offset may stand

// Sets the fields above, or prints the usage text and ends the run.
void read_command_line(int argc, char** argv);

// The start offset written after a "+": hexadecimal digits, an optional "0x",
// white space and a sign before them; only the last eight digits count, or
// the last sixteen when wide.
uint64_t convert_offset(const char* text, bool wide);
