// Private to dbtable: what each file of the library offers the others.
#ifndef DBTABLE_PRIVATE_H
#define DBTABLE_PRIVATE_H

#include "dbtable.h"

#include <sys/types.h>

// Header fields: byte offsets within the 32-byte file header.
constexpr int DB_HDR_YEAR = 1;
constexpr int DB_HDR_MONTH = 2;
constexpr int DB_HDR_DAY = 3;
constexpr int DB_HDR_RECORD_COUNT = 4;
constexpr int DB_HDR_HEADER_LEN = 8;
constexpr int DB_HDR_RECORD_LEN = 10;
// Descriptor fields: byte offsets within a 32-byte field descriptor.
constexpr int DB_DESC_TYPE = 11;
constexpr int DB_DESC_LENGTH = 16;
constexpr int DB_DESC_DECIMALS = 17;

// handle.cpp
uint16_t db_get16(const unsigned char *p);
int32_t db_get32(const unsigned char *p);
void db_put32(unsigned char *p, int32_t value);
// Fills the handle's header values and field table from the header and
// descriptor bytes; false for a header this library cannot use safely.
bool db_parse_header(DB *db, const unsigned char *header, const unsigned char *descriptors);

// cursor.cpp
// The cursor for a position counted from 1, clamped to DB_EMPTY or DB_EOF.
int32_t db_cursor_for(const DB *db, int64_t position);

// count.cpp
// Offset of record r (from 1) in the file, in 64 bits.
off_t db_record_offset(const DB *db, int32_t record_number);

#endif
