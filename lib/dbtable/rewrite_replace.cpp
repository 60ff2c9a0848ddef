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

static const char IN_CURRENT_DIRECTORY[] = "in the current directory";
static const char BESIDE_THE_TABLE[] = "beside the table";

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
           db_check_table(db, &rw->table) && db_read_header(db, rw->header) && db_check_header(db, rw->header) &&
           db_read_attributes(rw->table_fd, &rw->attributes);
}

// Creates a new file in f's directory; where it will be renamed over the
// table, it takes the table's owner, group and attributes at once, so that a
// rewrite that cannot keep them fails before it writes.
static bool create_new_file(REWRITE *rw, NEW_FILE *f)
{
    f->fd = db_temp_create(f->dir_fd, f->name, &f->st);
    if (f->fd < 0) {
        db_new_file_fail(f, RF_CREATE);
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
        ok = db_new_file_fail(f, RF_RENAME);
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
    db_new_file_init(&rw->beside, rw->dir_fd, BESIDE_THE_TABLE);
    return create_new_file(rw, &rw->beside) && db_copy_new_file(&rw->temp, &rw->beside, rw->db->header_len) &&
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
    db_new_file_init(result, result->dir_fd, result->place);
    db->stream_used = false;
    db->read_last = false;
    db->modified = 1;
    db->record_count = kept;
    db->cursor = kept > 0 ? 1 : DB_EMPTY;
}

// Rewrites the table with the records keep keeps; the count kept, or -1
// with the table, the handle's cursor and its stream as they were.
static int32_t rewrite_table(DB *db, DB_KEEP keep)
{
    REWRITE rw{};
    rw.db = db;
    rw.table_fd = fileno(db->stream);
    rw.dir_fd = -1;
    db_new_file_init(&rw.temp, AT_FDCWD, IN_CURRENT_DIRECTORY);
    db_new_file_init(&rw.beside, AT_FDCWD, BESIDE_THE_TABLE);
    int32_t cursor = db->cursor;
    off_t position = io_ftell(db->stream);
    int32_t kept = 0;
    db_rewrite_clear();

    bool ok = begin_rewrite(&rw) && create_new_file(&rw, &rw.temp) &&
              db_write_new_table(db, &rw.temp, rw.header, keep, &kept) && replace_table(&rw);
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
    db_new_file_discard(&rw.temp);
    db_new_file_discard(&rw.beside);
    if (rw.dir_fd >= 0)
        io_close_fd(rw.dir_fd);
    free(rw.target);
    delete[] rw.header;
    errno = db_rewrite_errno();
    return ok ? kept : -1;
}


int16_t db_zap(DB *db)
{
    return rewrite_table(db, DB_KEEP{DB_KEEP_NONE, nullptr}) >= 0 ? 1 : 0;
}

int32_t db_pack_if(DB *db, DB_PREDICATE pred)
{
    if (!pred) {
        db_seek_record(db, 1);
        return db_record_count(db);
    }
    return rewrite_table(db, DB_KEEP{DB_KEEP_SELECTED, pred});
}

int32_t db_pack(DB *db)
{
    return rewrite_table(db, DB_KEEP{DB_KEEP_UNDELETED, nullptr});
}
