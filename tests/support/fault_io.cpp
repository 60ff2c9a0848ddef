#include "fault_io.h"
#include "dbio.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
struct Fault {
    bool armed;
    int skip;
    bool sticky;
    int calls;
};
Fault faults[FAULT_OP_COUNT];
int fault_error[FAULT_OP_COUNT];    // errno of an armed failure, 0 for EIO
int fault_signal[FAULT_OP_COUNT];   // signal an armed call raises in place of failing
bool fixed_today;
int today_year, today_month, today_day;

bool fails(FaultOp op)
{
    Fault &f = faults[op];
    f.calls++;
    if (!f.armed)
        return false;
    if (f.skip > 0) {
        f.skip--;
        return false;
    }
    if (!f.sticky)
        f.armed = false;
    if (fault_signal[op]) {
        f.armed = false;
        raise(fault_signal[op]);
        return false;
    }
    errno = fault_error[op] ? fault_error[op] : EIO;
    return true;
}
} // namespace

void fault_arm(FaultOp op, int skip, bool sticky)
{
    faults[op] = {true, skip, sticky, faults[op].calls};
    fault_error[op] = 0;
    fault_signal[op] = 0;
}
void fault_arm_errno(FaultOp op, int error, int skip, bool sticky)
{
    fault_arm(op, skip, sticky);
    fault_error[op] = error;
}
void fault_arm_signal(FaultOp op, int sig, int skip)
{
    fault_arm(op, skip, false);
    fault_signal[op] = sig;
}
void fault_reset()
{
    for (Fault &f : faults)
        f = {};
    fixed_today = false;
}
int fault_calls(FaultOp op) { return faults[op].calls; }
void fault_set_today(int year, int month, int day)
{
    fixed_today = true;
    today_year = year;
    today_month = month;
    today_day = day;
}

int io_open(const char *path, int flags, mode_t mode) { return fails(FAULT_OPEN) ? -1 : open(path, flags, mode); }
int io_openat(int dir_fd, const char *path, int flags, mode_t mode)
{
    return fails(FAULT_OPEN) ? -1 : openat(dir_fd, path, flags, mode);
}

namespace {
ssize_t read_whole(int fd, void *buf, size_t n, off_t offset)
{
    size_t got = 0;
    while (got < n) {
        char *to = static_cast<char *>(buf) + got;
        ssize_t r = offset < 0 ? read(fd, to, n - got) : pread(fd, to, n - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}
} // namespace

ssize_t io_read_fd(int fd, void *buf, size_t n) { return fails(FAULT_READ_FD) ? -1 : read_whole(fd, buf, n, -1); }
ssize_t io_pread_fd(int fd, void *buf, size_t n, off_t offset)
{
    return fails(FAULT_PREAD_FD) ? -1 : read_whole(fd, buf, n, offset);
}

off_t io_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
int io_close_fd(int fd) { return close(fd); }
FILE *io_fdopen(int fd, const char *mode) { return fails(FAULT_FDOPEN) ? nullptr : fdopen(fd, mode); }

size_t io_fread(void *buf, size_t n, FILE *f)
{
    if (fails(FAULT_FREAD))
        return fread(buf, 1, n / 2, f);
    return fread(buf, 1, n, f);
}

size_t io_fwrite(const void *buf, size_t n, FILE *f)
{
    if (fails(FAULT_FWRITE))
        return fwrite(buf, 1, n / 2, f);
    return fwrite(buf, 1, n, f);
}

int io_fseek(FILE *f, off_t offset, int whence) { return fails(FAULT_FSEEK) ? -1 : fseeko(f, offset, whence); }
off_t io_ftell(FILE *f) { return ftello(f); }
int io_fflush(FILE *f) { return fails(FAULT_FFLUSH) ? EOF : fflush(f); }

int io_fclose(FILE *f)
{
    int r = fclose(f);
    return fails(FAULT_FCLOSE) ? EOF : r;
}

int io_fsync(int fd) { return fails(FAULT_FSYNC) ? -1 : fsync(fd); }
int io_renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    return fails(FAULT_RENAME) ? -1 : renameat(from_dir, from, to_dir, to);
}
int io_unlinkat(int dir_fd, const char *path) { return fails(FAULT_UNLINK) ? -1 : unlinkat(dir_fd, path, 0); }
int io_dup(int fd) { return fails(FAULT_DUP) ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int io_fstat(int fd, struct stat *st) { return fails(FAULT_FSTAT) ? -1 : fstat(fd, st); }
int io_lstat(const char *path, struct stat *st) { return fails(FAULT_LSTAT) ? -1 : lstat(path, st); }
int io_fstatat(int dir_fd, const char *path, struct stat *st, int flags)
{
    return fails(FAULT_FSTATAT) ? -1 : fstatat(dir_fd, path, st, flags);
}
int io_fchmod(int fd, mode_t mode) { return fails(FAULT_FCHMOD) ? -1 : fchmod(fd, mode); }
int io_fchown(int fd, uid_t owner, gid_t group) { return fails(FAULT_FCHOWN) ? -1 : fchown(fd, owner, group); }
char *io_realpath(const char *path) { return fails(FAULT_REALPATH) ? nullptr : realpath(path, nullptr); }
int io_ofd_lock(int fd, struct flock *lock) { return fails(FAULT_LOCK) ? -1 : fcntl(fd, F_OFD_SETLK, lock); }
ssize_t io_flistxattr(int fd, char *names, size_t size)
{
    return fails(FAULT_FLISTXATTR) ? -1 : flistxattr(fd, names, size);
}
ssize_t io_fgetxattr(int fd, const char *name, void *value, size_t size)
{
    return fails(FAULT_FGETXATTR) ? -1 : fgetxattr(fd, name, value, size);
}
int io_fsetxattr(int fd, const char *name, const void *value, size_t size)
{
    return fails(FAULT_FSETXATTR) ? -1 : fsetxattr(fd, name, value, size, 0);
}
int io_fremovexattr(int fd, const char *name) { return fails(FAULT_FREMOVEXATTR) ? -1 : fremovexattr(fd, name); }

void io_today(int *year, int *month, int *day)
{
    if (fixed_today) {
        *year = today_year;
        *month = today_month;
        *day = today_day;
        return;
    }
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    *year = local.tm_year;
    *month = local.tm_mon + 1;
    *day = local.tm_mday;
}
