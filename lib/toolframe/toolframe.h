// toolframe: what the six programs share around their own work: the program
// name, option parsing, banner, usage and help texts, messages, the walk over
// the table arguments, checked standard output and the exit statuses.
// texts.cpp holds each program's TOOL record; frame.cpp the program name,
// options, banner, usage, help, messages and walk_status; output.cpp standard
// output; stdfds.cpp the standard descriptors; walk.cpp the walk.
#ifndef TOOLFRAME_H
#define TOOLFRAME_H

#include "dbtable.h"

#include <cstddef>

// Exit statuses shared by every program.
constexpr int EXIT_HELP = 1;          // -h
constexpr int EXIT_USAGE = 1;         // too few arguments
constexpr int EXIT_TABLES_OPENED = 0; // a table opened (all but the search programs)
constexpr int EXIT_WRITE_ERROR = 5;   // standard output or a table could not be written
constexpr int EXIT_READ_ERROR = EXIT_WRITE_ERROR;   // a table could not be read to its end
// Exit statuses that differ between programs: for a bad option, and for a
// normal end when no table could be opened.
constexpr int EXIT_BAD_OPTION = 2;          // dbzap, dbpack, dbstruct
constexpr int EXIT_TALLY_BAD_OPTION = 3;
constexpr int EXIT_SEARCH_BAD_OPTION = 4;   // dbregex, dbfind
constexpr int EXIT_NONE_OPENED = 3;         // dbzap, dbpack, dbstruct
constexpr int EXIT_TALLY_NONE_OPENED = 2;
// Exit statuses of the search programs.
constexpr int EXIT_SELECTED = 0;      // some record of some table was selected
constexpr int EXIT_NONE_SELECTED = 2; // every table opened, nothing selected
constexpr int EXIT_SEARCH_OPEN_FAILED = 3;  // nothing selected, some table did not open
constexpr int EXIT_BAD_PATTERN = EXIT_SEARCH_BAD_OPTION;   // same status as a bad option

constexpr size_t TABLE_BUFFER_SIZE = 4096;
// Where the stream buffer lies: a cache line into a page. The kernel copies
// each block into it; into a buffer that starts on a page boundary that copy
// was measured a fifth slower, so its place is fixed, not left to the linker.
constexpr size_t TABLE_BUFFER_PAGE = 4096;
constexpr size_t TABLE_BUFFER_LEAD = 64;

// What the frame knows of one program.
struct TOOL {
    const char *options;       // getopt's option letters
    int min_args;              // arguments needed after the options
    const char *version;
    const char *released;      // month and year in the credit text
    const char *usage;         // printf format, %s is progname
    const char *help;          // the help text after the usage line
    const char *bad_option;    // message for an unknown option or missing argument
    int bad_option_status;
    int none_opened_status;    // normal end when no table could be opened
};

extern const TOOL TOOL_DBREGEX;
extern const TOOL TOOL_DBFIND;
extern const TOOL TOOL_DBZAP;
extern const TOOL TOOL_DBPACK;
extern const TOOL TOOL_DBTALLY;
extern const TOOL TOOL_DBSTRUCT;

extern const char *progname;

// The program name: argument 0 after its last slash or backslash, lower-cased
// and cut at its first point; argument 0 is changed in place.
char *make_progname(char *argv0);
// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null, in
// the direction in which every use fails: a read from standard input finds
// nothing, a write to standard output or error fails. No file the program
// opens later can then be taken for a standard stream. Where /dev/null cannot
// be had the descriptor stays closed (dbtable never puts a table there).
void tool_open_standard_descriptors();
// Opens the closed standard descriptors, sets progname and switches getopt's
// own messages off.
void tool_begin(const TOOL *tool, char *argv0);
// The next option letter, or -1 after the last option (getopt's optind then
// indexes the first argument left). Handles -h and bad options itself.
int tool_option(int argc, char **argv);
// Ends through usage_exit unless at least the program's minimum of arguments remain.
void tool_need_args(int argc);

void show_usage();
[[noreturn]] void show_help();
[[noreturn]] void usage_exit();
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void die(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Standard output. Failures are remembered and reported by tool_end.
void out_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void out_write(const void *bytes, size_t count);
void out_putc(int c);
// Writes out what standard output holds, so that a question stands before the program waits.
void out_flush();
// Flushes and closes standard output; the status to exit with: the given one,
// or EXIT_WRITE_ERROR after the warning "write error: <reason>". A standard
// output closed from the start is no failure while nothing was written to it.
int tool_end(int status);

// The walk over the table arguments, one table open at a time:
//     walk_begin(&walk, argc, argv, first);
//     while (DB *db = walk_next(&walk))
//         the program's work on db, named walk.name;
//     return tool_end(walk_status(&walk));
struct TABLE_WALK {
    alignas(TABLE_BUFFER_PAGE) char buffer_lead[TABLE_BUFFER_LEAD];
    char buffer[TABLE_BUFFER_SIZE];  // every table's stream buffer in turn
    bool set_buffer;                 // give each table the buffer (all but dbzap)
    int argc;
    char **argv;
    int next;                        // the argument to open next
    const char *name;                // the argument of the table open now
    DB *db;                          // the table open now, or null
    bool any_opened;
    bool any_failed;                 // some table did not open, or could not be used
    bool any_work_failed;            // the program's work failed on some table
};
// Starts a walk over the arguments from first on.
void walk_begin(TABLE_WALK *walk, int argc, char **argv, int first);
// Closes the table open now, then opens the next argument that opens, with
// the warning "cannot open `%s'" for each one that does not, and gives its
// stream the walk's buffer; null after the last argument.
DB *walk_next(TABLE_WALK *walk);
// The table open now cannot be worked on: the warning and the note of one
// that does not open.
void walk_unusable(TABLE_WALK *walk);
// The table open now could not be read to its end, for the reason error
// (an errno): the warning "cannot read `%s': <reason>" and the note of work
// that failed.
void walk_unreadable(TABLE_WALK *walk, int error);
// The normal exit status of the programs that need only one table to open:
// EXIT_WRITE_ERROR (EXIT_READ_ERROR) when the work failed on some table,
// else whether any opened.
int walk_status(const TABLE_WALK *walk);

#endif
