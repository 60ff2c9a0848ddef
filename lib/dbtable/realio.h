// The real file operations behind the seam of dbio.h, one for each io_
// function and with its contract. Only the seam calls them: dbio.cpp
// directly, the tests' seam after checking for a failure it was asked for.
#ifndef REALIO_H
#define REALIO_H

#include <cstddef>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

int real_open(const char *path, int flags, mode_t mode);
ssize_t real_read_fd(int fd, void *buf, size_t n);
ssize_t real_pread_fd(int fd, void *buf, size_t n, off_t offset);
off_t real_lseek(int fd, off_t offset, int whence);
int real_close_fd(int fd);
FILE *real_fdopen(int fd, const char *mode);
size_t real_fread(void *buf, size_t n, FILE *f);
size_t real_fwrite(const void *buf, size_t n, FILE *f);
int real_fseek(FILE *f, off_t offset, int whence);
off_t real_ftell(FILE *f);
int real_fflush(FILE *f);
int real_fclose(FILE *f);
int real_fsync(int fd);
int real_rename(const char *from, const char *to);
int real_unlink(const char *path);
void real_today(int *year, int *month, int *day);
int real_dup(int fd);
int real_set_blocking(int fd);
int real_fstat(int fd, struct stat *st);
int real_lstat(const char *path, struct stat *st);
int real_fchmod(int fd, mode_t mode);
int real_fchown(int fd, uid_t owner, gid_t group);
char *real_realpath(const char *path);

#endif
