// Opening the file a table's name leads to. Only a regular file is ever
// opened: a FIFO, socket, device or directory is refused before it is
// opened, so that opening it has no effect of its own (a writer blocked on a
// FIFO is not let through, a device is not set going), and what is opened is
// the file that was looked at, whatever the name is made to lead to meanwhile.
#include "dbtable_private.h"
#include "dbio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

// A table is opened for reading and writing, and without waiting: an open
// that would wait (on a lease another process holds) fails at once.
// O_NONBLOCK is cleared once the file is open.
constexpr int TABLE_OPEN_FLAGS = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

static bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// fd, blocking, when it holds the regular file seen; else -1, fd closed.
static int keep_if_seen(int fd, const struct stat &seen)
{
    if (fd < 0)
        return -1;
    struct stat st;
    if (io_fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && same_file(st, seen) && io_set_blocking(fd) == 0)
        return fd;
    io_close_fd(fd);
    return -1;
}

// The name is looked up into an O_PATH descriptor, which opens nothing, and
// the file it stands for is opened anew through that descriptor. *no_proc is
// set when that cannot be done for want of /proc.
static int open_through_path(const char *name, bool *no_proc)
{
    *no_proc = false;
    int path_fd = db_off_standard(io_open(name, O_PATH | O_CLOEXEC, 0));
    if (path_fd < 0)
        return -1;
    struct stat seen;
    int fd = -1;
    if (io_fstat(path_fd, &seen) == 0 && S_ISREG(seen.st_mode)) {
        fd = db_off_standard(io_reopen(path_fd, TABLE_OPEN_FLAGS));
        *no_proc = fd < 0 && errno == ENOENT;
        fd = keep_if_seen(fd, seen);
    }
    io_close_fd(path_fd);
    return fd;
}

// Without /proc: the name is looked at, opened, and the open file checked to
// be the one looked at. A FIFO put under the name between the look and the
// open is opened (and refused), which a writer blocked on it then notices.
static int open_after_look(const char *name)
{
    struct stat seen;
    if (io_fstatat(AT_FDCWD, name, &seen, 0) != 0 || !S_ISREG(seen.st_mode))
        return -1;
    return keep_if_seen(db_off_standard(io_open(name, TABLE_OPEN_FLAGS, 0)), seen);
}

int db_open_table_file(const char *name)
{
    bool no_proc;
    int fd = open_through_path(name, &no_proc);
    return no_proc ? open_after_look(name) : fd;
}
