// The benchmark's floor: reads a file from its start to its end with read()
// in 4096-byte blocks, the block size of every reading program's stream, and
// looks at none of the bytes. No program that reads a table through such a
// stream can take less time on the same file. Prints the number of bytes
// read, which the benchmark checks against the file's size.
//
// Written in the C subset of C++, so that the build needs no second compiler.
//
// Exit status: 0 when the whole file was read, 1 on a failed open or read,
// 2 for a bad command line.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum {
    BLOCK_SIZE = 4096,
    PAGE_BYTES = 4096,
    // Where the buffer starts in its page. The kernel copies each block from
    // one page of the file; into a buffer that starts on a page boundary
    // too, that copy was measured a fifth slower than into one that starts
    // a cache line or more into its page, so that the floor would depend on
    // where the linker happened to put a static buffer. It starts one cache
    // line in.
    BUFFER_OFFSET = 64
};

int main(int argc, char **argv)
{
    if (argc != 2) {
        fputs("usage: read_floor FILE\n", stderr);
        return 2;
    }
    char *area = (char *)aligned_alloc(PAGE_BYTES, 2 * PAGE_BYTES);
    if (!area) {
        perror("read_floor");
        return 1;
    }
    char *block = area + BUFFER_OFFSET;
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
    free(area);
    printf("%lld\n", total);
    return 0;
}
