// The real file operations behind the seam of dbio.h, one for each io_
// function and with its contract. Only the seam calls them: dbio.cpp
// directly, the tests' seam after checking for a failure it was asked for.
#ifndef REALIO_H
#define REALIO_H

#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// Passes file work to POSIX, Linux and stdio calls, whose return values and errno carry failures
// back. The stream reads and writes take no stdio lock, so two threads must not use one stream at
// once.
int real_open(const char *path, int flags, mode_t mode);
int real_openat(int dir_fd, const char *path, int flags, mode_t mode);
// Opens through the descriptor's /proc link, so the result has an offset and flags of its own,
// unlike a duplicate.
int real_reopen(int path_fd, int flags);
ssize_t real_read_fd(int fd, void *buf, size_t n);
ssize_t real_pread_fd(int fd, void *buf, size_t n, off_t offset);
off_t real_lseek(int fd, off_t offset, int whence);
int real_close_fd(int fd);
FILE *real_fdopen(int fd, const char *mode);
size_t real_fread(void *buf, size_t n, FILE *f);
int real_getc(FILE *f);
size_t real_fwrite(const void *buf, size_t n, FILE *f);
int real_fseek(FILE *f, off_t offset, int whence);
off_t real_ftell(FILE *f);
int real_fflush(FILE *f);
int real_fclose(FILE *f);
int real_fsync(int fd);
int real_renameat(int from_dir, const char *from, int to_dir, const char *to);
int real_unlinkat(int dir_fd, const char *path);
// The year counts from 1900 and the month from 1: 5 March 2024 gives 124, 3, 5.
void real_today(int *year, int *month, int *day);
// The duplicate is numbered 3 or higher, clear of the standard streams, and shares its offset with
// fd.
int real_dup(int fd);
int real_set_blocking(int fd);
int real_fstat(int fd, struct stat *st);
int real_lstat(const char *path, struct stat *st);
int real_fstatat(int dir_fd, const char *path, struct stat *st, int flags);
int real_fchmod(int fd, mode_t mode);
int real_fchown(int fd, uid_t owner, gid_t group);
char *real_realpath(const char *path);
// A conflicting lock fails the call at once instead of waiting.
int real_ofd_lock(int fd, struct flock *lock);
ssize_t real_flistxattr(int fd, char *names, size_t size);
ssize_t real_fgetxattr(int fd, const char *name, void *value, size_t size);
int real_fsetxattr(int fd, const char *name, const void *value, size_t size);
int real_fremovexattr(int fd, const char *name);
// Equal descriptors fail with EINVAL, where dup2 would succeed.
int real_dup_onto(int from, int fd);
int real_set_lease(int fd, int type);
int real_get_lease(int fd);
int real_open_unnamed(int dir_fd);
int real_get_inode_flags(int fd, int *flags);
int real_set_inode_flags(int fd, int flags);

#endif
