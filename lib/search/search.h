// search: the record search driver of dbregex and dbfind. Both programs run
// the same driver; they differ only in the two matcher slots they hand it.
// driver.cpp holds the driver; the scan library below it (scan.h) and
// sift.h offer what the two matchers share: the byte tables, the
// whole-record literal scan, and the marking of a run's records from its
// occurrences.
#ifndef SEARCH_H
#define SEARCH_H

#include "scan.h"
#include "toolframe.h"

#include <cstddef>

// Option state, set while the options are parsed and read by the driver.
struct SEARCH_OPTIONS {
    int ignore_case;                // -i: the matcher compares through case_fold_table
    int invert_selection;           // -v: select the records whose test result is 0
    int count_only;                 // -c: one count line per opened table
    int names_only;                 // -l: one name line per table with a selection
    unsigned char field_separator;  // -F c: joins the values of a listing line
};

constexpr unsigned char DEFAULT_FIELD_SEPARATOR = ':';

// A search program's prepared matcher. Each program defines it as its own
// (dbregex as RX_MATCHER, dbfind as FS_PATTERN) and links that one matcher;
// the driver only hands it to the program's slots, the matcher's own
// functions.
struct SEARCH_MATCHER;

// Prepares the matcher once per run from the pattern (used in place, length
// bytes up to its NUL), to compare through case_fold_table under -i. A
// preparation that fails ends the program itself.
typedef void (*SEARCH_PREPARE)(SEARCH_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case);
// 1 when some field of the record just read matches the prepared matcher, else 0.
typedef int (*SEARCH_TEST)(const DB *db, const unsigned char *record, SEARCH_MATCHER *matcher);

// A record of a run that the matcher could not clear: where it stands in
// the run, and whether it matches for certain (false: the test decides it).
struct SEARCH_MARK {
    int32_t index;
    bool matches;
};
// Of count whole records lying one after another from records on, marks
// each that may hold a match, in order, in marks (room for count), and
// returns how many it marked; the others hold no match for certain and get
// no test. Optional: a matcher may leave it null, and every record is tested.
typedef int32_t (*SEARCH_SIFT)(const DB *db, const unsigned char *records, int32_t count, SEARCH_MATCHER *matcher,
                               SEARCH_MARK *marks);
// Readies the matcher for an opened table, before its first record is read.
// Optional.
typedef void (*SEARCH_TABLE)(const DB *db, SEARCH_MATCHER *matcher);

// What a search program hands the driver.
struct SEARCH_SLOTS {
    SEARCH_PREPARE prepare;
    SEARCH_TEST test;
    SEARCH_MATCHER *matcher;        // the program's prepared pattern, owned by its main
    SEARCH_SIFT sift = nullptr;
    SEARCH_TABLE table = nullptr;
};

// The program-wide option state.
extern SEARCH_OPTIONS search_options;

// Clears the option state and parses the options into it; optind then
// indexes the pattern.
void search_parse_options(int argc, char **argv);

// Runs the whole program after tool_begin: options, pattern, the walk over
// the tables and the checked end of standard output. Returns the exit status.
int search_run(int argc, char **argv, const SEARCH_SLOTS *slots);

// Writes the record's field values without trailing blanks, joined by the
// option state's field separator, and a newline.
void print_record(DB *db, const unsigned char *record);

#endif
