// The regular-expression matcher of dbregex: the pattern compiled once in
// the dialect of dbregex, then searched for in each field value. The
// functions below are the driver's slots, grouped by the file that holds them.
#ifndef MATCHER_H
#define MATCHER_H

#include "dbtable.h"
#include "decide.h"
#include "dialect.h"
#include "prefilter.h"
#include "search.h"

#include <cstddef>
#include <regex.h>

constexpr size_t RX_FASTMAP_SIZE = RX_BYTE_VALUES;

// dbregex's matcher, which the driver hands to the functions below.
typedef SEARCH_MATCHER RX_MATCHER;

// The compiled pattern of a run, owned by main.
struct SEARCH_MATCHER {
    re_pattern_buffer compiled;
    char fastmap[RX_FASTMAP_SIZE];
    RX_PROGRAM program;               // the pattern as rewritten for the library
    RX_PREFILTER prefilter;           // the fields the library need not see
    RX_DECIDER decider;               // the records decided without the library
};

// matcher.cpp: compiles the pattern (case folded under -i) and reads its
// analysis for the prefilter and the deciders; a pattern that does not
// compile ends the program with EXIT_BAD_PATTERN and the compiler's text.
void rx_prepare_matcher(RX_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case);
// 1 when the value (trailing blanks removed) of some field of the record
// holds a match, else 0. The library searches only the fields the prefilter
// leaves.
int rx_record_matches(const DB *db, const unsigned char *record, RX_MATCHER *matcher);
// Frees what compiling took from the heap.
void rx_release_matcher(RX_MATCHER *matcher);

// decide.cpp: readies the deciders for an opened table (its field map).
void rx_matcher_table(const DB *db, RX_MATCHER *matcher);
// Of count records lying one after another, marks those that may hold a
// match, in order: as matching for certain where a decider's rule decides
// them, else for rx_record_matches. The first run of a table long enough to
// tell chooses the literal scan's pair.
int32_t rx_records_sift(const DB *db, const unsigned char *records, int32_t count, RX_MATCHER *matcher,
                        SEARCH_MARK *marks);

#endif
