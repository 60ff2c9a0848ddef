// The file operations under dbtable. Everything the library does to a file
// goes through these, so that tests can link a version that fails on demand:
// dbio.cpp makes each one the real operation of realio.h, and the tests' seam
// puts a failure on demand in front of that same real operation.
#ifndef DBIO_H
#define DBIO_H

#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

int io_open(const char *path, int flags, mode_t mode);
int io_openat(int dir_fd, const char *path, int flags, mode_t mode);
// Opens anew, with flags, the very file a descriptor (O_PATH, or any other)
// stands for (by its entry in /proc/self/fd); the descriptor, or -1, with
// errno ENOENT where /proc is not mounted.
int io_reopen(int path_fd, int flags);
// Reads up to n bytes, retrying short reads; the count read, or -1.
ssize_t io_read_fd(int fd, void *buf, size_t n);
// As io_read_fd, from offset, leaving the descriptor's position alone.
ssize_t io_pread_fd(int fd, void *buf, size_t n, off_t offset);
off_t io_lseek(int fd, off_t offset, int whence);
int io_close_fd(int fd);
FILE *io_fdopen(int fd, const char *mode);
size_t io_fread(void *buf, size_t n, FILE *f);
// The stream's next byte, its buffer refilled when empty; EOF at the end or on error.
int io_getc(FILE *f);
size_t io_fwrite(const void *buf, size_t n, FILE *f);
int io_fseek(FILE *f, off_t offset, int whence);
off_t io_ftell(FILE *f);
int io_fflush(FILE *f);
int io_fclose(FILE *f);
int io_fsync(int fd);
int io_renameat(int from_dir, const char *from, int to_dir, const char *to);
int io_unlinkat(int dir_fd, const char *path);
// Today's local date: years since 1900, month 1-12, day 1-31.
void io_today(int *year, int *month, int *day);

// Clears O_NONBLOCK; 0, or -1.
int io_set_blocking(int fd);

// Used by the whole-table rewrites.
// A close-on-exec duplicate above the standard descriptors 0 to 2, or -1.
int io_dup(int fd);
int io_fstat(int fd, struct stat *st);
int io_lstat(const char *path, struct stat *st);
int io_fstatat(int dir_fd, const char *path, struct stat *st, int flags);
int io_fchmod(int fd, mode_t mode);
int io_fchown(int fd, uid_t owner, gid_t group);
// The absolute name of the file that path leads to, links followed, in
// storage to be released with free(); null on failure.
char *io_realpath(const char *path);
// Sets or clears an open-file-description record lock, without waiting.
int io_ofd_lock(int fd, struct flock *lock);
ssize_t io_flistxattr(int fd, char *names, size_t size);
ssize_t io_fgetxattr(int fd, const char *name, void *value, size_t size);
int io_fsetxattr(int fd, const char *name, const void *value, size_t size);
int io_fremovexattr(int fd, const char *name);
// Makes fd a close-on-exec descriptor of what from is open on (the file
// fd was open on is closed); fd, or -1.
int io_dup_onto(int from, int fd);
// Takes a lease on fd (F_RDLCK, F_WRLCK), broken with SIGIO carrying its
// reason, or gives it up (F_UNLCK); 0, or -1.
int io_set_lease(int fd, int type);
// The lease on fd as F_GETLEASE tells it: the type it holds, or the type it
// is being broken to; -1 on failure.
int io_get_lease(int fd);
// A file without a name in the directory (O_TMPFILE), readable and writable
// by its owner alone; the descriptor, or -1.
int io_open_unnamed(int dir_fd);
// The file's inode flags (FS_IOC_GETFLAGS, FS_IOC_SETFLAGS); 0, or -1.
int io_get_inode_flags(int fd, int *flags);
int io_set_inode_flags(int fd, int flags);

#endif
