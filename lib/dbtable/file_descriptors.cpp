// File descriptors the library opens, kept off the standard ones.
#include "dbtable_private.h"
#include "dbio.h"

#include <cerrno>
#include <unistd.h>

int db_off_standard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    int moved = io_dup(fd);
    int error = errno;
    io_close_fd(fd);
    errno = error;
    return moved;
}
