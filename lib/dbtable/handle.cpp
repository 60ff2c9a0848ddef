/*
 * Opens and closes a table's handle, converts the header's little-endian numbers and answers
 * questions about the table's shape. db_open fills the handle from the descriptor first and only
 * then puts a stream on it, which later record access and db_close use. Writes elsewhere leave
 * marks in the handle, and db_close goes by them to decide whether the header needs stamping.
 */
#include "dbtable_private.h"
#include "dbio.h"

#include <fcntl.h>
#include <new>

uint16_t db_get16(const unsigned char *p)
{
    // Low byte first: 0x41 0x01 gives 0x41 + 0x100 = 321.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

int32_t db_get32(const unsigned char *p)
{
    // Widened to unsigned before shifting, since a top byte of 0x80 or more would not fit a signed
    // int; FF FF FF FF comes out as -1.
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return static_cast<int32_t>(v);
}

void db_put32(unsigned char *p, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

DB *db_open(const char *file_name)
{
    DB *db = new (std::nothrow) DB{};
    if (!db)
        return nullptr;
    int fd = -1;
    try {
        db->file_name = file_name;
    } catch (const std::bad_alloc &) {
        goto fail;
    }
    fd = db_open_table_file(file_name);
    if (fd < 0 || !db_load_header(fd, db))
        goto fail;
    // Header reading may stop elsewhere, so the descriptor is put on the first record before the
    // stream takes it over.
    if (io_lseek(fd, db->header_len, SEEK_SET) < 0)
        goto fail;
    db->stream = io_fdopen(fd, "r+b");
    if (!db->stream)
        goto fail;
    db->modified = 0;
    // A negative count (a damaged header) holds no record, as db_goto sees it.
    db->cursor = db->record_count > 0 ? 1 : DB_EMPTY;
    return db;
// Every jump here happens while no stream owns fd, so it is closed directly.
fail:
    if (fd >= 0)
        io_close_fd(fd);
    delete db;
    return nullptr;
}

// Stamps the record count and today's date into the header as it now lies on disk.
static void stamp_header(DB *db)
{
    unsigned char header[DB_HEADER_SIZE];
    if (io_fseek(db->stream, 0, SEEK_SET) != 0 || io_fread(header, sizeof header, db->stream) != sizeof header)
        return;
    int year, month, day;
    io_today(&year, &month, &day);
    header[DB_HDR_YEAR] = static_cast<unsigned char>(year);
    header[DB_HDR_MONTH] = static_cast<unsigned char>(month);
    header[DB_HDR_DAY] = static_cast<unsigned char>(day);
    db_put32(header + DB_HDR_RECORD_COUNT, db->record_count);
    // An update stream needs a seek between reading and writing; this one also returns to offset
    // 0, so the other header bytes go back unchanged.
    if (io_fseek(db->stream, 0, SEEK_SET) == 0)
        io_fwrite(header, sizeof header, db->stream);
}

int db_close(DB *db)
{
    if (!db)
        return 0;
    if (db->stream) {
        if (db->modified && !db->header_stamped)
            stamp_header(db);
        io_fclose(db->stream);
    }
    delete db;
    return 0;
}

int db_set_buffer(DB *db, char *buf, uint16_t size)
{
    // setvbuf is only valid before any other operation on the stream.
    if (db->stream_used || !db->stream)
        return 1;
    return setvbuf(db->stream, buf, _IOFBF, size) != 0;
}

unsigned char *db_alloc_record(DB *db)
{
    // The bytes are uninitialised; null when memory runs out.
    return new (std::nothrow) unsigned char[db->record_len];
}

void db_free_record(unsigned char *record)
{
    delete[] record;
}

uint16_t db_field_count(const DB *db) { return db->field_count; }
int32_t db_record_count(const DB *db) { return db->record_count; }
int32_t db_recno(const DB *db) { return db->cursor; }
uint16_t db_record_len(const DB *db) { return db->record_len; }
uint16_t db_header_len(const DB *db) { return db->header_len; }

const DB_FIELD *db_field_desc(const DB *db, int16_t field)
{
    // Fields count from 1: field 1 is fields[0], while 0, negatives and numbers past the count
    // give null.
    if (field < 1 || field > db->field_count)
        return nullptr;
    return &db->fields[field - 1];
}

char db_field_type(const DB *db, int16_t field)
{
    const DB_FIELD *f = db_field_desc(db, field);
    return f ? f->type : 0;
}

uint16_t db_field_len(const DB *db, int16_t field)
{
    const DB_FIELD *f = db_field_desc(db, field);
    return f ? f->length : 0;
}

uint8_t db_field_dec(const DB *db, int16_t field)
{
    const DB_FIELD *f = db_field_desc(db, field);
    return f ? f->decimals : 0;
}
