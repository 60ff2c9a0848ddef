// The fixed-string matcher of dbfind: a Boyer-Moore search through a
// translate table over the raw bytes of each field, in place.
#ifndef FSEARCH_H
#define FSEARCH_H

#include "dbtable.h"
#include "literal_scan.h"

#include <array>
#include <cstddef>

constexpr int FS_BYTE_VALUES = 256;

// The prepared pattern, filled once and then used unchanged.
struct FS_PATTERN {
    const unsigned char *pattern;     // the pattern bytes, not owned
    size_t length;                    // may be 0
    const unsigned char *translate;   // 256 bytes, not owned
    // For each translated byte: length - 1 - its rightmost pattern position,
    // or length when no pattern byte translates to it.
    size_t shift[FS_BYTE_VALUES];
    // The whole-record check, where the translate table allows one.
    bool by_record;
    LITERAL_SCAN record_scan;
};

// Byte b maps onto b.
extern const std::array<unsigned char, FS_BYTE_VALUES> identity_table;

// Fills the pattern record; a null translate selects identity_table. Returns 1.
int fs_prepare(FS_PATTERN *fs, const char *pattern, size_t length, const unsigned char *translate);
// The leftmost occurrence of the pattern in the text, or null; bytes are
// equal when their translated values are.
const unsigned char *fs_search(const FS_PATTERN *fs, const unsigned char *text, size_t length);
// 1 when the full-width bytes of some field of the record contain the pattern, else 0.
int fs_record_matches(const DB *db, const unsigned char *record, const FS_PATTERN *fs);

#endif
