#include "dbtable_private.h"
#include "dbio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

int32_t db_cursor_for(const DB *db, int64_t position)
{
    if (position < 1)
        return DB_EMPTY;
    if (position > db->record_count)
        return DB_EOF;
    return static_cast<int32_t>(position);
}

off_t db_record_offset(const DB *db, int32_t record_number)
{
    return off_t(db->header_len) + off_t(record_number - 1) * db->record_len;
}

int32_t db_seek_record(DB *db, int32_t record_number)
{
    if (record_number == DB_LAST)
        record_number = db->record_count;
    db_goto(db, record_number);
    if (db->cursor >= 1) {
        db->stream_used = true;
        db->read_last = false;
        io_fseek(db->stream, db_record_offset(db, db->cursor), SEEK_SET);
    }
    return db->cursor;
}

static bool at_record(const DB *db)
{
    return db->cursor >= 1;
}

// Fails the read of a record that came short, noting why: the errno of a
// read that failed, the stream's error indicator then cleared so that it
// tells of this read alone, or 0 where the file ended.
static bool read_stopped(DB *db)
{
    if (!ferror(db->stream)) {
        db->read_error = 0;
        return false;
    }
    db->read_error = errno ? errno : EIO;
    clearerr(db->stream);
    return false;
}

// Fails the read of a record where the stream could not be moved.
static bool seek_failed(DB *db)
{
    db->read_error = errno ? errno : EIO;
    return false;
}

#if defined(__GLIBC__)
// Copies the rest of a record, from got bytes on (fewer than its length),
// out of the stream's buffer, refilling the buffer through io_getc whenever
// it runs dry. With a rest shorter than the buffer this makes the block
// reads fread would make, without its cost: each refill is one read of a
// whole block.
static bool read_rest(FILE *f, unsigned char *record, size_t got, size_t length)
{
    do {
        int c = io_getc(f);
        if (c == EOF)
            return false;
        record[got++] = static_cast<unsigned char>(c);
        const size_t take = std::min(length - got, static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr));
        memcpy(record + got, f->_IO_read_ptr, take);
        f->_IO_read_ptr += take;
        got += take;
    } while (got < length);
    return true;
}

// Reads a record that runs past the end of what the stream's buffer holds.
// The block reads keep to the grid of the buffer's size, so that each block
// is one page of the file: the first block after the table was opened starts
// at the first record, and at the end of any block that did not end on the
// grid the stream is moved to where it stands, which makes the GNU C
// library read the whole block that holds that place. From then on each
// block ends on the grid, and the record's head is taken from the buffer and
// its rest from the next block. The bytes the record gets are those of
// plain reads either way.
[[gnu::noinline]] static bool read_across(DB *db, unsigned char *record)
{
    FILE *f = db->stream;
    const size_t block = static_cast<size_t>(f->_IO_buf_end - f->_IO_buf_base);
    const size_t head = static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr);
    const bool filled = f->_IO_read_end > f->_IO_read_base;
    const bool writing = f->_IO_write_ptr > f->_IO_write_base;
    const bool power_of_two = block > 0 && (block & (block - 1)) == 0;
    const bool on_grid = power_of_two && f->_offset >= 0 && (static_cast<uint64_t>(f->_offset) & (block - 1)) == 0;
    if (filled && !writing && (on_grid || !power_of_two) && db->record_len - head < block) {
        memcpy(record, f->_IO_read_ptr, head);
        f->_IO_read_ptr = f->_IO_read_end;
        return read_rest(f, record, head, db->record_len) || read_stopped(db);
    }
    if (!filled || writing || on_grid || !power_of_two)
        return io_fread(record, db->record_len, f) == db->record_len || read_stopped(db);
    if (head > 0 && io_fread(record, head, f) != head)
        return read_stopped(db);
    off_t here = io_ftell(f);
    if (here < 0 || io_fseek(f, here, SEEK_SET) != 0)
        return seek_failed(db);
    const size_t rest = db->record_len - head;
    return io_fread(record + head, rest, f) == rest || read_stopped(db);
}
#endif

// Reads one record at the stream's position; whether it was read whole
// (where not, read_error says why). With the GNU C library a record that
// lies whole in the stream's buffer is taken from there, as getc takes a
// byte, without a call per record.
static bool read_record(DB *db, unsigned char *record)
{
#if defined(__GLIBC__)
    FILE *f = db->stream;
    if (static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr) >= db->record_len) {
        memcpy(record, f->_IO_read_ptr, db->record_len);
        f->_IO_read_ptr += db->record_len;
        return true;
    }
    return read_across(db, record);
#else
    return io_fread(record, db->record_len, db->stream) == db->record_len || read_stopped(db);
#endif
}

int32_t db_read_next(DB *db, unsigned char *record)
{
    if (!at_record(db)) {
        db->read_error = 0;
        return 0;
    }
    db->stream_used = true;
    db->read_last = true;
    if (!read_record(db, record))
        return 0;
    return db_skip(db, 1);
}

int32_t db_read_run(DB *db, unsigned char *record, const unsigned char **run)
{
    if (!at_record(db)) {
        db->read_error = 0;
        return 0;
    }
#if defined(__GLIBC__)
    FILE *f = db->stream;
    const int64_t held = (f->_IO_read_end - f->_IO_read_ptr) / db->record_len;
    const int64_t left = int64_t(db->record_count) - db->cursor + 1;
    const int32_t count = static_cast<int32_t>(std::min(held, left));
    if (count > 0) {
        db->stream_used = true;
        db->read_last = true;
        *run = reinterpret_cast<const unsigned char *>(f->_IO_read_ptr);
        f->_IO_read_ptr += size_t(count) * db->record_len;
        db_skip(db, 1);
        return count;
    }
#endif
    if (!db_read_next(db, record))
        return 0;
    *run = record;
    return 1;
}

int db_read_error(const DB *db)
{
    return db->read_error;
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
    db->header_stamped = false;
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
