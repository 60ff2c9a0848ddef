// Standard output: every write checked, the first failure remembered, and
// reported once at the end by tool_end with EXIT_WRITE_ERROR.
#include "toolframe.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdio_ext.h>

// The reason of the first failed write to standard output, 0 while none failed.
static int output_errno;

static void note_failure()
{
    if (!output_errno)
        output_errno = errno ? errno : EIO;
}

void out_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (vprintf(format, args) < 0)
        note_failure();
    va_end(args);
}

void out_write(const void *bytes, size_t count)
{
    if (fwrite_unlocked(bytes, 1, count, stdout) != count)
        note_failure();
}

void out_putc(int c)
{
    if (putc_unlocked(c, stdout) == EOF)
        note_failure();
}

void out_flush()
{
    if (fflush(stdout) != 0)
        note_failure();
}

int tool_end(int status)
{
    bool pending = __fpending(stdout) != 0;
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout))
        note_failure();
    // A standard output that was closed from the start fails its close: no
    // fault while nothing was to be written there.
    errno = 0;
    if (fclose(stdout) != 0 && (pending || errno != EBADF))
        note_failure();
    if (!output_errno)
        return status;
    warn("write error: %s", strerror(output_errno));
    return EXIT_WRITE_ERROR;
}
