// Descriptors 0, 1 and 2 open before anything else is: a closed one is
// opened on /dev/null, so no table can take a standard stream's place.
#include "toolframe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

static const char NULL_DEVICE[] = "/dev/null";

// The direction in which no use of the descriptor can succeed: input only
// writes, output and error only read.
static int useless_direction(int fd)
{
    return fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
}

void tool_open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lower descriptors are open by now, so open takes fd itself.
        int null = open(NULL_DEVICE, useless_direction(fd) | O_NOCTTY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}
