// The fixed-string matcher of dbfind: the literal scan over a record's (or
// a run's) bytes, and where it finds the pattern, a right-to-left search with
// a bad-character shift through a translate table over the raw bytes of each
// field, in place.
#ifndef FSEARCH_H
#define FSEARCH_H

#include "dbtable.h"
#include "scan.h"
#include "search.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// dbfind's matcher, which the driver hands to the functions below.
typedef SEARCH_MATCHER FS_PATTERN;

// The prepared pattern, filled once and then used unchanged.
struct SEARCH_MATCHER {
    const unsigned char *pattern;     // the pattern bytes, not owned
    size_t length;                    // may be 0
    const unsigned char *translate;   // case_fold_table under -i, else identity_table
    // For each translated byte: length - 1 - its rightmost pattern position,
    // or length when no pattern byte translates to it.
    size_t shift[BYTE_VALUES];
    // The whole-record check, for a pattern that is not empty.
    bool by_record;
    LITERAL_SCAN record_scan;
    // Per table: for each byte of a record, the record offset where the
    // field holding it ends, or 0 for the flag and bytes after the last field.
    std::vector<uint16_t> field_end;
};

// Fills the pattern record, to compare through case_fold_table under ignore_case.
void fs_prepare(FS_PATTERN *fs, const char *pattern, size_t length, bool ignore_case);
// The leftmost occurrence of the pattern in the text, or null; bytes are
// equal when their translated values are.
const unsigned char *fs_search(const FS_PATTERN *fs, const unsigned char *text, size_t length);
// 1 when the full-width bytes of some field of the record contain the pattern, else 0.
int fs_record_matches(const DB *db, const unsigned char *record, FS_PATTERN *fs);
// Of count records lying one after another, how many from the first on hold
// the pattern nowhere in their bytes, and so in no field.
int32_t fs_records_clear(const DB *db, const unsigned char *records, int32_t count, const FS_PATTERN *fs);
// Fills the pattern's field map for the table's records, and readies the
// scan for them; fs_records_sift needs both.
void fs_begin_table(const DB *db, FS_PATTERN *fs);
// Of count records lying one after another, marks those that hold the
// pattern in a field, in order, as matching for certain; where the pattern
// gets no whole-record check, marks every record for fs_record_matches. Each
// run is offered to the scan as its sample.
int32_t fs_records_sift(const DB *db, const unsigned char *records, int32_t count, FS_PATTERN *fs,
                        SEARCH_MARK *marks);

#endif
