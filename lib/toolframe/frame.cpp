// The program name, the option parsing with its -h and bad options, the
// banner, usage and help texts, warn and die, and the walk's exit status.
#include "toolframe.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

// Holds what the frame does before and around a program's own work: it names the program, feeds
// getopt and turns bad calls into messages on standard error with an exit status. tool_begin has
// to run first, because the option, usage and status functions read current_tool unchecked.
// Messages start with progname, which stays empty until then.
const char *progname = "";
static const TOOL *current_tool;

// Environment variable asking for options to end at the first other argument.
static const char POSIX_ORDER_VARIABLE[] = "_POSIX_OPTION_ORDER";
static const char POSIX_ORDER_PREFIX = '+';

char *make_progname(char *argv0)
{
    char *name = argv0;
    for (char *p = argv0; *p; p++)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    // The search for a point starts after the last slash, so the one in "./DBPACK.EXE" cuts
    // nothing and the result is "dbpack".
    for (char *p = name; *p; p++) {
        if (*p == '.') {
            *p = '\0';
            break;
        }
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    }
    return name;
}

void tool_begin(const TOOL *tool, char *argv0)
{
    tool_open_standard_descriptors();
    current_tool = tool;
    // The literal stands in for a null argument 0; make_progname writes nothing into an empty
    // string.
    progname = make_progname(argv0 ? argv0 : const_cast<char *>(""));
    opterr = 0;
}

int tool_option(int argc, char **argv)
{
    static char in_order[16];
    const char *options = current_tool->options;
    if (getenv(POSIX_ORDER_VARIABLE)) {
        in_order[0] = POSIX_ORDER_PREFIX;
        // At most 14 letters follow the prefix, and the last byte of the static array stays 0, so
        // the string is terminated even if strncpy fills its share.
        strncpy(in_order + 1, options, sizeof in_order - 2);
        options = in_order;
    }
    int c = getopt(argc, argv, options);
    if (c == 'h')
        show_help();
    if (c == '?')
        die(current_tool->bad_option_status, "%s", current_tool->bad_option);
    return c;
}

void tool_need_args(int argc)
{
    if (argc - optind < current_tool->min_args)
        usage_exit();
}

void show_usage()
{
    fprintf(stderr, "%s  v%s - by the dbtools authors, %s.\n", progname, current_tool->version,
            current_tool->released);
    fprintf(stderr, current_tool->usage, progname);
}

void show_help()
{
    show_usage();
    fputs(current_tool->help, stderr);
    exit(EXIT_HELP);
}

void usage_exit()
{
    show_usage();
    exit(EXIT_USAGE);
}

static void vmessage(const char *format, va_list args)
{
    fprintf(stderr, "%s: ", progname);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

void warn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
}

void die(int status, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    exit(status);
}

int walk_status(const TABLE_WALK *walk)
{
    // Failed work outranks opened tables: a walk with both ends in 5, not 0.
    if (walk->any_work_failed)
        return EXIT_WRITE_ERROR;
    return walk->any_opened ? EXIT_TABLES_OPENED : current_tool->none_opened_status;
}
