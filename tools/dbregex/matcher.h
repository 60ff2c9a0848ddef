// The regular-expression matcher of dbregex: the pattern compiled once in
// the dialect of dbregex, then searched for in each field value. The DFA
// decides wherever it can be built; the library decides patterns with
// back-references and those where it departs from the dialect.
#ifndef MATCHER_H
#define MATCHER_H

#include "dbtable.h"
#include "decide.h"
#include "dfa.h"
#include "dialect.h"
#include "prefilter.h"

#include <cstddef>
#include <regex.h>

constexpr size_t RX_FASTMAP_SIZE = RX_BYTE_VALUES;

// The compiled pattern of a run, owned by main.
struct RX_MATCHER {
    re_pattern_buffer compiled;
    char fastmap[RX_FASTMAP_SIZE];
    RX_PROGRAM program;               // the pattern as rewritten for the library
    RX_PREFILTER prefilter;           // the fields the library need not see
    RX_DECIDER decider;               // the records decided without the library
    bool by_dfa;                      // the DFA decides each value, not the library
    RX_DFA dfa;
    RX_PREFILTER dfa_prefilter;       // the prefilter where the DFA decides
    // Per table, where the DFA decides: whether the decider's clearing of
    // records without a literal is still tried, and what it kept so far.
    bool clearing;
    int64_t cleared_seen;
    int64_t cleared_kept;
};

// Compiles the pattern (case folded under -i): nullptr, or the text of the
// fault. Where the DFA decides, the library's compile is not needed, and
// its cost refuses no pattern of RX_NEVER_TOO_BIG bytes or fewer.
constexpr size_t RX_NEVER_TOO_BIG = 20;
const char *rx_compile_matcher(RX_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case);
// Compiles the pattern (case folded under -i); a pattern that does not
// compile ends the program with EXIT_BAD_PATTERN and the compiler's text.
void rx_prepare_matcher(RX_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case);
// 1 when the value (trailing blanks removed) of some field of the record
// holds a match, else 0. The DFA or the library searches only the fields
// the prefilter leaves; where the library gives up on one, the program ends
// with EXIT_BAD_PATTERN and the text of memory exhausted.
int rx_record_matches(const DB *db, const unsigned char *record, RX_MATCHER *matcher);
// Readies the matcher for an opened table.
void rx_matcher_table(const DB *db, RX_MATCHER *matcher);
// Of count records lying one after another, marks those that may hold a
// match, in order: as matching for certain, or for rx_record_matches.
int32_t rx_records_sift(const DB *db, const unsigned char *records, int32_t count, RX_MATCHER *matcher,
                        SEARCH_MARK *marks);
// Frees what compiling took from the heap.
void rx_release_matcher(RX_MATCHER *matcher);

#endif
