// Building a rewrite's new table: a file created under a new name, written
// in full through a stream of its own (the header, the records kept, their
// count and the date of the rewrite), synced to disk and then given its
// stream "r+b". The old table is only read, by a walk in large blocks past
// its stream, which ends where it stood. db_copy_header, which writes a new
// file by the caller's name, is built the same way, its header undated.
#include "dbtable_private.h"
#include "dbio.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

constexpr size_t RECORD_COUNT_SIZE = 4;
constexpr size_t COPY_BLOCK_SIZE = 4096;
constexpr size_t WRITER_BUFFER_SIZE = 1 << 18;
// Holds at least one record of the longest length, 65535 bytes.
constexpr size_t READER_BUFFER_SIZE = 1 << 18;

// The old table is read and the new one written in large blocks; one rewrite
// runs at a time.
static char writer_buffer[WRITER_BUFFER_SIZE];
static unsigned char reader_buffer[READER_BUFFER_SIZE];

void db_new_file_init(NEW_FILE *f, int dir_fd, const char *place)
{
    f->dir_fd = dir_fd;
    f->place = place;
    f->name[0] = '\0';
    f->fd = -1;
    f->stream = nullptr;
}

void db_new_file_discard(NEW_FILE *f)
{
    if (f->stream)
        io_fclose(f->stream);
    else if (f->fd >= 0)
        io_close_fd(f->fd);
    if (f->name[0])
        db_temp_remove(f->dir_fd, f->name);
    db_new_file_init(f, f->dir_fd, f->place);
}

bool db_new_file_fail(const NEW_FILE *f, REWRITE_FAULT fault)
{
    return db_rewrite_fail(fault, f->name, f->place);
}

// A stream that writes the new file from its start, on a descriptor of its own.
static FILE *new_file_writer(NEW_FILE *f)
{
    int fd = io_dup(f->fd);
    if (fd < 0)
        return nullptr;
    FILE *writer = io_fdopen(fd, "wb");
    if (!writer)
        io_close_fd(fd);
    else
        setvbuf(writer, writer_buffer, _IOFBF, sizeof writer_buffer);
    return writer;
}

// Closes the writer (a failure to write out its rest fails), syncs the file
// to disk and makes the file's stream, standing at offset at.
static bool new_file_finish(NEW_FILE *f, FILE *writer, off_t at)
{
    if (io_fclose(writer) != 0)
        return db_new_file_fail(f, RF_WRITE);
    if (io_fsync(f->fd) != 0)
        return db_new_file_fail(f, RF_SYNC);
    if (io_lseek(f->fd, at, SEEK_SET) != at || !(f->stream = io_fdopen(f->fd, "r+b")))
        return db_new_file_fail(f, RF_WRITE);
    return true;
}

// Fails with errno as the last call left it, or error where it left none.
static bool fail_with(int error)
{
    if (!errno)
        errno = error;
    return false;
}

bool db_read_header(DB *db, unsigned char *header)
{
    db->stream_used = true;
    off_t here = io_ftell(db->stream);
    errno = 0;
    bool whole = here >= 0 && io_fseek(db->stream, 0, SEEK_SET) == 0 &&
                 io_fread(header, db->header_len, db->stream) == db->header_len;
    int read_errno = errno;
    bool back = here >= 0 && io_fseek(db->stream, here, SEEK_SET) == 0;
    db->read_last = !back;
    errno = read_errno;
    if ((whole || fail_with(EIO)) && back)
        return true;
    return db_rewrite_fail(RF_READ);
}

static bool read_failed()
{
    fail_with(EIO);
    return db_rewrite_fail(RF_READ);
}

// Puts the table on record 1, the stream on its first byte.
static bool start_at_first_record(DB *db)
{
    errno = 0;
    if (db_seek_record(db, 1) < 1)
        return true;
    if (io_ftell(db->stream) != db_record_offset(db, 1))
        return read_failed();
    clearerr(db->stream);
    return true;
}

// Appends the records keep keeps to out, their count in *kept. The records
// are offered in file order, those of DB_KEEP_SELECTED each with the cursor
// db_read_next would leave, and are read in large blocks past the stream,
// which the walk leaves where it stood. Records kept one after another in a
// block are written in one piece. The walk ends at the end of the file; a
// read error fails it.
static bool write_selected(DB *db, DB_KEEP keep, NEW_FILE *f, FILE *out, int32_t *kept)
{
    if (!start_at_first_record(db))
        return false;
    const size_t record_len = db->record_len;
    DB_WALK walk;
    db_walk_begin_blocks(&walk, db, reader_buffer, sizeof reader_buffer);
    for (int32_t n; (n = db_walk_next(&walk)) > 0;) {
        // Each stretch of kept records, and the record after it, dropped.
        for (int32_t i = 0; i < n; i++) {
            const int32_t from = i;
            while (i < n && db_walk_keeps(&walk, keep, i))
                i++;
            const size_t bytes = size_t(i - from) * record_len;
            if (bytes > 0 && io_fwrite(walk.run + size_t(from) * record_len, bytes, out) != bytes)
                return db_new_file_fail(f, RF_WRITE);
            *kept += i - from;
        }
    }
    if (db->read_error) {
        errno = db->read_error;
        return read_failed();
    }
    return true;
}

// Writes the record count into the header, and, where dated, today's date
// in the bytes before it: the bytes db_close stamps into a changed table.
// The header is complete before the file is synced and renamed, so that the
// table in place is never stamped again: a record another program appends
// to it right after the rename stays counted.
static bool write_header_stamp(FILE *out, int32_t count, bool dated)
{
    unsigned char bytes[DB_HDR_RECORD_COUNT - DB_HDR_YEAR + RECORD_COUNT_SIZE];
    unsigned char *count_bytes = bytes + (DB_HDR_RECORD_COUNT - DB_HDR_YEAR);
    db_put32(count_bytes, count);
    if (!dated)
        return io_fseek(out, DB_HDR_RECORD_COUNT, SEEK_SET) == 0 &&
               io_fwrite(count_bytes, RECORD_COUNT_SIZE, out) == RECORD_COUNT_SIZE;
    int year, month, day;
    io_today(&year, &month, &day);
    bytes[DB_HDR_YEAR - DB_HDR_YEAR] = static_cast<unsigned char>(year);
    bytes[DB_HDR_MONTH - DB_HDR_YEAR] = static_cast<unsigned char>(month);
    bytes[DB_HDR_DAY - DB_HDR_YEAR] = static_cast<unsigned char>(day);
    return io_fseek(out, DB_HDR_YEAR, SEEK_SET) == 0 && io_fwrite(bytes, sizeof bytes, out) == sizeof bytes;
}

bool db_write_new_table(DB *db, NEW_FILE *f, unsigned char *header, DB_KEEP keep, int32_t *kept, bool dated)
{
    FILE *out = new_file_writer(f);
    if (!out)
        return db_new_file_fail(f, RF_WRITE);
    *kept = 0;
    db_put32(header + DB_HDR_RECORD_COUNT, 0);
    bool ok = (io_fwrite(header, db->header_len, out) == db->header_len || db_new_file_fail(f, RF_WRITE)) &&
              (keep.mode == DB_KEEP_NONE || write_selected(db, keep, f, out, kept)) &&
              ((*kept == 0 && !dated) || write_header_stamp(out, *kept, dated) || db_new_file_fail(f, RF_WRITE));
    if (!ok) {
        int error = errno;
        io_fclose(out);
        errno = error;
        return false;
    }
    return new_file_finish(f, out, db->header_len);
}

bool db_copy_new_file(NEW_FILE *from, NEW_FILE *f, off_t at)
{
    FILE *out = new_file_writer(f);
    if (!out)
        return db_new_file_fail(f, RF_WRITE);
    bool ok = io_lseek(from->fd, 0, SEEK_SET) == 0 || db_new_file_fail(from, RF_READ_BACK);
    char block[COPY_BLOCK_SIZE];
    ssize_t got = 0;
    while (ok && (got = io_read_fd(from->fd, block, sizeof block)) > 0)
        ok = io_fwrite(block, static_cast<size_t>(got), out) == static_cast<size_t>(got) || db_new_file_fail(f, RF_WRITE);
    if (ok && got < 0)
        ok = db_new_file_fail(from, RF_READ_BACK);
    if (!ok) {
        int error = errno;
        io_fclose(out);
        errno = error;
        return false;
    }
    return new_file_finish(f, out, at);
}

// Creates the named file, which must not exist yet.
static bool create_named(NEW_FILE *f, const char *path)
{
    if (strlen(path) >= sizeof f->name) {
        errno = ENAMETOOLONG;
        return db_rewrite_fail(RF_CREATE, path);
    }
    f->fd = db_temp_open(f->dir_fd, path, DB_PRIVATE_MODE, &f->st);
    if (f->fd < 0)
        return db_rewrite_fail(RF_CREATE, path);
    strcpy(f->name, path);
    return true;
}

int16_t db_copy_header(DB *db, const char *file_name)
{
    NEW_FILE copy;
    db_new_file_init(&copy, AT_FDCWD, nullptr);
    struct stat table;
    std::vector<DB_ATTRIBUTE> attributes;
    unsigned char *header = new (std::nothrow) unsigned char[db->header_len];
    int32_t kept;
    db_rewrite_clear();
    bool ok = (header || db_rewrite_refuse(RF_READ, ENOMEM)) &&
              (io_fstat(fileno(db->stream), &table) == 0 || db_rewrite_fail(RF_EXAMINE)) &&
              db_read_attributes(fileno(db->stream), &attributes) && db_read_header(db, header) &&
              create_named(&copy, file_name) &&
              db_write_new_table(db, &copy, header, DB_KEEP{DB_KEEP_NONE, nullptr}, &kept, false) &&
              db_attributes_give(copy.fd, &table, attributes, false);
    if (ok) {
        db_temp_keep(copy.dir_fd, copy.name);
        copy.name[0] = '\0';
    }
    db_new_file_discard(&copy);
    delete[] header;
    errno = db_rewrite_errno();
    return ok ? 1 : 0;
}
