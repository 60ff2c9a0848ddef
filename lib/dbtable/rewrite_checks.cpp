// What must hold for a rewrite to replace a table: the table locked against
// other rewrites, plausibly a table of the dBase family, with one name only,
// that name still leading to the file that was read, the file unchanged
// since the rewrite began, and the new file unchanged since it was written.
#include "dbtable_private.h"
#include "dbio.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>

// The version bytes of the dBase family: dBase II to 7, FoxBASE, FoxPro,
// Visual FoxPro, with and without memo files.
static const unsigned char DBASE_VERSIONS[] = {0x02, 0x03, 0x04, 0x05, 0x07, 0x30, 0x31, 0x32, 0x43, 0x63,
                                               0x7B, 0x83, 0x87, 0x8B, 0x8C, 0xCB, 0xE5, 0xF5, 0xFB};
constexpr int DB_HDR_VERSION = 0;

// A lock on the whole file, from offset 0 to its end whatever its length.
static bool set_lock(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return io_ofd_lock(fd, &lock) == 0;
}

bool db_lock_table(int fd, short type)
{
    if (set_lock(fd, type))
        return true;
    if (errno == EAGAIN || errno == EACCES)
        return db_rewrite_fail(RF_LOCKED);
    return db_rewrite_fail(RF_LOCK);
}

void db_lock_new_file(int fd)
{
    int saved_errno = errno;
    set_lock(fd, F_WRLCK);
    errno = saved_errno;
}

void db_unlock_table(int fd)
{
    int saved_errno = errno;
    set_lock(fd, F_UNLCK);
    errno = saved_errno;
}

bool db_check_table(const DB *db, const struct stat *st)
{
    if (db->record_count < 0 || db->header_len > st->st_size)
        return db_rewrite_refuse(RF_NOT_A_TABLE, EINVAL);
    if (st->st_nlink > 1)
        return db_rewrite_refuse(RF_HARD_LINKS, EMLINK);
    return true;
}

bool db_check_header(const DB *db, const unsigned char *header)
{
    const unsigned char *versions_end = std::end(DBASE_VERSIONS);
    if (std::find(std::begin(DBASE_VERSIONS), versions_end, header[DB_HDR_VERSION]) == versions_end)
        return db_rewrite_refuse(RF_NOT_A_TABLE, EINVAL);
    if (db_get32(header + DB_HDR_RECORD_COUNT) != db->record_count ||
        db_get16(header + DB_HDR_HEADER_LEN) != db->header_len ||
        db_get16(header + DB_HDR_RECORD_LEN) != db->record_len)
        return db_rewrite_refuse(RF_CHANGED, EBUSY);
    return true;
}

bool db_check_leads_to(int dir_fd, const char *name, int flags, const struct stat *st, REWRITE_FAULT fault,
                       const char *file, const char *place)
{
    struct stat now;
    int r = io_fstatat(dir_fd, name, &now, flags);
    if (r != 0 && errno != ENOENT)
        return file ? db_rewrite_fail(RF_EXAMINE_NEW, file, place) : db_rewrite_fail(RF_FOLLOW);
    if (r == 0 && now.st_dev == st->st_dev && now.st_ino == st->st_ino)
        return true;
    errno = ESTALE;
    return db_rewrite_fail(fault, file, place);
}

static bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static bool same_state(const struct stat &now, const struct stat *st, bool ctime)
{
    return now.st_size == st->st_size && same_time(now.st_mtim, st->st_mtim) &&
           (!ctime || same_time(now.st_ctim, st->st_ctim));
}

bool db_check_unchanged(int fd, const struct stat *st)
{
    struct stat now;
    if (io_fstat(fd, &now) != 0)
        return db_rewrite_fail(RF_EXAMINE);
    if (!same_state(now, st, true))
        return db_rewrite_refuse(RF_CHANGED, EBUSY);
    return true;
}

bool db_check_new_unchanged(const NEW_FILE *f, const struct stat *st, bool ctime)
{
    struct stat now;
    if (io_fstat(f->fd, &now) != 0)
        return db_new_file_fail(f, RF_EXAMINE_NEW);
    if (!same_state(now, st, ctime)) {
        errno = EBUSY;
        return db_new_file_fail(f, RF_CHANGED_NEW);
    }
    return true;
}
