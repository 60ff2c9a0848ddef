// Private to dbtable: what each file of the library offers the others. Every
// file operation goes through the seam of dbio.h, whose real operations are
// in realio.cpp (dbio.cpp binds the one to the other).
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
// Fills the handle's header values and field table from the header and the
// descriptor slots that the header length counts (the field table has room
// for them all): the fields are those before the terminator, or every slot
// where none starts with it. False for a header this library cannot use safely.
bool db_parse_header(DB *db, const unsigned char *header, const unsigned char *descriptors);

// descriptor.cpp
// A file the library opened, kept off the standard descriptors 0 to 2 (which a
// program started without them would otherwise hand out for its next file):
// fd itself when above them, else a duplicate above them, fd being closed;
// -1 when fd is -1 or no duplicate can be made.
int db_off_standard(int fd);

// cursor.cpp
// The cursor for a position counted from 1, clamped to DB_EMPTY or DB_EOF.
int32_t db_cursor_for(const DB *db, int64_t position);

// count.cpp
// Offset of record r (from 1) in the file, in 64 bits.
off_t db_record_offset(const DB *db, int32_t record_number);

// tmpname.cpp: temporary files. While one exists, an interrupt or termination
// signal removes it before the signal takes its course.
// Creates path exclusively for reading and writing; the descriptor, or -1.
int db_temp_open(const char *path, mode_t mode);
// Creates the next free TMP<n>.$$$ in dir (the current directory when dir is
// empty), its name in path (PATH_MAX bytes); the descriptor, or -1.
int db_temp_create(const char *dir, mode_t mode, char *path);
// Renames a temporary file, which is then no longer removed on a signal.
int db_temp_rename(const char *path, const char *new_path);
// Removes a temporary file made by db_temp_open or db_temp_create.
void db_temp_remove(const char *path);
// Keeps a temporary file: it is no longer removed on a signal.
void db_temp_keep(const char *path);
// Makes number the next one a temporary name tries (for tests).
void db_temp_name_restart(uint16_t number);

#endif
