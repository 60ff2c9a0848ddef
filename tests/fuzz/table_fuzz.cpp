// Any bytes as a table file: the library must neither crash nor read or
// write outside its buffers, and what it reads must agree with itself.
#include "dbtable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// A file in memory that db_open can name.
struct MemFile {
    int fd;
    std::string path;
    MemFile(const uint8_t *data, size_t size) : fd(memfd_create("table", 0))
    {
        if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
            abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemFile() { close(fd); }
    std::string bytes() const
    {
        std::string s;
        char buf[65536];
        ssize_t n;
        for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

void check(bool ok)
{
    if (!ok)
        abort();
}

void touch_fields(DB *db, unsigned char *record)
{
    char text[DB_MAX_FIELD_LEN + 1];
    for (int f = 0; f <= db_field_count(db) + 1; f++) {
        int16_t n = static_cast<int16_t>(f);
        const unsigned char *p = db_field_ptr(static_cast<const DB *>(db), record, n);
        size_t len = strlen(db_field_str(db, text, record, n));
        check(len <= db_field_len(db, n));
        check(p || len == 0);
        db_field_long(db, record, n);
        db_field_double(db, record, n);
        db_field_desc(db, n);
        db_field_type(db, n);
        db_field_dec(db, n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemFile file(data, size);
    DB *db = db_open(file.path.c_str());
    if (!db)
        return 0;
    static char buffer[4096];
    db_set_buffer(db, buffer, sizeof buffer);
    unsigned char *record = db_alloc_record(db);
    check(record != nullptr);

    int32_t walked = 0, deleted = 0;
    while (db_read_next(db, record)) {
        walked++;
        deleted += db_is_deleted(record);
        touch_fields(db, record);
        if (db_peek(db, record))
            touch_fields(db, record);
    }
    check(walked == 0 || walked <= db_record_count(db) || db_record_count(db) < 0);
    check(db_count_if(db, nullptr) == db_record_count(db));
    check(db_count_if(db, db_pred_not_deleted) == walked - deleted);
    check(db_count_if(db, db_pred_is_deleted) == deleted);

    if (db_seek_record(db, DB_LAST) >= 1 && db_read_next(db, record))
        touch_fields(db, record);
    db_seek_record(db, 1);
    db_skip(db, -1);
    db_skip(db, INT32_MAX);
    db_free_record(record);
    std::string before = file.bytes();
    db_close(db);
    check(file.bytes() == before);   // only read: not a byte changed
    return 0;
}
