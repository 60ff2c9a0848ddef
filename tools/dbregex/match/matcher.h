// The regular-expression matcher of dbregex: the pattern compiled once in
// the dialect of dbregex, then searched for in each field value. The DFA
// decides wherever it can be built; the library decides patterns with
// back-references and those where it departs from the dialect. The
// functions below are the driver's slots, grouped by the file that holds them.
#ifndef MATCHER_H
#define MATCHER_H

#include "dbtable.h"
#include "decide.h"
#include "dfa.h"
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
    bool by_dfa;                      // the DFA decides each value, not the library
    RX_DFA dfa;
    RX_PREFILTER dfa_prefilter;       // the prefilter where the DFA decides
    // Per table, where the DFA decides: whether the decider's clearing of
    // records without what every match holds is still tried, and what it kept so far.
    bool clearing;
    int64_t cleared_seen;
    int64_t cleared_kept;
    bool few_kept;                    // the clearing goes on and leaves few records
};

// matcher.cpp: compiles the pattern (case folded under -i), builds its
// DFA and reads its analysis for the prefilter and the deciders: nullptr,
// or the text of the fault. Where the DFA decides, the library is not
// compiled, and no cost of its compile refuses the pattern; elsewhere its
// compile is bounded by measurement and refuses no pattern of
// RX_NEVER_TOO_BIG bytes or fewer.
const char *rx_compile_matcher(RX_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case);
// The same; a pattern that does not
// compile ends the program with EXIT_BAD_PATTERN and the compiler's text.
void rx_prepare_matcher(RX_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case);
// 1 when the value (trailing blanks removed) of some field of the record
// holds a match, else 0. The DFA or the library searches only the fields
// the prefilter leaves; where the library gives up on one, the program ends
// with EXIT_BAD_PATTERN and the text of memory exhausted.
int rx_record_matches(const DB *db, const unsigned char *record, RX_MATCHER *matcher);
// Frees what compiling took from the heap.
void rx_release_matcher(RX_MATCHER *matcher);

// decide.cpp: readies the deciders (their field map) and the DFA for an opened table.
void rx_matcher_table(const DB *db, RX_MATCHER *matcher);
// Of count records lying one after another, marks those that may hold a
// match, in order: as matching for certain where a decider's rule decides
// them, else for rx_record_matches. The first run of a table long enough to
// tell chooses the literal scan's pair. Where the DFA decides, the clearing
// of records without what every match holds goes on only where it clears
// enough.
int32_t rx_records_sift(const DB *db, const unsigned char *records, int32_t count, RX_MATCHER *matcher,
                        SEARCH_MARK *marks);

#endif
