// The benchmark's floor: reads a file from its start to its end with read()
// into one 4096-byte buffer, the block size of every reading program's
// stream, and looks at none of the bytes. No program that reads a table
// through such a stream can take less time on the same file. Prints the
// number of bytes read, which the benchmark checks against the file's size.
//
// Written in the C subset of C++, so that the build needs no second compiler.
//
// Exit status: 0 when the whole file was read, 1 on a failed open or read,
// 2 for a bad command line.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

enum { BLOCK_SIZE = 4096 };

static char block[BLOCK_SIZE];

int main(int argc, char **argv)
{
    if (argc != 2) {
        fputs("usage: read_floor FILE\n", stderr);
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    long long total = 0;
    for (;;) {
        ssize_t got = read(fd, block, BLOCK_SIZE);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            perror(argv[1]);
            return 1;
        }
        total += got;
    }
    close(fd);
    printf("%lld\n", total);
    return 0;
}
