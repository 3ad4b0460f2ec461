/*
 * Turns the argument vector into the operation, layout and argument pointers that the rest of the
 * run reads, and converts the text of a start offset into a number. Arguments take their parts by
 * position, so the names are stored first and the option is read after them, because "c" tests the
 * output argument. A misuse prints the usage text and ends the run. The offset text is only
 * pointed to here; its conversion uses no shared state.
 */
#include "driver/command_line.h"

#include "driver/io.h"

char operation = 'A';
int layout = 0;
int per_line = 16;

const char* in_arg = "";
const char* out_arg = nullptr;
const char* offset_arg = nullptr;

[[noreturn]] static void show_usage()
{
    say("\a\nUsage: morvel [-(123cks)] inputfile [outputfile] [+(hex offset)]\n\n");
    say("\tdefault is -1, and you must provide inputfile name\n");
    say("\tadditionally, you may specify an operation, an outputfile name\n");
    say("\t\tand a hex offset into the inputfile\n");
    say("\t-[123] = convert inputfile to text; [1]6, [2]4, or [3]2 bytes per line\n");
    say("\t-c = compress text inputfile to binary outputfile\n");
    say("\t-k = convert inputfile to text with no xlation, I know what I want\n");
    say("\t-s = split binary inputfile into 16K xxa, xxb, xxc, ... binary files\n");
    say("\t[+hex offset] = begin at hex offset into inputfile (e.g.) +1a00\n");
    say("(e.g.)morvel -2 morvel.exe morvel.lst\n");
    say("      morvel -c morvel.lst morvel.bin\n");
    say("      compare morvel.exe morvel.bin\n");
    say("      type morvel.lst\n");
    say("\n(e.g.)morvel -k3 morvel.exe morvel.lst\n");
    say("      type morvel.lst\n");
    say("\n(e.g.)morvel -s zorp.bin\n");
    end_run(1);
}

// Each character acts at once, left to right: the last letter decides the
// operation, except that a digit never replaces "k", and the last digit
// decides the layout.
static void read_option(const char* option)
{
    int count = 0;
    for (const char* c = option + 1; *c != '\0'; c++, count++) {
        switch (*c) {
        case '1':
            layout = 0;
            if (operation != 'k')
                operation = '1';
            break;
        case '2':
            layout = 1;
            per_line = 24;
            if (operation != 'k')
                operation = '2';
            break;
        case '3':
            layout = 2;
            per_line = 32;
            if (operation != 'k')
                operation = '3';
            break;
        case 'k':
        case 'K':
            operation = 'k';
            break;
        case 's':
        case 'S':
            operation = 's';
            break;
        case 'c':
        case 'C':
            // An argument starting with "+" is an offset, so it can't stand in for the output name
            // that compressing needs.
            if (out_arg == nullptr || out_arg[0] == '+')
                show_usage();
            operation = 'c';
            break;
        default:
            show_usage();
        }
    }
    if (count == 0)
        show_usage();
    // Two characters pass, so "-k3" gives operation "k" with layout 2 and 32 bytes per line.
    if (count >= 3) {
        say(" Only one operator (123cs) allowed");
        show_usage();
    }
}

void read_command_line(int argc, char** argv)
{
    if (argc < 2)
        show_usage();
    // This may equally be a file name or the option itself, so a caller must test for the "+"
    // before converting it.
    offset_arg = argv[argc - 1];
    if (argv[1][0] == '-') {
        if (argc > 2)
            in_arg = argv[2];
        if (argc > 3)
            out_arg = argv[3];
        read_option(argv[1]);
    } else {
        in_arg = argv[1];
        if (argc > 2)
            out_arg = argv[2];
    }
}

// The value of a hexadecimal digit of either case, or -1, as "%lx" reads it.
static int offset_digit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // The terminating null also lands here, which ends the digit loop in convert_offset.
    return -1;
}

// Conversion stops at the first character that is not a digit; with no digits the result is 0.
uint64_t convert_offset(const char* text, bool wide)
{
    if (text[0] == '0' && text[1] == 'x')
        text += 2;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    uint64_t value = 0;  // unsigned, so that only the last digits count
    // "1a00" goes through 1, 26 and 416 to 6656.
    for (int d; (d = offset_digit(static_cast<unsigned char>(*text))) >= 0; text++)
        value = value * 16 + d;
    // Negating before the mask lets "-10" give 0xfffffff0 when not wide.
    if (negative)
        value = 0 - value;
    return wide ? value : value & 0xffffffff;
}
