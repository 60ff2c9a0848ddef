#include "dbio.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

int io_open(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }
int io_openat(int dir_fd, const char *path, int flags, mode_t mode) { return openat(dir_fd, path, flags, mode); }

// Reads up to n bytes, at offset or (offset < 0) at the descriptor's
// position, retrying short reads; the count read, or -1.
static ssize_t read_whole(int fd, void *buf, size_t n, off_t offset)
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

ssize_t io_read_fd(int fd, void *buf, size_t n) { return read_whole(fd, buf, n, -1); }
ssize_t io_pread_fd(int fd, void *buf, size_t n, off_t offset) { return read_whole(fd, buf, n, offset); }

off_t io_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
int io_close_fd(int fd) { return close(fd); }
FILE *io_fdopen(int fd, const char *mode) { return fdopen(fd, mode); }
// A record that lies whole in the stream's buffer is taken from there, as
// getc does byte by byte; anything else goes through fread.
size_t io_fread(void *buf, size_t n, FILE *f)
{
    if (static_cast<size_t>(f->_IO_read_end - f->_IO_read_ptr) >= n) {
        memcpy(buf, f->_IO_read_ptr, n);
        f->_IO_read_ptr += n;
        return n;
    }
    return fread_unlocked(buf, 1, n, f);
}
size_t io_fwrite(const void *buf, size_t n, FILE *f) { return fwrite_unlocked(buf, 1, n, f); }
int io_fseek(FILE *f, off_t offset, int whence) { return fseeko(f, offset, whence); }
off_t io_ftell(FILE *f) { return ftello(f); }
int io_fflush(FILE *f) { return fflush(f); }
int io_fclose(FILE *f) { return fclose(f); }
int io_fsync(int fd) { return fsync(fd); }
int io_renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    return renameat(from_dir, from, to_dir, to);
}
int io_unlinkat(int dir_fd, const char *path) { return unlinkat(dir_fd, path, 0); }
int io_dup(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int io_fstat(int fd, struct stat *st) { return fstat(fd, st); }
int io_lstat(const char *path, struct stat *st) { return lstat(path, st); }
int io_fstatat(int dir_fd, const char *path, struct stat *st, int flags) { return fstatat(dir_fd, path, st, flags); }
int io_fchmod(int fd, mode_t mode) { return fchmod(fd, mode); }
int io_fchown(int fd, uid_t owner, gid_t group) { return fchown(fd, owner, group); }
char *io_realpath(const char *path) { return realpath(path, nullptr); }
int io_ofd_lock(int fd, struct flock *lock) { return fcntl(fd, F_OFD_SETLK, lock); }
ssize_t io_flistxattr(int fd, char *names, size_t size) { return flistxattr(fd, names, size); }
ssize_t io_fgetxattr(int fd, const char *name, void *value, size_t size) { return fgetxattr(fd, name, value, size); }
int io_fsetxattr(int fd, const char *name, const void *value, size_t size)
{
    return fsetxattr(fd, name, value, size, 0);
}
int io_fremovexattr(int fd, const char *name) { return fremovexattr(fd, name); }

void io_today(int *year, int *month, int *day)
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    *year = local.tm_year;
    *month = local.tm_mon + 1;
    *day = local.tm_mday;
}
