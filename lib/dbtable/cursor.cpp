#include "dbtable_private.h"
#include "dbio.h"

#include <cstring>

int32_t db_cursor_for(const DB *db, int64_t position)
{
    if (position < 1)
        return DB_EMPTY;
    if (position > db->record_count)
        return DB_EOF;
    return static_cast<int32_t>(position);
}

static bool at_record(const DB *db)
{
    return db->cursor >= 1;
}

// Reads one record at the stream's position; whether it was read whole. With
// the GNU C library a record that lies whole in the stream's buffer is taken
// from there, as getc takes a byte, without a call per record.
static bool read_record(DB *db, unsigned char *record)
{
#if defined(__GLIBC__)
    FILE *f = db->stream;
    if (static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr) >= db->record_len) {
        memcpy(record, f->_IO_read_ptr, db->record_len);
        f->_IO_read_ptr += db->record_len;
        return true;
    }
#endif
    return io_fread(record, db->record_len, db->stream) == db->record_len;
}

int32_t db_read_next(DB *db, unsigned char *record)
{
    if (!at_record(db))
        return 0;
    db->stream_used = true;
    db->read_last = true;
    if (!read_record(db, record))
        return 0;
    return db_skip(db, 1);
}

unsigned char *db_peek(DB *db, unsigned char *record)
{
    if (!at_record(db))
        return nullptr;
    db->stream_used = true;
    off_t here = io_ftell(db->stream);
    if (here < 0)
        return nullptr;
    bool whole = read_record(db, record);
    bool back = io_fseek(db->stream, here, SEEK_SET) == 0;
    db->read_last = !back;
    return whole && back ? record : nullptr;
}

unsigned char *db_write(DB *db, unsigned char *record)
{
    if (!at_record(db) || db->read_last)
        return nullptr;
    db->stream_used = true;
    off_t here = io_ftell(db->stream);
    if (here < 0)
        return nullptr;
    bool whole = io_fwrite(record, db->record_len, db->stream) == db->record_len;
    bool back = io_fseek(db->stream, here, SEEK_SET) == 0;
    if (!whole || !back)
        return nullptr;
    db->modified = 1;
    return record;
}

int32_t db_goto(DB *db, int32_t record_number)
{
    db->cursor = db_cursor_for(db, record_number);
    return db->cursor;
}

int32_t db_skip(DB *db, int32_t count)
{
    int64_t position = db->cursor;
    if (db->cursor == DB_EMPTY)
        position = 0;
    else if (db->cursor == DB_EOF)
        position = int64_t(db->record_count) + 1;
    db->cursor = db_cursor_for(db, position + count);
    return db->cursor;
}

int db_at_eof(const DB *db)
{
    return db->cursor == DB_EOF || (db->cursor == DB_EMPTY && db->record_count == 0);
}

int db_is_empty(const DB *db) { return db->cursor == DB_EMPTY; }
int db_is_deleted(const unsigned char *record) { return record[0] == DB_DELETED_FLAG; }
int db_not_deleted(const unsigned char *record) { return record[0] != DB_DELETED_FLAG; }
void db_mark_deleted(unsigned char *record) { record[0] = DB_DELETED_FLAG; }
void db_mark_undeleted(unsigned char *record) { record[0] = DB_BLANK; }

unsigned char *db_blank(DB *db, unsigned char *record)
{
    memset(record, DB_BLANK, db->record_len);
    return record;
}

int16_t db_pred_is_deleted(DB *, const unsigned char *record) { return static_cast<int16_t>(db_is_deleted(record)); }
int16_t db_pred_not_deleted(DB *, const unsigned char *record) { return static_cast<int16_t>(db_not_deleted(record)); }
