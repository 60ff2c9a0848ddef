// Whole-table rewrites. The new table is written in full to a temporary file
// of the current directory, with the table's mode, owner and group, synced to
// disk, and then renamed over the file the table's name leads to, so that the
// name gives either the old table or the new one at every moment. Where that
// rename would cross file systems, a copy beside the table is renamed instead.
#include "dbtable_private.h"
#include "dbio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

// The mode bits a new table takes over from the old one.
constexpr mode_t TABLE_MODE_BITS = 07777;
constexpr mode_t TABLE_PERMISSION_BITS = 0777;
constexpr size_t RECORD_COUNT_SIZE = 4;
constexpr size_t COPY_BLOCK_SIZE = 4096;
constexpr size_t WRITER_BUFFER_SIZE = 1 << 18;
// Holds at least one record of the longest length, 65535 bytes.
constexpr size_t READER_BUFFER_SIZE = 1 << 18;

// The old table is read and the new one written in large blocks; one rewrite
// runs at a time.
static char writer_buffer[WRITER_BUFFER_SIZE];
static unsigned char reader_buffer[READER_BUFFER_SIZE];

// A file being built. Once complete it has its stream, open "r+b" on fd.
struct NEW_FILE {
    char path[PATH_MAX];  // "" while nothing is created
    int fd;
    FILE *stream;
};

static void new_file_init(NEW_FILE *f)
{
    f->path[0] = '\0';
    f->fd = -1;
    f->stream = nullptr;
}

// Closes a new file that does not become the table and removes it.
static void new_file_discard(NEW_FILE *f)
{
    if (f->stream)
        io_fclose(f->stream);
    else if (f->fd >= 0)
        io_close_fd(f->fd);
    if (f->path[0])
        db_temp_remove(f->path);
    new_file_init(f);
}

// The table's owner and group where the process may set them; its mode always.
static bool take_attributes(int fd, const struct stat *table)
{
    if (io_fchown(fd, table->st_uid, table->st_gid) != 0)
        io_fchown(fd, static_cast<uid_t>(-1), table->st_gid);
    return io_fchmod(fd, table->st_mode & TABLE_MODE_BITS) == 0;
}

// Creates the next temporary file in dir ("" for the current directory).
static bool new_file_create(NEW_FILE *f, const char *dir, const struct stat *table)
{
    f->fd = db_temp_create(dir, table->st_mode & TABLE_PERMISSION_BITS, f->path);
    if (f->fd < 0) {
        f->path[0] = '\0';
        return false;
    }
    return take_attributes(f->fd, table);
}

// Creates the named file, which must not exist yet.
static bool new_file_create_named(NEW_FILE *f, const char *path, const struct stat *table)
{
    f->fd = db_temp_open(path, table->st_mode & TABLE_PERMISSION_BITS);
    if (f->fd < 0)
        return false;
    strcpy(f->path, path);
    return take_attributes(f->fd, table);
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
    if (io_fclose(writer) != 0 || io_fsync(f->fd) != 0 || io_lseek(f->fd, at, SEEK_SET) != at)
        return false;
    f->stream = io_fdopen(f->fd, "r+b");
    return f->stream != nullptr;
}

// Fails with errno as the last call left it, or error where it left none.
static bool fail_with(int error)
{
    if (!errno)
        errno = error;
    return false;
}

// Writes the table's first header-length bytes to out, with the record count
// 0. The table's stream ends where it stood.
static bool write_header_copy(DB *db, FILE *out)
{
    unsigned char *header = new (std::nothrow) unsigned char[db->header_len];
    if (!header) {
        errno = ENOMEM;
        return false;
    }
    db->stream_used = true;
    off_t here = io_ftell(db->stream);
    errno = 0;
    bool whole = here >= 0 && io_fseek(db->stream, 0, SEEK_SET) == 0 &&
                 io_fread(header, db->header_len, db->stream) == db->header_len;
    int read_errno = errno;
    bool back = here >= 0 && io_fseek(db->stream, here, SEEK_SET) == 0;
    db->read_last = !back;
    errno = read_errno;
    bool ok = (whole || fail_with(EIO)) && back;
    if (ok) {
        db_put32(header + DB_HDR_RECORD_COUNT, 0);
        ok = io_fwrite(header, db->header_len, out) == db->header_len;
    }
    delete[] header;
    return ok;
}

// Puts the table on record 1, the stream on its first byte.
static bool start_at_first_record(DB *db)
{
    errno = 0;
    if (db_seek_record(db, 1) < 1)
        return true;
    if (io_ftell(db->stream) != db_record_offset(db, 1))
        return fail_with(EIO);
    clearerr(db->stream);
    return true;
}

// Appends the records pred selects to out, their count in *kept. The records
// are offered in file order, each with the cursor db_read_next would leave,
// and are read in large blocks past the stream, which the walk leaves where
// it stood. The walk ends at the end of the file; a read error fails it.
static bool write_selected(DB *db, DB_PREDICATE pred, FILE *out, int32_t *kept)
{
    if (!start_at_first_record(db))
        return false;
    const size_t per_block = READER_BUFFER_SIZE / db->record_len;
    off_t at = db_record_offset(db, 1);
    while (db->cursor >= 1) {
        size_t want = std::min<int64_t>(per_block, int64_t(db->record_count) - db->cursor + 1);
        ssize_t got = io_pread_fd(fileno(db->stream), reader_buffer, want * db->record_len, at);
        if (got < 0)
            return fail_with(EIO);
        size_t whole = static_cast<size_t>(got) / db->record_len;
        for (size_t i = 0; i < whole; i++) {
            unsigned char *record = reader_buffer + i * db->record_len;
            db_skip(db, 1);
            if (!pred(db, record))
                continue;
            if (io_fwrite(record, db->record_len, out) != db->record_len)
                return false;
            (*kept)++;
        }
        if (whole < want)
            break;
        at += static_cast<off_t>(got);
    }
    return true;
}

static bool write_count(FILE *out, int32_t count)
{
    unsigned char bytes[RECORD_COUNT_SIZE];
    db_put32(bytes, count);
    return io_fseek(out, DB_HDR_RECORD_COUNT, SEEK_SET) == 0 && io_fwrite(bytes, sizeof bytes, out) == sizeof bytes;
}

// Writes the whole new table into f: the header copy, then the records pred
// selects (none for a null pred), then their count; *kept gets the count.
static bool write_new_table(DB *db, NEW_FILE *f, DB_PREDICATE pred, int32_t *kept)
{
    FILE *out = new_file_writer(f);
    if (!out)
        return false;
    *kept = 0;
    bool ok = write_header_copy(db, out) && (!pred || write_selected(db, pred, out, kept)) &&
              (*kept == 0 || write_count(out, *kept));
    if (!ok) {
        int error = errno;
        io_fclose(out);
        errno = error;
        return false;
    }
    return new_file_finish(f, out, db->header_len);
}

static bool copy_file(int from, FILE *to)
{
    if (io_lseek(from, 0, SEEK_SET) != 0)
        return false;
    char block[COPY_BLOCK_SIZE];
    ssize_t got;
    while ((got = io_read_fd(from, block, sizeof block)) > 0)
        if (io_fwrite(block, static_cast<size_t>(got), to) != static_cast<size_t>(got))
            return false;
    return got == 0;
}

// One rewrite in progress.
struct REWRITE {
    DB *db;
    struct stat table;         // the table file: mode, owner, group
    char *target;              // the file the table's name leads to, links followed
    char target_dir[PATH_MAX];
    int dir_fd;                // target_dir, synced after the rename
    NEW_FILE temp;             // the new table in the current directory
    NEW_FILE beside;           // its copy in target_dir, where a rename cannot cross
    NEW_FILE *result;          // the one now under the table's name
};

static bool find_target(REWRITE *rw)
{
    rw->target = io_realpath(rw->db->file_name.c_str());
    if (!rw->target || io_fstat(fileno(rw->db->stream), &rw->table) != 0)
        return false;
    const char *slash = strrchr(rw->target, '/');
    size_t dir_len = slash == rw->target ? 1 : static_cast<size_t>(slash - rw->target);
    memcpy(rw->target_dir, rw->target, dir_len);
    rw->target_dir[dir_len] = '\0';
    return true;
}

// The copy beside the table, complete and synced.
static bool write_beside(REWRITE *rw)
{
    if (!new_file_create(&rw->beside, rw->target_dir, &rw->table))
        return false;
    FILE *out = new_file_writer(&rw->beside);
    if (!out)
        return false;
    if (!copy_file(rw->temp.fd, out)) {
        int error = errno;
        io_fclose(out);
        errno = error;
        return false;
    }
    return new_file_finish(&rw->beside, out, rw->db->header_len);
}

// Puts the complete new table in the table's place in one rename.
static bool replace_table(REWRITE *rw)
{
    rw->dir_fd = db_off_standard(io_open(rw->target_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (rw->dir_fd < 0)
        return false;
    if (db_temp_rename(rw->temp.path, rw->target) == 0) {
        rw->result = &rw->temp;
    } else {
        if (errno != EXDEV || !write_beside(rw) || db_temp_rename(rw->beside.path, rw->target) != 0)
            return false;
        rw->result = &rw->beside;
    }
    // The table is replaced; a directory that cannot be synced changes nothing of that.
    io_fsync(rw->dir_fd);
    return true;
}

// The handle moves to the new file, as db_open leaves it, modified set.
static void take_new_table(DB *db, NEW_FILE *result, int32_t kept)
{
    io_fclose(db->stream);
    db->stream = result->stream;
    new_file_init(result);
    db->stream_used = false;
    db->read_last = false;
    db->modified = 1;
    db->record_count = kept;
    db->cursor = kept > 0 ? 1 : DB_EMPTY;
}

// Rewrites the table with the records pred selects, none for a null pred;
// the count kept, or -1 with the table, the handle's cursor and its stream
// as they were.
static int32_t rewrite_table(DB *db, DB_PREDICATE pred)
{
    REWRITE rw;
    rw.db = db;
    rw.target = nullptr;
    rw.dir_fd = -1;
    new_file_init(&rw.temp);
    new_file_init(&rw.beside);
    rw.result = nullptr;
    int32_t cursor = db->cursor;
    off_t position = io_ftell(db->stream);
    int32_t kept = 0;

    bool ok = find_target(&rw) && new_file_create(&rw.temp, "", &rw.table) &&
              write_new_table(db, &rw.temp, pred, &kept) && replace_table(&rw);
    int error = errno;
    if (ok) {
        take_new_table(db, rw.result, kept);
    } else {
        if (position >= 0)
            io_fseek(db->stream, position, SEEK_SET);
        db->cursor = cursor;
        db->read_last = false;
    }
    new_file_discard(&rw.temp);
    new_file_discard(&rw.beside);
    if (rw.dir_fd >= 0)
        io_close_fd(rw.dir_fd);
    free(rw.target);
    errno = error;
    return ok ? kept : -1;
}

int16_t db_copy_header(DB *db, const char *file_name)
{
    NEW_FILE copy;
    new_file_init(&copy);
    struct stat table;
    int32_t kept;
    bool ok = io_fstat(fileno(db->stream), &table) == 0 && new_file_create_named(&copy, file_name, &table) &&
              write_new_table(db, &copy, nullptr, &kept);
    int error = errno;
    if (ok) {
        db_temp_keep(copy.path);
        copy.path[0] = '\0';
    }
    new_file_discard(&copy);
    errno = error;
    return ok ? 1 : 0;
}

int16_t db_zap(DB *db)
{
    return rewrite_table(db, nullptr) >= 0 ? 1 : 0;
}

int32_t db_pack_if(DB *db, DB_PREDICATE pred)
{
    if (!pred) {
        db_seek_record(db, 1);
        return db_record_count(db);
    }
    return rewrite_table(db, pred);
}

int32_t db_pack(DB *db)
{
    return db_pack_if(db, db_pred_not_deleted);
}
