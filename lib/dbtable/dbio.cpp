// The seam as the programs link it: each operation is the real one.
#include "dbio.h"
#include "realio.h"

// Passes each call straight to its real_ counterpart with the arguments in the same order and
// returns the result as it comes, keeping no state and leaving errno as the real operation set it,
// since callers such as read_stopped and list_names read errno right after a failure.
int io_open(const char *path, int flags, mode_t mode) { return real_open(path, flags, mode); }
int io_openat(int dir_fd, const char *path, int flags, mode_t mode) { return real_openat(dir_fd, path, flags, mode); }
int io_reopen(int path_fd, int flags) { return real_reopen(path_fd, flags); }
ssize_t io_read_fd(int fd, void *buf, size_t n) { return real_read_fd(fd, buf, n); }
ssize_t io_pread_fd(int fd, void *buf, size_t n, off_t offset) { return real_pread_fd(fd, buf, n, offset); }
off_t io_lseek(int fd, off_t offset, int whence) { return real_lseek(fd, offset, whence); }
int io_close_fd(int fd) { return real_close_fd(fd); }
FILE *io_fdopen(int fd, const char *mode) { return real_fdopen(fd, mode); }
// The result counts bytes, not items: read_record compares it with record_len, so 60 bytes of a
// 100-byte record count as a short read.
size_t io_fread(void *buf, size_t n, FILE *f) { return real_fread(buf, n, f); }
int io_getc(FILE *f) { return real_getc(f); }
size_t io_fwrite(const void *buf, size_t n, FILE *f) { return real_fwrite(buf, n, f); }
// db_write seeks back to where it began after writing, which also meets the C rule that a stream
// be repositioned between a write and a following read.
int io_fseek(FILE *f, off_t offset, int whence) { return real_fseek(f, offset, whence); }
off_t io_ftell(FILE *f) { return real_ftell(f); }
int io_fflush(FILE *f) { return real_fflush(f); }
int io_fclose(FILE *f) { return real_fclose(f); }
int io_fsync(int fd) { return real_fsync(fd); }
int io_renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    return real_renameat(from_dir, from, to_dir, to);
}
int io_unlinkat(int dir_fd, const char *path) { return real_unlinkat(dir_fd, path); }
void io_today(int *year, int *month, int *day) { real_today(year, month, day); }
int io_dup(int fd) { return real_dup(fd); }
int io_set_blocking(int fd) { return real_set_blocking(fd); }
int io_fstat(int fd, struct stat *st) { return real_fstat(fd, st); }
int io_lstat(const char *path, struct stat *st) { return real_lstat(path, st); }
int io_fstatat(int dir_fd, const char *path, struct stat *st, int flags) { return real_fstatat(dir_fd, path, st, flags); }
int io_fchmod(int fd, mode_t mode) { return real_fchmod(fd, mode); }
// An id of -1 leaves that side unchanged; give_owner_and_group relies on this to set owner and
// group in two calls and tell which one failed.
int io_fchown(int fd, uid_t owner, gid_t group) { return real_fchown(fd, owner, group); }
char *io_realpath(const char *path) { return real_realpath(path); }
// Such a lock belongs to the open file description, so duplicates of fd share it, and closing an
// unrelated descriptor of the same file does not drop it.
int io_ofd_lock(int fd, struct flock *lock) { return real_ofd_lock(fd, lock); }
ssize_t io_flistxattr(int fd, char *names, size_t size) { return real_flistxattr(fd, names, size); }
ssize_t io_fgetxattr(int fd, const char *name, void *value, size_t size) { return real_fgetxattr(fd, name, value, size); }
int io_fsetxattr(int fd, const char *name, const void *value, size_t size)
{
    return real_fsetxattr(fd, name, value, size);
}
// remove_others takes ENODATA from here as success, the attribute being gone already.
int io_fremovexattr(int fd, const char *name) { return real_fremovexattr(fd, name); }
int io_dup_onto(int from, int fd) { return real_dup_onto(from, fd); }
int io_set_lease(int fd, int type) { return real_set_lease(fd, type); }
int io_get_lease(int fd) { return real_get_lease(fd); }
// On -1 db_attributes_probe skips its trial and reports success.
int io_open_unnamed(int dir_fd) { return real_open_unnamed(dir_fd); }
int io_get_inode_flags(int fd, int *flags) { return real_get_inode_flags(fd, flags); }
int io_set_inode_flags(int fd, int flags) { return real_set_inode_flags(fd, flags); }
