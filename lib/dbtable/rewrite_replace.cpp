// Whole-table rewrites. With the table locked against other rewrites and
// leased against other writers, the new table is written in full to a
// temporary file of the current directory, its owner's alone, dated and
// counted, synced to disk, only then given the table's owner, group,
// extended attributes and mode, synced again, and renamed over the file the
// table's name leads to, so that the name gives either the old table or the
// new one at every moment. Where that rename would cross file systems, a
// copy beside the table is renamed instead. Nothing is renamed unless the
// table is still the file that was read, unchanged and opened for writing
// by no other process since, and the new file still lies under its name,
// unchanged and (where it was handed to another user) opened by no one.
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
    bool read_only;            // the stream reads the table through a read-only descriptor
    bool leased;               // which holds a read lease
    int lease_error;           // the lease was refused for lack of rights: its errno
    int inode_flags;           // the table's, as its replacement carries them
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

// Leases the table for reading: from here to the rename no other process
// may open it for writing or truncate it unseen. A table some process has
// open for writing now is refused. Where the file system grants no leases,
// the rewrite goes on with its other checks; a lease refused for lack of
// rights (neither the table's owner nor CAP_LEASE) refuses the rewrite, once
// whether it could keep owner and group is known.
static bool lease_table(REWRITE *rw)
{
    db_lease_watch_begin();
    switch (db_lease_take(rw->table_fd, F_RDLCK)) {
    case LEASE_HELD:
        rw->leased = true;
        return true;
    case LEASE_CONFLICT:
        return db_rewrite_refuse(RF_OPEN_ELSEWHERE, EBUSY);
    case LEASE_NO_RIGHTS:
        rw->lease_error = errno;
        return true;
    case LEASE_UNSUPPORTED:
        return true;
    case LEASE_FAILED:
        break;
    }
    return db_rewrite_fail(RF_LEASE);
}

static bool lease_had_rights(const REWRITE *rw)
{
    return rw->lease_error == 0 || db_rewrite_refuse(RF_LEASE, rw->lease_error);
}

// Locks the table, leases it and takes what the rewrite needs of it,
// refusing a table it must not replace.
static bool begin_rewrite(REWRITE *rw)
{
    DB *db = rw->db;
    if (!find_target(rw) || !db_lock_table(rw->table_fd, F_WRLCK))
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
    if (!db_check_leads_to(AT_FDCWD, db->file_name.c_str(), 0, &rw->table, RF_MOVED) ||
        !db_check_table(db, &rw->table) || !db_table_read_only(db, rw->target, &rw->table))
        return false;
    // The read-write descriptor and its write lock are gone: the read lock
    // of the read-only one still keeps other rewrites out.
    rw->read_only = true;
    return db_lock_table(rw->table_fd, F_RDLCK) && lease_table(rw) && db_read_header(db, rw->header) &&
           db_check_header(db, rw->header) && db_read_attributes(rw->table_fd, &rw->attributes) &&
           db_read_inode_flags(rw->table_fd, &rw->inode_flags);
}

// Creates a new file in f's directory. Where it will be renamed over the
// table, whether the table's owner, group and attributes can be kept is
// tried on a file without a name beside it, and the new file takes the
// table's inode flags while still empty, so that a rewrite that cannot keep
// them fails before it writes.
static bool create_new_file(REWRITE *rw, NEW_FILE *f)
{
    f->fd = db_temp_create(f->dir_fd, f->name, &f->st);
    if (f->fd < 0) {
        db_new_file_fail(f, RF_CREATE);
        f->name[0] = '\0';
        return false;
    }
    // Held until the table is closed, so that another rewrite stays out
    // while the handle can still write.
    db_lock_new_file(f->fd);
    if (f->st.st_dev != rw->table.st_dev)
        return true;
    return db_attributes_probe(f->dir_fd, &rw->table, rw->attributes) && db_give_inode_flags(f->fd, rw->inode_flags);
}

static bool still_under_its_name(const NEW_FILE *f)
{
    return db_check_leads_to(f->dir_fd, f->name, AT_SYMLINK_NOFOLLOW, &f->st, RF_REPLACED, f->name, f->place);
}

static bool examine_new(const NEW_FILE *f, struct stat *st)
{
    return io_fstat(f->fd, st) == 0 || db_new_file_fail(f, RF_EXAMINE_NEW);
}

// A new file handed to another user (the table's owner) is leased for
// writing first: whoever opens it from then on to the rename breaks the
// lease. Set-ID bits and file capabilities go to another user's file only
// under that lease, so that they are given to nothing but what the rewrite
// wrote; a file that someone has open already is refused.
static bool guard_handover(const REWRITE *rw, const NEW_FILE *f, bool *guarded)
{
    *guarded = false;
    if (rw->table.st_uid == geteuid())
        return true;
    switch (db_lease_take(f->fd, F_WRLCK)) {
    case LEASE_HELD:
        *guarded = true;
        return true;
    case LEASE_CONFLICT:
        errno = EBUSY;
        return db_new_file_fail(f, RF_OPENED);
    default:
        break;
    }
    return !db_attributes_privileged(&rw->table, rw->attributes) || db_rewrite_fail(RF_SET_ID);
}

static bool still_guarded(const NEW_FILE *f, bool guarded)
{
    if (!guarded)
        return true;
    int intact = db_lease_intact(f->fd, F_WRLCK);
    if (intact < 0)
        return db_new_file_fail(f, RF_EXAMINE_NEW);
    errno = EBUSY;
    return intact == 1 || db_new_file_fail(f, RF_OPENED);
}

// No process has opened the table for writing since it was leased: asked
// before the other checks, so that such a writer is named as the reason,
// and again as the last thing before the rename.
static bool still_leased(const REWRITE *rw)
{
    if (!rw->leased)
        return true;
    int intact = db_lease_intact(rw->table_fd, F_RDLCK);
    if (intact < 0)
        return db_rewrite_fail(RF_LEASE);
    return intact == 1 || db_rewrite_refuse(RF_OPEN_ELSEWHERE, EBUSY);
}

// Gives f, complete and synced, what the table carries, syncs it again and
// renames it over the table, provided the table is unchanged, still under
// its names and still leased, and f still under its own and as it was
// written. A file that is not renamed is made private again at once.
static bool install(REWRITE *rw, NEW_FILE *f)
{
    if (!still_under_its_name(f))
        return false;
    struct stat written, given;
    bool guarded = false;
    bool ok = examine_new(f, &written) && guard_handover(rw, f, &guarded) &&
              db_attributes_give(f->fd, &rw->table, rw->attributes, true) &&
              (io_fsync(f->fd) == 0 || db_new_file_fail(f, RF_SYNC)) && examine_new(f, &given) &&
              db_check_new_unchanged(f, &written, false) && still_leased(rw) &&
              db_check_leads_to(rw->dir_fd, rw->target_name, AT_SYMLINK_NOFOLLOW, &rw->table, RF_MOVED) &&
              db_check_leads_to(AT_FDCWD, rw->db->file_name.c_str(), 0, &rw->table, RF_MOVED) &&
              db_check_unchanged(rw->table_fd, &rw->table) && still_under_its_name(f) &&
              db_check_new_unchanged(f, &given, true) && still_guarded(f, guarded) && still_leased(rw);
    if (ok && db_temp_rename(f->dir_fd, f->name, rw->dir_fd, rw->target_name) != 0) {
        rw->cross_device = errno == EXDEV;
        ok = db_new_file_fail(f, RF_RENAME);
    }
    // Now the table, or about to go: an opener waits for nothing.
    if (guarded)
        db_lease_release(f->fd);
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

// The handle moves to the new file, as db_open leaves it, modified set and
// its header already stamped.
static void take_new_table(DB *db, NEW_FILE *result, int32_t kept)
{
    db_lease_release(fileno(db->stream));
    io_fclose(db->stream);
    db->stream = result->stream;
    db_new_file_init(result, result->dir_fd, result->place);
    db->stream_used = false;
    db->read_last = false;
    db->modified = 1;
    db->header_stamped = true;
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

    bool ok = begin_rewrite(&rw) && create_new_file(&rw, &rw.temp) && lease_had_rights(&rw) &&
              db_write_new_table(db, &rw.temp, rw.header, keep, &kept, true) && replace_table(&rw);
    if (ok) {
        db_rewrite_clear();
        take_new_table(db, rw.result, kept);
    } else {
        if (rw.read_only) {
            db_lease_release(rw.table_fd);
            // Where the table cannot be opened for writing again, the handle reads it on.
            db_table_writable(db, rw.target, &rw.table);
        }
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
    db_lease_watch_end();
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
