#include "dbtable_private.h"
#include "dbio.h"

#include <cstring>
#include <fcntl.h>
#include <new>

uint16_t db_get16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

int32_t db_get32(const unsigned char *p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return static_cast<int32_t>(v);
}

void db_put32(unsigned char *p, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

static uint16_t field_count_for(uint16_t header_len)
{
    return static_cast<uint16_t>((header_len - DB_MIN_HEADER_LEN) / DB_DESCRIPTOR_SIZE);
}

// The descriptors that come before the first slot starting with the
// terminator: a field name never starts with it, and FoxPro headers hold
// other bytes after it, up to the header length.
static uint16_t field_list_length(const unsigned char *descriptors, uint16_t slots)
{
    for (uint16_t i = 0; i < slots; i++)
        if (descriptors[i * DB_DESCRIPTOR_SIZE] == DB_TERMINATOR)
            return i;
    return slots;
}

bool db_parse_header(DB *db, const unsigned char *header, const unsigned char *descriptors)
{
    db->record_count = db_get32(header + DB_HDR_RECORD_COUNT);
    db->header_len = db_get16(header + DB_HDR_HEADER_LEN);
    db->record_len = db_get16(header + DB_HDR_RECORD_LEN);
    if (db->header_len < DB_MIN_HEADER_LEN || db->record_len == 0)
        return false;
    db->field_count = field_list_length(descriptors, field_count_for(db->header_len));
    db->fields.resize(db->field_count);
    int32_t offset = 0;
    for (uint16_t i = 0; i < db->field_count; i++) {
        const unsigned char *d = descriptors + i * DB_DESCRIPTOR_SIZE;
        DB_FIELD &f = db->fields[i];
        size_t name_len = strnlen(reinterpret_cast<const char *>(d), DB_NAME_SIZE - 1);
        memcpy(f.name, d, name_len);
        f.name[name_len] = '\0';
        f.type = static_cast<char>(d[DB_DESC_TYPE]);
        f.length = d[DB_DESC_LENGTH];
        f.decimals = d[DB_DESC_DECIMALS];
        f.offset = offset;
        offset += f.length;
        if (1 + offset > db->record_len)
            return false;
    }
    return true;
}

// Reads the header and descriptors through the descriptor, so that the
// stream made afterwards is untouched and can still take a caller's buffer.
static bool read_header(int fd, DB *db)
{
    unsigned char header[DB_HEADER_SIZE];
    if (io_read_fd(fd, header, sizeof header) != DB_HEADER_SIZE)
        return false;
    uint16_t header_len = db_get16(header + DB_HDR_HEADER_LEN);
    if (header_len < DB_MIN_HEADER_LEN)
        return false;
    size_t desc_bytes = size_t(field_count_for(header_len)) * DB_DESCRIPTOR_SIZE;
    std::vector<unsigned char> descriptors;
    try {
        descriptors.resize(desc_bytes);
        db->fields.resize(desc_bytes / DB_DESCRIPTOR_SIZE);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (io_read_fd(fd, descriptors.data(), desc_bytes) != static_cast<ssize_t>(desc_bytes))
        return false;
    return db_parse_header(db, header, descriptors.data());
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
    if (fd < 0 || !read_header(fd, db))
        goto fail;
    if (io_lseek(fd, db->header_len, SEEK_SET) < 0)
        goto fail;
    db->stream = io_fdopen(fd, "r+b");
    if (!db->stream)
        goto fail;
    db->modified = 0;
    // A negative count (a damaged header) holds no record, as db_goto sees it.
    db->cursor = db->record_count > 0 ? 1 : DB_EMPTY;
    return db;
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
    if (io_fseek(db->stream, 0, SEEK_SET) == 0)
        io_fwrite(header, sizeof header, db->stream);
}

int db_close(DB *db)
{
    if (!db)
        return 0;
    if (db->stream) {
        if (db->modified)
            stamp_header(db);
        io_fclose(db->stream);
    }
    delete db;
    return 0;
}

int db_set_buffer(DB *db, char *buf, uint16_t size)
{
    if (db->stream_used || !db->stream)
        return 1;
    return setvbuf(db->stream, buf, _IOFBF, size) != 0;
}

unsigned char *db_alloc_record(DB *db)
{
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
    if (field < 1 || field > db->field_count)
        return nullptr;
    return &db->fields[field - 1];
}

char db_field_type(const DB *db, int16_t field)
{
    const DB_FIELD *f = db_field_desc(db, field);
    return f ? f->type : 0;
}

uint8_t db_field_len(const DB *db, int16_t field)
{
    const DB_FIELD *f = db_field_desc(db, field);
    return f ? f->length : 0;
}

uint8_t db_field_dec(const DB *db, int16_t field)
{
    const DB_FIELD *f = db_field_desc(db, field);
    return f ? f->decimals : 0;
}
