// The byte tables of the search programs, each indexed by an unsigned byte
// value; both matchers compare bytes through one of them.
#ifndef BYTE_TABLES_H
#define BYTE_TABLES_H

#include <array>

// The number of byte values, and so of entries in every byte table.
constexpr int BYTE_VALUES = 256;

typedef std::array<unsigned char, BYTE_VALUES> BYTE_TABLE;

// a to z map onto A to Z, every other byte onto itself: the one case fold.
extern const BYTE_TABLE case_fold_table;
// Every byte maps onto itself.
extern const BYTE_TABLE identity_table;

// The table bytes are compared through: case_fold_table under -i, else identity_table.
const unsigned char *translate_for(bool ignore_case);

#endif
