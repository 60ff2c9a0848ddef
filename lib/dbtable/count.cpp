#include "dbtable_private.h"
#include "dbio.h"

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

int32_t db_count_if(DB *db, DB_PREDICATE pred)
{
    if (!pred)
        return db->record_count;
    unsigned char *record = db_alloc_record(db);
    if (!record)
        return -1;
    db_seek_record(db, 1);
    int32_t count = 0;
    while (db_read_next(db, record))
        if (pred(db, record))
            count++;
    db_free_record(record);
    return count;
}
