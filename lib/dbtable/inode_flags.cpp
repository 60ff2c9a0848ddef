// The inode flags (those chattr sets and lsattr shows) that a table's
// replacement carries: the ones set for the file's own sake, such as
// synchronous writes, no dump, no access times, compression or no copy on
// write. They are given to the new file while it is still empty, where
// compression and copy on write take effect. An immutable or append-only
// table cannot be replaced, and is refused. The flags a file system keeps for
// itself (extents, inline data, encryption, verity, huge file) are its own.
#include "dbtable_private.h"
#include "dbio.h"

#include <cerrno>
#include <linux/fs.h>

constexpr int CARRIED_FLAGS = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                              FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_NOCOMP_FL | FS_DAX_FL;
constexpr int UNREPLACEABLE_FLAGS = FS_IMMUTABLE_FL | FS_APPEND_FL;

// A file system that keeps no inode flags knows no such request.
static bool keeps_no_flags(int error)
{
    return error == ENOTTY || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

bool db_read_inode_flags(int fd, int *flags)
{
    int now = 0;
    if (io_get_inode_flags(fd, &now) != 0) {
        if (!keeps_no_flags(errno))
            return db_rewrite_fail(RF_READ_FLAGS);
        now = 0;
    }
    if (now & UNREPLACEABLE_FLAGS)
        return db_rewrite_refuse(RF_IMMUTABLE, EPERM);
    *flags = now & CARRIED_FLAGS;
    return true;
}

bool db_give_inode_flags(int fd, int flags)
{
    int now = 0;
    if (io_get_inode_flags(fd, &now) != 0)
        return (flags == 0 && keeps_no_flags(errno)) || db_rewrite_fail(RF_FLAGS);
    int wanted = (now & ~CARRIED_FLAGS) | flags;
    if (wanted == now)
        return true;
    if (io_set_inode_flags(fd, wanted) != 0 || io_get_inode_flags(fd, &now) != 0)
        return db_rewrite_fail(RF_FLAGS);
    // A file system may pass over a flag it does not keep.
    if ((now & CARRIED_FLAGS) != flags)
        return db_rewrite_refuse(RF_FLAGS, EOPNOTSUPP);
    return true;
}
