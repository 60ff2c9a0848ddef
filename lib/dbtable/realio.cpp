// The real file operations behind the seam: each does what its io_
// counterpart promises, reads retried until whole, end of file or failure.
#include "realio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <csignal>
#include <limits>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

int real_open(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }
int real_openat(int dir_fd, const char *path, int flags, mode_t mode) { return openat(dir_fd, path, flags, mode); }

// Where the process's own descriptors appear as links to their files.
static const char OWN_DESCRIPTORS[] = "/proc/self/fd/";

int real_reopen(int path_fd, int flags)
{
    char path[sizeof OWN_DESCRIPTORS + std::numeric_limits<int>::digits10 + 1];
    snprintf(path, sizeof path, "%s%d", OWN_DESCRIPTORS, path_fd);
    return open(path, flags);
}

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

ssize_t real_read_fd(int fd, void *buf, size_t n) { return read_whole(fd, buf, n, -1); }
ssize_t real_pread_fd(int fd, void *buf, size_t n, off_t offset) { return read_whole(fd, buf, n, offset); }

off_t real_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
int real_close_fd(int fd) { return close(fd); }
FILE *real_fdopen(int fd, const char *mode) { return fdopen(fd, mode); }
size_t real_fread(void *buf, size_t n, FILE *f) { return fread_unlocked(buf, 1, n, f); }
int real_getc(FILE *f) { return getc_unlocked(f); }
// With the GNU C library, bytes that fit in the room left in the buffer of
// a stream that is writing are put there as fwrite itself puts them,
// without its call chain; anything else goes through fwrite. The library
// leaves no room (its write end at its write position) in a stream that is
// reading, has just been moved, or is line buffered or unbuffered.
size_t real_fwrite(const void *buf, size_t n, FILE *f)
{
#if defined(__GLIBC__)
    if (n > 0 && f->_IO_write_ptr < f->_IO_write_end
        && n <= static_cast<size_t>(f->_IO_write_end - f->_IO_write_ptr)) {
        memcpy(f->_IO_write_ptr, buf, n);
        f->_IO_write_ptr += n;
        return n;
    }
#endif
    return fwrite_unlocked(buf, 1, n, f);
}
int real_fseek(FILE *f, off_t offset, int whence) { return fseeko(f, offset, whence); }
off_t real_ftell(FILE *f) { return ftello(f); }
int real_fflush(FILE *f) { return fflush(f); }
int real_fclose(FILE *f) { return fclose(f); }
int real_fsync(int fd) { return fsync(fd); }
int real_renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    return renameat(from_dir, from, to_dir, to);
}
int real_unlinkat(int dir_fd, const char *path) { return unlinkat(dir_fd, path, 0); }
int real_dup(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }
int real_set_blocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}
int real_fstat(int fd, struct stat *st) { return fstat(fd, st); }
int real_lstat(const char *path, struct stat *st) { return lstat(path, st); }
int real_fstatat(int dir_fd, const char *path, struct stat *st, int flags) { return fstatat(dir_fd, path, st, flags); }
int real_fchmod(int fd, mode_t mode) { return fchmod(fd, mode); }
int real_fchown(int fd, uid_t owner, gid_t group) { return fchown(fd, owner, group); }
char *real_realpath(const char *path) { return realpath(path, nullptr); }
int real_ofd_lock(int fd, struct flock *lock) { return fcntl(fd, F_OFD_SETLK, lock); }
ssize_t real_flistxattr(int fd, char *names, size_t size) { return flistxattr(fd, names, size); }
ssize_t real_fgetxattr(int fd, const char *name, void *value, size_t size) { return fgetxattr(fd, name, value, size); }
int real_fsetxattr(int fd, const char *name, const void *value, size_t size)
{
    return fsetxattr(fd, name, value, size, 0);
}
int real_fremovexattr(int fd, const char *name) { return fremovexattr(fd, name); }

int real_dup_onto(int from, int fd) { return dup3(from, fd, O_CLOEXEC); }
// The signal is given explicitly, so that its handler learns from the
// signal's code that the kernel sent it.
int real_set_lease(int fd, int type)
{
    if (type != F_UNLCK && fcntl(fd, F_SETSIG, SIGIO) != 0)
        return -1;
    return fcntl(fd, F_SETLEASE, type);
}
int real_get_lease(int fd) { return fcntl(fd, F_GETLEASE); }
int real_open_unnamed(int dir_fd) { return openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }
int real_get_inode_flags(int fd, int *flags) { return ioctl(fd, FS_IOC_GETFLAGS, flags); }
int real_set_inode_flags(int fd, int flags) { return ioctl(fd, FS_IOC_SETFLAGS, &flags); }

void real_today(int *year, int *month, int *day)
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    *year = local.tm_year;
    *month = local.tm_mon + 1;
    *day = local.tm_mday;
}
