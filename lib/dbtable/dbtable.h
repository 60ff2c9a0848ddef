// dbtable: open, walk, read, write, count and rewrite dBase III table files.
// The library never prints; every operation reports through its result.
#ifndef DBTABLE_H
#define DBTABLE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Layout of a table file.
constexpr int DB_HEADER_SIZE = 32;        // file header at offset 0
constexpr int DB_DESCRIPTOR_SIZE = 32;    // one per field, from offset 32
constexpr int DB_MIN_HEADER_LEN = DB_HEADER_SIZE + 1;   // header, no field, terminator
constexpr unsigned char DB_TERMINATOR = 0x0D;   // after the last descriptor
constexpr unsigned char DB_END_OF_FILE = 0x1A;
constexpr unsigned char DB_DELETED_FLAG = '*';
constexpr unsigned char DB_BLANK = ' ';
// The longest field: all of the longest record but its flag byte.
constexpr int DB_MAX_FIELD_LEN = UINT16_MAX - 1;
constexpr int DB_NAME_SIZE = 32;          // a level 7 name of 31 characters and its NUL

// Cursor values besides record numbers 1..record_count.
constexpr int32_t DB_EOF = -1;    // past the last record
constexpr int32_t DB_EMPTY = -2;  // before the first record
constexpr int32_t DB_LAST = -3;   // db_seek_record argument: the last record

struct DB_FIELD {
    char name[DB_NAME_SIZE];  // NUL-terminated: at most 10 characters, 31 at level 7
    char type;
    uint16_t length;          // over 255 only for a long character field
    uint8_t decimals;
    int32_t offset;           // record bytes before the field, flag not counted
};

struct DB {
    FILE *stream;
    std::string file_name;    // the whole name given to db_open
    uint8_t modified;
    uint16_t field_count;
    int32_t record_count;
    int32_t cursor;
    uint16_t header_len;
    uint16_t record_len;
    std::vector<DB_FIELD> fields;
    bool read_last;           // the stream's last operation was db_read_next
    bool stream_used;         // the stream has done I/O (a buffer can no longer be set)
    bool header_stamped;      // the header on disk holds the count and today's date (after a rewrite)
    int read_error;           // why the last read of records stopped: errno, or 0 at the end
};

// A record predicate: non-zero selects the record. It moves neither cursor nor stream.
typedef int16_t (*DB_PREDICATE)(DB *db, const unsigned char *record);

// Handle (open, close, accessors).
DB *db_open(const char *file_name);
// Writes the header back (count and today's date) when the table was
// modified since it was opened or rewritten.
int db_close(DB *db);
// Makes buf the stream's full buffer; 0 when installed, non-zero when not.
int db_set_buffer(DB *db, char *buf, uint16_t size);
unsigned char *db_alloc_record(DB *db);
void db_free_record(unsigned char *record);
uint16_t db_field_count(const DB *db);
int32_t db_record_count(const DB *db);
int32_t db_recno(const DB *db);
uint16_t db_record_len(const DB *db);
uint16_t db_header_len(const DB *db);
const DB_FIELD *db_field_desc(const DB *db, int16_t field);
char db_field_type(const DB *db, int16_t field);
uint16_t db_field_len(const DB *db, int16_t field);
uint8_t db_field_dec(const DB *db, int16_t field);

// Cursor and record access.
// Reads the record at the cursor; the new cursor (never 0), or 0 when nothing was read.
int32_t db_read_next(DB *db, unsigned char *record);
// Hands out in place the whole records the stream's buffer holds from the
// stream's position on (at most those up to record_count), or else reads the
// next record into record as db_read_next does: the first in *run, valid
// until the stream is next used, and their number as the result (0 where
// db_read_next reads nothing), the stream past them and the cursor as
// db_read_next leaves it after the first, for the caller to step with
// db_skip(db, 1) as it moves to each next one.
int32_t db_read_run(DB *db, unsigned char *record, const unsigned char **run);
// Why the last read of records read nothing (db_read_next, db_read_run,
// db_walk_next, and so db_count_if and db_count_undeleted, which end their
// walk there): the errno of a read that failed, or 0 where the table ended
// (the cursor past the last record, or the file holding no further whole
// record). A walk that stops on an error leaves the cursor on the record it
// could not read.
int db_read_error(const DB *db);
// Reads the record at the stream's position without moving the cursor or the stream.
unsigned char *db_peek(DB *db, unsigned char *record);
// Writes the record at the stream's position; null directly after db_read_next.
unsigned char *db_write(DB *db, unsigned char *record);
int32_t db_goto(DB *db, int32_t record_number);
int32_t db_skip(DB *db, int32_t count);
int db_at_eof(const DB *db);
int db_is_empty(const DB *db);
int db_is_deleted(const unsigned char *record);
int db_not_deleted(const unsigned char *record);
void db_mark_deleted(unsigned char *record);
void db_mark_undeleted(unsigned char *record);
unsigned char *db_blank(DB *db, unsigned char *record);
unsigned char *db_field_ptr(DB *db, unsigned char *record, int16_t field);
const unsigned char *db_field_ptr(const DB *db, const unsigned char *record, int16_t field);
// The field's text without trailing blanks, NUL-terminated, in dest (room
// for its length and the NUL; DB_MAX_FIELD_LEN + 1 bytes suffice for any).
char *db_field_str(const DB *db, char *dest, const unsigned char *record, int16_t field);
// The length of the value db_field_str gives for a field's bytes (width
// bytes from db_field_ptr): up to the first NUL, else without the trailing
// blanks.
size_t db_value_len(const unsigned char *bytes, size_t width);
// The length of a field's bytes without their trailing blanks, for bytes
// known to hold no NUL (where db_value_len gives the same).
size_t db_trimmed_len(const unsigned char *bytes, size_t width);
int32_t db_field_long(const DB *db, const unsigned char *record, int16_t field);
double db_field_double(const DB *db, const unsigned char *record, int16_t field);
int16_t db_pred_is_deleted(DB *db, const unsigned char *record);
int16_t db_pred_not_deleted(DB *db, const unsigned char *record);

// The walk over a table's records in file order from the cursor on, a run
// at a time: whole records lying one after another in memory, looked at in
// place, valid until the next db_walk_next. The walk keeps the cursor: while
// a run is looked at it stands where db_read_next leaves it after the run's
// first record, or after the record db_walk_step last moved it to, and the
// next run starts with the cursor past the whole run.
struct DB_WALK {
    DB *db;
    unsigned char *record;      // holds a record read on its own
    unsigned char *block;       // null: runs from the stream's buffer; else
    size_t block_records;       // blocks of this many records read past the stream
    bool ended;                 // a block came short: the file ends there
    const unsigned char *run;   // the run's records
    int32_t count;              // how many
    int32_t stepped;            // the cursor stands as after this record of the run
};
// A walk through the stream: runs in place in its buffer, and a record that
// crosses the buffer's end read into record (record_len bytes).
void db_walk_begin(DB_WALK *walk, DB *db, unsigned char *record);
// The next run: the number of its records, or 0 when there is none left or
// it cannot be read (db_read_error tells which).
int32_t db_walk_next(DB_WALK *walk);
// Puts the cursor where db_read_next leaves it after record index of the
// run (from the one it was last moved to on).
void db_walk_step(DB_WALK *walk, int32_t index);

// Positioning and counting.
// Sets the cursor as db_goto does and moves the stream to that record.
int32_t db_seek_record(DB *db, int32_t record_number);
// Records from record 1 that pred selects (the header's count for a null
// pred); -1 without memory. A read error ends the count where it stands
// (db_read_error tells).
int32_t db_count_if(DB *db, DB_PREDICATE pred);
// db_count_if with db_pred_not_deleted, the flags told in place.
int32_t db_count_undeleted(DB *db);

// Table rewriting. A rewrite builds the new table under a temporary name and
// puts it in the table's place in one step, or leaves the table, the handle and
// the directory as they were, with db_rewrite_reason and errno telling why.
// Afterwards the handle stands on the new file as after db_open, modified
// set; the new file carries the count and today's date from the start, so
// db_close writes nothing more into it unless the handle writes a record.
// A rewrite refuses a file that is not plausibly a dBase table, one locked
// or open for writing in another process, one with other hard links, one
// whose owner, group, mode, extended attributes or inode flags it cannot
// keep, and replaces nothing when the table changed, was opened for writing
// or its name moved meanwhile.
// Writes to a new file (created, never overwritten) the table's first
// header-length bytes with the record count 0; 1 when written, else 0.
int16_t db_copy_header(DB *db, const char *file_name);
// Removes every record: 1 when the table was emptied, 0 when it failed.
int16_t db_zap(DB *db);
// Keeps the records pred selects, in order; the count kept, or -1 when it
// failed. A null pred rewrites nothing: the table goes to record 1 and the
// header's count is returned.
int32_t db_pack_if(DB *db, DB_PREDICATE pred);
// db_pack_if with db_pred_not_deleted: drops the records marked deleted.
int32_t db_pack(DB *db);
// Why the last db_zap, db_pack_if or db_copy_header failed, as a program
// puts it after the table's name; "" after one that succeeded.
const char *db_rewrite_reason();
// The next free temporary name TMP<n>.$$$ of the current directory, in
// storage of its own until the next call; null when every number is taken.
// The number counts up from 1 over the whole run, wrapping after 65535.
const char *db_temp_name();

#endif
