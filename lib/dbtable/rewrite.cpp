// Whole-table rewrites. With the table locked against other rewrites, the
// new table is written in full to a temporary file of the current directory,
// its owner's alone, synced to disk, given the table's owner, group,
// extended attributes and mode, and renamed over the file the table's name
// leads to, so that the name gives either the old table or the new one at
// every moment. Where that rename would cross file systems, a copy beside the
// table is renamed instead. Nothing is renamed unless the table is still the
// file that was read, unchanged, and the new file still lies under its name.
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

constexpr size_t RECORD_COUNT_SIZE = 4;
constexpr size_t COPY_BLOCK_SIZE = 4096;
constexpr size_t WRITER_BUFFER_SIZE = 1 << 18;
// Holds at least one record of the longest length, 65535 bytes.
constexpr size_t READER_BUFFER_SIZE = 1 << 18;

static const char IN_CURRENT_DIRECTORY[] = "in the current directory";
static const char BESIDE_THE_TABLE[] = "beside the table";

// The old table is read and the new one written in large blocks; one rewrite
// runs at a time.
static char writer_buffer[WRITER_BUFFER_SIZE];
static unsigned char reader_buffer[READER_BUFFER_SIZE];

// A file being built: a name in a directory. Once complete it has its
// stream, open "r+b" on fd.
struct NEW_FILE {
    int dir_fd;              // AT_FDCWD for the current directory
    const char *place;       // where it lies, for a reason; null for a name of the caller's
    char name[PATH_MAX];     // "" while nothing is created
    int fd;
    struct stat st;          // the file created
    FILE *stream;
};

static void new_file_init(NEW_FILE *f, int dir_fd, const char *place)
{
    f->dir_fd = dir_fd;
    f->place = place;
    f->name[0] = '\0';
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
    if (f->name[0])
        db_temp_remove(f->dir_fd, f->name);
    new_file_init(f, f->dir_fd, f->place);
}

static bool new_file_fail(const NEW_FILE *f, REWRITE_FAULT fault)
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
        return new_file_fail(f, RF_WRITE);
    if (io_fsync(f->fd) != 0)
        return new_file_fail(f, RF_SYNC);
    if (io_lseek(f->fd, at, SEEK_SET) != at || !(f->stream = io_fdopen(f->fd, "r+b")))
        return new_file_fail(f, RF_WRITE);
    return true;
}

// Fails with errno as the last call left it, or error where it left none.
static bool fail_with(int error)
{
    if (!errno)
        errno = error;
    return false;
}

// Reads the table's first header-length bytes into header. The table's
// stream ends where it stood.
static bool read_header(DB *db, unsigned char *header)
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

// Appends the records pred selects to out, their count in *kept. The records
// are offered in file order, each with the cursor db_read_next would leave,
// and are read in large blocks past the stream, which the walk leaves where
// it stood. Records kept one after another in a block are written in one
// piece. The walk ends at the end of the file; a read error fails it.
static bool write_selected(DB *db, DB_PREDICATE pred, NEW_FILE *f, FILE *out, int32_t *kept)
{
    if (!start_at_first_record(db))
        return false;
    const size_t record_len = db->record_len;
    const size_t per_block = READER_BUFFER_SIZE / record_len;
    // The library's own test for the flag needs no cursor: it is made in
    // place and the cursor stepped once for the block.
    const bool by_flag = pred == db_pred_not_deleted;
    off_t at = db_record_offset(db, 1);
    while (db->cursor >= 1) {
        size_t want = std::min<int64_t>(per_block, int64_t(db->record_count) - db->cursor + 1);
        ssize_t got = io_pread_fd(fileno(db->stream), reader_buffer, want * record_len, at);
        if (got < 0)
            return read_failed();
        size_t whole = static_cast<size_t>(got) / record_len;
        size_t run = 0;   // the records from run up to the one looked at are kept
        // Writes the records from run up to end, and counts them.
        auto write_run = [&](size_t end) {
            const size_t bytes = (end - run) * record_len;
            if (bytes > 0 && io_fwrite(reader_buffer + run * record_len, bytes, out) != bytes)
                return false;
            *kept += static_cast<int32_t>(end - run);
            return true;
        };
        for (size_t i = 0; i < whole; i++) {
            const unsigned char *record = reader_buffer + i * record_len;
            if (!by_flag)
                db_skip(db, 1);
            if (by_flag ? record[0] != DB_DELETED_FLAG : pred(db, record) != 0)
                continue;
            if (!write_run(i)) {
                if (by_flag)
                    db_skip(db, static_cast<int32_t>(i));
                return new_file_fail(f, RF_WRITE);
            }
            run = i + 1;
        }
        if (!write_run(whole)) {
            if (by_flag)
                db_skip(db, static_cast<int32_t>(whole));
            return new_file_fail(f, RF_WRITE);
        }
        if (by_flag)
            db_skip(db, static_cast<int32_t>(whole));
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

// Writes the whole new table into f: the header (its count set to 0), then
// the records pred selects (none for a null pred), then their count; *kept
// gets the count.
static bool write_new_table(DB *db, NEW_FILE *f, unsigned char *header, DB_PREDICATE pred, int32_t *kept)
{
    FILE *out = new_file_writer(f);
    if (!out)
        return new_file_fail(f, RF_WRITE);
    *kept = 0;
    db_put32(header + DB_HDR_RECORD_COUNT, 0);
    bool ok = (io_fwrite(header, db->header_len, out) == db->header_len || new_file_fail(f, RF_WRITE)) &&
              (!pred || write_selected(db, pred, f, out, kept)) &&
              (*kept == 0 || write_count(out, *kept) || new_file_fail(f, RF_WRITE));
    if (!ok) {
        int error = errno;
        io_fclose(out);
        errno = error;
        return false;
    }
    return new_file_finish(f, out, db->header_len);
}

// Copies the file on from into f, which is then complete and synced.
static bool copy_into(NEW_FILE *from, NEW_FILE *f, off_t at)
{
    FILE *out = new_file_writer(f);
    if (!out)
        return new_file_fail(f, RF_WRITE);
    bool ok = io_lseek(from->fd, 0, SEEK_SET) == 0 || new_file_fail(from, RF_READ_BACK);
    char block[COPY_BLOCK_SIZE];
    ssize_t got = 0;
    while (ok && (got = io_read_fd(from->fd, block, sizeof block)) > 0)
        ok = io_fwrite(block, static_cast<size_t>(got), out) == static_cast<size_t>(got) || new_file_fail(f, RF_WRITE);
    if (ok && got < 0)
        ok = new_file_fail(from, RF_READ_BACK);
    if (!ok) {
        int error = errno;
        io_fclose(out);
        errno = error;
        return false;
    }
    return new_file_finish(f, out, at);
}

// One rewrite in progress.
struct REWRITE {
    DB *db;
    int table_fd;
    struct stat table;         // the table as the rewrite began
    char *target;              // the file the table's name leads to, links followed
    const char *target_name;   // its last component
    char target_dir[PATH_MAX];
    int dir_fd;                // target_dir: renamed into, synced after the rename
    bool locked;
    unsigned char *header;     // the table's first header-length bytes
    std::vector<DB_ATTRIBUTE> attributes;
    NEW_FILE temp;             // the new table in the current directory
    NEW_FILE beside;           // its copy in target_dir, where a rename cannot cross
    NEW_FILE *result;          // the one now under the table's name
    bool cross_device;         // the rename of temp failed with EXDEV
};

static bool find_target(REWRITE *rw)
{
    rw->target = io_realpath(rw->db->file_name.c_str());
    if (!rw->target)
        return db_rewrite_fail(RF_FOLLOW);
    const char *slash = strrchr(rw->target, '/');
    size_t dir_len = slash == rw->target ? 1 : static_cast<size_t>(slash - rw->target);
    memcpy(rw->target_dir, rw->target, dir_len);
    rw->target_dir[dir_len] = '\0';
    rw->target_name = slash + 1;
    return true;
}

// Locks the table and takes what the rewrite needs of it, refusing a table
// it must not replace.
static bool begin_rewrite(REWRITE *rw)
{
    DB *db = rw->db;
    if (!find_target(rw) || !db_lock_table(rw->table_fd))
        return false;
    rw->locked = true;
    // Writes of the caller's still in the stream belong to the table as read.
    if (io_fflush(db->stream) != 0)
        return db_rewrite_fail(RF_FLUSH);
    if (io_fstat(rw->table_fd, &rw->table) != 0)
        return db_rewrite_fail(RF_EXAMINE);
    rw->header = new (std::nothrow) unsigned char[db->header_len];
    if (!rw->header)
        return db_rewrite_refuse(RF_READ, ENOMEM);
    return db_check_leads_to(AT_FDCWD, db->file_name.c_str(), 0, &rw->table, RF_MOVED) &&
           db_check_table(db, &rw->table) && read_header(db, rw->header) && db_check_header(db, rw->header) &&
           db_read_attributes(rw->table_fd, &rw->attributes);
}

// Creates a new file in f's directory; where it will be renamed over the
// table, it takes the table's owner, group and attributes at once, so that a
// rewrite that cannot keep them fails before it writes.
static bool create_new_file(REWRITE *rw, NEW_FILE *f)
{
    f->fd = db_temp_create(f->dir_fd, f->name, &f->st);
    if (f->fd < 0) {
        new_file_fail(f, RF_CREATE);
        f->name[0] = '\0';
        return false;
    }
    // Held until the table is closed, so that a second rewrite waits for the stamp.
    db_lock_new_file(f->fd);
    return f->st.st_dev != rw->table.st_dev || db_attributes_try(f->fd, &rw->table, rw->attributes);
}

static bool still_under_its_name(const NEW_FILE *f)
{
    return db_check_leads_to(f->dir_fd, f->name, AT_SYMLINK_NOFOLLOW, &f->st, RF_REPLACED, f->name, f->place);
}

// Gives f what the table carries and renames it over the table, provided the
// table is unchanged and still under its names and f still under its own. A
// file that is not renamed is made private again at once.
static bool install(REWRITE *rw, NEW_FILE *f)
{
    if (!still_under_its_name(f))
        return false;
    bool ok = db_attributes_give(f->fd, &rw->table, rw->attributes) &&
              db_check_leads_to(rw->dir_fd, rw->target_name, AT_SYMLINK_NOFOLLOW, &rw->table, RF_MOVED) &&
              db_check_leads_to(AT_FDCWD, rw->db->file_name.c_str(), 0, &rw->table, RF_MOVED) &&
              db_check_unchanged(rw->table_fd, &rw->table) && still_under_its_name(f);
    if (ok && db_temp_rename(f->dir_fd, f->name, rw->dir_fd, rw->target_name) != 0) {
        rw->cross_device = errno == EXDEV;
        ok = new_file_fail(f, RF_RENAME);
    }
    if (!ok) {
        db_attributes_withdraw(f->fd);
        return false;
    }
    rw->result = f;
    return true;
}

// Renames the new table over the table: the temporary file where it lies on
// the table's file system, else (or when that rename cannot cross) a copy of
// it beside the table.
static bool rename_over_table(REWRITE *rw)
{
    if (rw->temp.st.st_dev == rw->table.st_dev) {
        if (install(rw, &rw->temp))
            return true;
        if (!rw->cross_device)
            return false;
    }
    new_file_init(&rw->beside, rw->dir_fd, BESIDE_THE_TABLE);
    return create_new_file(rw, &rw->beside) && copy_into(&rw->temp, &rw->beside, rw->db->header_len) &&
           install(rw, &rw->beside);
}

// Puts the complete new table in the table's place in one rename.
static bool replace_table(REWRITE *rw)
{
    rw->dir_fd = db_off_standard(io_open(rw->target_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (rw->dir_fd < 0)
        return db_rewrite_fail(RF_DIRECTORY);
    if (!rename_over_table(rw))
        return false;
    // The table is replaced; a directory that cannot be synced changes nothing of that.
    io_fsync(rw->dir_fd);
    return true;
}

// The handle moves to the new file, as db_open leaves it, modified set.
static void take_new_table(DB *db, NEW_FILE *result, int32_t kept)
{
    io_fclose(db->stream);
    db->stream = result->stream;
    new_file_init(result, result->dir_fd, result->place);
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
    REWRITE rw{};
    rw.db = db;
    rw.table_fd = fileno(db->stream);
    rw.dir_fd = -1;
    new_file_init(&rw.temp, AT_FDCWD, IN_CURRENT_DIRECTORY);
    new_file_init(&rw.beside, AT_FDCWD, BESIDE_THE_TABLE);
    int32_t cursor = db->cursor;
    off_t position = io_ftell(db->stream);
    int32_t kept = 0;
    db_rewrite_clear();

    bool ok = begin_rewrite(&rw) && create_new_file(&rw, &rw.temp) &&
              write_new_table(db, &rw.temp, rw.header, pred, &kept) && replace_table(&rw);
    if (ok) {
        db_rewrite_clear();
        take_new_table(db, rw.result, kept);
    } else {
        if (position >= 0)
            io_fseek(db->stream, position, SEEK_SET);
        db->cursor = cursor;
        db->read_last = false;
        if (rw.locked)
            db_unlock_table(rw.table_fd);
    }
    new_file_discard(&rw.temp);
    new_file_discard(&rw.beside);
    if (rw.dir_fd >= 0)
        io_close_fd(rw.dir_fd);
    free(rw.target);
    delete[] rw.header;
    errno = db_rewrite_errno();
    return ok ? kept : -1;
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
    new_file_init(&copy, AT_FDCWD, nullptr);
    struct stat table;
    std::vector<DB_ATTRIBUTE> attributes;
    unsigned char *header = new (std::nothrow) unsigned char[db->header_len];
    int32_t kept;
    db_rewrite_clear();
    bool ok = (header || db_rewrite_refuse(RF_READ, ENOMEM)) &&
              (io_fstat(fileno(db->stream), &table) == 0 || db_rewrite_fail(RF_EXAMINE)) &&
              db_read_attributes(fileno(db->stream), &attributes) && read_header(db, header) &&
              create_named(&copy, file_name) && write_new_table(db, &copy, header, nullptr, &kept) &&
              db_attributes_give(copy.fd, &table, attributes);
    if (ok) {
        db_temp_keep(copy.dir_fd, copy.name);
        copy.name[0] = '\0';
    }
    new_file_discard(&copy);
    delete[] header;
    errno = db_rewrite_errno();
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
