// The seam under dbtable as the tests link it: each operation counted and
// the real one, unless a test armed a failure or a signal; the date may be fixed.
#include "fault_io.h"
#include "dbio.h"
#include "realio.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Puts a switch in front of the real_ file operations, so that a test can make a chosen call go
// wrong. A faultable io_ function asks fails() before giving its result; that counts the call,
// uses up the armed skip, and then lets the call pass, fails it with errno set, raises a signal,
// or leaves an answer due for answering() to collect at once. The plan and the count are globals
// kept per FaultOp, so they carry over from one test to the next until fault_reset() clears them.
// The few wrappers that do not call fails() are neither counted nor able to fail.
struct Fault {
    bool armed;
    // Calls still to be let through; at 0 the next armed call is the one hit.
    int skip;
    bool sticky;
    // Failed calls are counted like passed ones, and counting goes on while nothing is armed.
    int calls;
};
Fault faults[FAULT_OP_COUNT];
int fault_error[FAULT_OP_COUNT];    // errno of an armed failure, 0 for EIO
int fault_signal[FAULT_OP_COUNT];   // signal an armed call raises in place of failing
bool fault_answers[FAULT_OP_COUNT]; // an armed call succeeds with an answer of the seam's
bool answer_due[FAULT_OP_COUNT];    // the call now made is to give that answer
std::string realpath_answer;
bool fixed_today;
int today_year, today_month, today_day;

// True means the caller must report failure, with errno already set. With skip 2 the first two
// calls pass and the third fails; the fourth passes again, or fails too if sticky.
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
    // Disarming comes before the outcome is carried out, so a signal handler that makes the same
    // call is not signalled again.
    if (!f.sticky)
        f.armed = false;
    if (fault_signal[op]) {
        f.armed = false;
        raise(fault_signal[op]);
        return false;
    }
    if (fault_answers[op]) {
        f.armed = false;
        answer_due[op] = true;
        return false;
    }
    // Set last, so that nothing in between can overwrite the errno the caller will see.
    errno = fault_error[op] ? fault_error[op] : EIO;
    return true;
}

// Whether the call fails() just let through is to give the seam's answer.
bool answering(FaultOp op)
{
    // Reading the flag also clears it, so one armed answer serves one call.
    bool due = answer_due[op];
    answer_due[op] = false;
    return due;
}

int other_device(FaultOp op, int result, struct stat *st)
{
    // answering() stands first so that the due answer is used up even when the real call failed;
    // otherwise it would spill into a later one.
    if (answering(op) && result == 0)
        st->st_dev += 1;
    return result;
}
} // namespace

void fault_arm(FaultOp op, int skip, bool sticky)
{
    // The new plan replaces the old one, but the count is carried over: arming in mid-test does
    // not restart fault_calls().
    faults[op] = {true, skip, sticky, faults[op].calls};
    fault_error[op] = 0;
    fault_signal[op] = 0;
    fault_answers[op] = false;
    answer_due[op] = false;
}
void fault_arm_errno(FaultOp op, int error, int skip, bool sticky)
{
    // Must come first, since fault_arm() zeroes fault_error for the operation.
    fault_arm(op, skip, sticky);
    fault_error[op] = error;
}
void fault_arm_signal(FaultOp op, int sig, int skip)
{
    fault_arm(op, skip, false);
    fault_signal[op] = sig;
}
// Takes effect for FAULT_FSTAT and FAULT_FSTATAT, whose wrappers pass their result through
// other_device().
void fault_arm_other_device(FaultOp op, int skip)
{
    fault_arm(op, skip, false);
    fault_answers[op] = true;
}
void fault_arm_realpath(const char *path, int skip)
{
    fault_arm(FAULT_REALPATH, skip, false);
    fault_answers[FAULT_REALPATH] = true;
    realpath_answer = path;
}
// fault_error and fault_signal keep their old values; they are read only for an armed operation,
// and fault_arm() clears them on the way there.
void fault_reset()
{
    for (int op = 0; op < FAULT_OP_COUNT; op++) {
        faults[op] = {};
        fault_answers[op] = false;
        answer_due[op] = false;
    }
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

// Shares FAULT_OPEN with io_openat, so a skip is used up by calls of either kind.
int io_open(const char *path, int flags, mode_t mode) { return fails(FAULT_OPEN) ? -1 : real_open(path, flags, mode); }
int io_openat(int dir_fd, const char *path, int flags, mode_t mode)
{
    return fails(FAULT_OPEN) ? -1 : real_openat(dir_fd, path, flags, mode);
}
int io_reopen(int path_fd, int flags) { return fails(FAULT_REOPEN) ? -1 : real_reopen(path_fd, flags); }
ssize_t io_read_fd(int fd, void *buf, size_t n) { return fails(FAULT_READ_FD) ? -1 : real_read_fd(fd, buf, n); }
ssize_t io_pread_fd(int fd, void *buf, size_t n, off_t offset)
{
    return fails(FAULT_PREAD_FD) ? -1 : real_pread_fd(fd, buf, n, offset);
}
off_t io_lseek(int fd, off_t offset, int whence) { return real_lseek(fd, offset, whence); }
int io_close_fd(int fd) { return real_close_fd(fd); }
FILE *io_fdopen(int fd, const char *mode) { return fails(FAULT_FDOPEN) ? nullptr : real_fdopen(fd, mode); }
// A read from a stream that fails leaves the stream's error indicator set,
// as a read the system refuses does.
static void mark_read_error(FILE *f)
{
#if defined(__GLIBC__)
    // Standard C can test and clear a stream's error indicator but has no call to set it, hence
    // the direct write to glibc's own flag.
    f->_flags |= _IO_ERR_SEEN;
#else
    (void)f;
#endif
}
size_t io_fread(void *buf, size_t n, FILE *f)
{
    if (!fails(FAULT_FREAD))
        return real_fread(buf, n, f);
    // The real read below may change errno, so the armed error is kept aside and put back after
    // it.
    int error = errno;
    // Half the bytes are really read and the stream moves on by them: a request for 512 yields at
    // most 256, a request for 1 yields none.
    size_t got = real_fread(buf, n / 2, f);
    mark_read_error(f);
    errno = error;
    return got;
}
int io_getc(FILE *f)
{
    if (!fails(FAULT_FREAD))
        return real_getc(f);
    mark_read_error(f);
    return EOF;
}
// An armed failure writes half of the data for real, so 100 bytes leave 50 in the stream and the
// caller sees the short count.
size_t io_fwrite(const void *buf, size_t n, FILE *f) { return real_fwrite(buf, fails(FAULT_FWRITE) ? n / 2 : n, f); }
int io_fseek(FILE *f, off_t offset, int whence) { return fails(FAULT_FSEEK) ? -1 : real_fseek(f, offset, whence); }
off_t io_ftell(FILE *f) { return real_ftell(f); }
int io_fflush(FILE *f) { return fails(FAULT_FFLUSH) ? EOF : real_fflush(f); }
int io_fclose(FILE *f)
{
    int r = real_fclose(f);   // closed even when the call is to fail, as a failed fclose is
    // Asked after the close, so that the armed errno is not overwritten by it.
    return fails(FAULT_FCLOSE) ? EOF : r;
}
int io_fsync(int fd) { return fails(FAULT_FSYNC) ? -1 : real_fsync(fd); }
int io_renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    return fails(FAULT_RENAME) ? -1 : real_renameat(from_dir, from, to_dir, to);
}
int io_unlinkat(int dir_fd, const char *path) { return fails(FAULT_UNLINK) ? -1 : real_unlinkat(dir_fd, path); }
int io_dup(int fd) { return fails(FAULT_DUP) ? -1 : real_dup(fd); }
int io_set_blocking(int fd) { return real_set_blocking(fd); }
int io_fstat(int fd, struct stat *st)
{
    return fails(FAULT_FSTAT) ? -1 : other_device(FAULT_FSTAT, real_fstat(fd, st), st);
}
int io_lstat(const char *path, struct stat *st) { return fails(FAULT_LSTAT) ? -1 : real_lstat(path, st); }
int io_fstatat(int dir_fd, const char *path, struct stat *st, int flags)
{
    return fails(FAULT_FSTATAT) ? -1 : other_device(FAULT_FSTATAT, real_fstatat(dir_fd, path, st, flags), st);
}
int io_fchmod(int fd, mode_t mode) { return fails(FAULT_FCHMOD) ? -1 : real_fchmod(fd, mode); }
int io_fchown(int fd, uid_t owner, gid_t group) { return fails(FAULT_FCHOWN) ? -1 : real_fchown(fd, owner, group); }
char *io_realpath(const char *path)
{
    if (fails(FAULT_REALPATH))
        return nullptr;
    // The armed answer ignores path. It is copied with strdup, so the caller owns a malloc'ed
    // string to free, and realpath_answer stays intact.
    return answering(FAULT_REALPATH) ? strdup(realpath_answer.c_str()) : real_realpath(path);
}
int io_ofd_lock(int fd, struct flock *lock) { return fails(FAULT_LOCK) ? -1 : real_ofd_lock(fd, lock); }
ssize_t io_flistxattr(int fd, char *names, size_t size)
{
    return fails(FAULT_FLISTXATTR) ? -1 : real_flistxattr(fd, names, size);
}
ssize_t io_fgetxattr(int fd, const char *name, void *value, size_t size)
{
    return fails(FAULT_FGETXATTR) ? -1 : real_fgetxattr(fd, name, value, size);
}
int io_fsetxattr(int fd, const char *name, const void *value, size_t size)
{
    return fails(FAULT_FSETXATTR) ? -1 : real_fsetxattr(fd, name, value, size);
}
int io_fremovexattr(int fd, const char *name) { return fails(FAULT_FREMOVEXATTR) ? -1 : real_fremovexattr(fd, name); }
int io_dup_onto(int from, int fd) { return real_dup_onto(from, fd); }
int io_set_lease(int fd, int type)
{
    // The type is tested first, so giving up a lease neither counts nor uses up a skip.
    return type != F_UNLCK && fails(FAULT_SET_LEASE) ? -1 : real_set_lease(fd, type);
}
int io_get_lease(int fd) { return fails(FAULT_GET_LEASE) ? -1 : real_get_lease(fd); }
int io_open_unnamed(int dir_fd) { return fails(FAULT_UNNAMED) ? -1 : real_open_unnamed(dir_fd); }
int io_get_inode_flags(int fd, int *flags)
{
    return fails(FAULT_GET_FLAGS) ? -1 : real_get_inode_flags(fd, flags);
}
int io_set_inode_flags(int fd, int flags) { return fails(FAULT_SET_FLAGS) ? -1 : real_set_inode_flags(fd, flags); }

void io_today(int *year, int *month, int *day)
{
    if (!fixed_today) {
        real_today(year, month, day);
        return;
    }
    *year = today_year;
    *month = today_month;
    *day = today_day;
}
