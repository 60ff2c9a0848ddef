// Leases, how a rewrite learns that another process opens a file it must
// have to itself until the rename: the table (a read lease, broken by any
// open for writing and by a truncation), and the copy it hands to the
// table's owner (a write lease, broken by any open at all). The kernel
// breaks a lease by sending SIGIO to its holder and holding the opener back
// until the lease is given up; the handler here gives it up at once, and the
// rewrite asks the kernel before the rename whether its lease still stands.
// Since a read lease is granted only while no descriptor anywhere, the
// rewrite's own included, is open on the file for writing, the table is read
// meanwhile through a read-only descriptor put under the handle's stream.
#include "dbtable_private.h"
#include "dbio.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// The table's lease and its copy's.
constexpr int LEASE_SLOTS = 2;
constexpr int NO_LEASE = -1;

static volatile sig_atomic_t leased[LEASE_SLOTS] = {NO_LEASE, NO_LEASE};
static struct sigaction before_watch;
static bool watching;

// Gives up the lease on fd, or every lease for NO_LEASE.
static void give_up(int fd)
{
    for (volatile sig_atomic_t &held : leased)
        if (held != NO_LEASE && (fd == NO_LEASE || held == fd))
            fcntl(held, F_SETLEASE, F_UNLCK);
}

// Whether the signal is a lease's break.
static bool was_break(const siginfo_t &info)
{
    bool named = false;
    for (volatile sig_atomic_t &held : leased)
        named = named || (info.si_code == POLL_MSG && held != NO_LEASE && held == info.si_fd);
    return named || info.si_code == SI_KERNEL;
}

// A lease's break comes as SIGIO naming the leased descriptor (POLL_MSG),
// or, where the kernel could not queue that, as a plain SIGIO (SI_KERNEL)
// naming none: the lease named is given up, or every one (the rewrite
// refuses once any is broken). Any other SIGIO, one a process sends or one
// for a descriptor of the program's own, does what SIGIO did before: at its
// default action it ends the program, through the temporary files' own
// handler where one is set.
static void on_lease_signal(int sig, siginfo_t *info, void *context)
{
    int saved_errno = errno;
    if (info && was_break(*info)) {
        give_up(info->si_code == POLL_MSG ? info->si_fd : NO_LEASE);
    } else if (before_watch.sa_flags & SA_SIGINFO) {
        before_watch.sa_sigaction(sig, info, context);
    } else if (before_watch.sa_handler == SIG_DFL) {
        sigaction(sig, &before_watch, nullptr);
        raise(sig);
    } else if (before_watch.sa_handler != SIG_IGN) {
        before_watch.sa_handler(sig);
    }
    errno = saved_errno;
}

void db_lease_watch_begin()
{
    if (watching)
        return;
    struct sigaction action {};
    action.sa_sigaction = on_lease_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    watching = sigaction(SIGIO, &action, &before_watch) == 0;
}

// A break's SIGIO still waiting where the program holds SIGIO back would
// find the earlier action: it is taken off; any other is raised again once
// that action is back.
static bool take_off_waiting_break()
{
    sigset_t waiting, only_sigio;
    if (sigpending(&waiting) != 0 || sigismember(&waiting, SIGIO) != 1)
        return false;
    sigemptyset(&only_sigio);
    sigaddset(&only_sigio, SIGIO);
    siginfo_t info;
    struct timespec no_wait {};
    return sigtimedwait(&only_sigio, &info, &no_wait) == SIGIO && !was_break(info);
}

void db_lease_watch_end()
{
    if (!watching)
        return;
    int saved_errno = errno;
    for (volatile sig_atomic_t &fd : leased)
        if (fd != NO_LEASE)
            io_set_lease(fd, F_UNLCK);
    bool raise_again = take_off_waiting_break();
    for (volatile sig_atomic_t &fd : leased)
        fd = NO_LEASE;
    struct sigaction now;
    if (sigaction(SIGIO, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == on_lease_signal)
        sigaction(SIGIO, &before_watch, nullptr);
    watching = false;
    if (raise_again)
        raise(SIGIO);
    errno = saved_errno;
}

LEASE_RESULT db_lease_take(int fd, int type)
{
    volatile sig_atomic_t *slot = nullptr;
    for (volatile sig_atomic_t &s : leased)
        if (!slot && s == NO_LEASE)
            slot = &s;
    if (!slot || !watching) {
        errno = ENOLCK;
        return LEASE_FAILED;
    }
    *slot = fd;
    if (io_set_lease(fd, type) == 0)
        return LEASE_HELD;
    *slot = NO_LEASE;
    switch (errno) {
    case EAGAIN:
        return LEASE_CONFLICT;
    case EACCES:
    case EPERM:
        return LEASE_NO_RIGHTS;
    case EINVAL:
    case ENOSYS:
    case ENOTTY:
    case EOPNOTSUPP:
        return LEASE_UNSUPPORTED;
    default:
        return LEASE_FAILED;
    }
}

int db_lease_intact(int fd, int type)
{
    int now = io_get_lease(fd);
    if (now < 0)
        return -1;
    return now == type ? 1 : 0;
}

void db_lease_release(int fd)
{
    int saved_errno = errno;
    for (volatile sig_atomic_t &s : leased)
        if (s == fd) {
            io_set_lease(fd, F_UNLCK);
            s = NO_LEASE;
        }
    errno = saved_errno;
}

static bool same_file(int fd, const struct stat *st)
{
    struct stat now;
    if (io_fstat(fd, &now) != 0)
        return false;
    if (now.st_dev == st->st_dev && now.st_ino == st->st_ino)
        return true;
    errno = ESTALE;
    return false;
}

// Opens the table under the stream again with flags, on the same file and
// at the same offset, and puts the new descriptor in the old one's place:
// through the stream's own descriptor, or where /proc is not mounted by
// path, links not followed. A lease another process holds makes the open
// fail at once (EWOULDBLOCK) rather than wait for it.
static bool reopen_under_stream(DB *db, const char *path, const struct stat *st, int flags)
{
    int fd = fileno(db->stream);
    off_t at = io_lseek(fd, 0, SEEK_CUR);
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int again = io_reopen(fd, flags);
    if (again < 0 && errno == ENOENT)
        again = io_open(path, flags | O_NOFOLLOW, 0);
    again = db_off_standard(again);
    if (again < 0)
        return false;
    bool ok = same_file(again, st) && io_set_blocking(again) == 0 && (at < 0 || io_lseek(again, at, SEEK_SET) == at) &&
              io_dup_onto(again, fd) == fd;
    int error = errno;
    io_close_fd(again);
    errno = error;
    return ok;
}

bool db_table_read_only(DB *db, const char *path, const struct stat *st)
{
    if (reopen_under_stream(db, path, st, O_RDONLY))
        return true;
    if (errno == EWOULDBLOCK)
        return db_rewrite_refuse(RF_OPEN_ELSEWHERE, EBUSY);
    return errno == ESTALE ? db_rewrite_fail(RF_MOVED) : db_rewrite_fail(RF_READ);
}

bool db_table_writable(DB *db, const char *path, const struct stat *st)
{
    return reopen_under_stream(db, path, st, O_RDWR);
}
