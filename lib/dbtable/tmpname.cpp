// Temporary names and files. Names are TMP<n>.$$$, n a counter of the run
// that starts at 1, passes over names already taken and wraps after 65535.
// Every temporary file is created exclusively and noted with the file it is,
// so that a signal that would end the program removes it first, and nothing
// ever removes a file that took its name meanwhile. A signal the program
// ignores stays ignored; one it handles goes to its handler first.
#include "dbtable_private.h"
#include "dbio.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static const char TEMP_PREFIX[] = "TMP";
static const char TEMP_SUFFIX[] = ".$$$";
constexpr uint16_t TEMP_FIRST_NUMBER = 1;
constexpr uint16_t TEMP_LAST_NUMBER = UINT16_MAX;
constexpr int TEMP_NUMBERS = TEMP_LAST_NUMBER - TEMP_FIRST_NUMBER + 1;

static uint16_t next_number = TEMP_FIRST_NUMBER;

// Temporary files that exist now (path "" in a free slot): a rewrite has at
// most one in the current directory and one beside the table.
struct TEMP_FILE {
    int dir_fd;            // the directory the path is taken from
    char path[PATH_MAX];
    dev_t dev;             // the file created under that name
    ino_t ino;
};
constexpr int TEMP_SLOTS = 2;
static TEMP_FILE temp_files[TEMP_SLOTS];

// The standard signals whose default action ends the process (SIGKILL and
// SIGSTOP cannot be caught); every real-time signal ends it as well.
static const int ENDING_SIGNALS[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,
    SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
static struct sigaction previous_action[NSIG];
static bool guarding[NSIG];

void db_temp_name_restart(uint16_t number)
{
    next_number = number < TEMP_FIRST_NUMBER ? TEMP_FIRST_NUMBER : number;
}

// Puts the name of the next number into name and moves the counter on.
static void next_name(char *name)
{
    unsigned number = next_number;
    next_number = next_number == TEMP_LAST_NUMBER ? TEMP_FIRST_NUMBER : uint16_t(next_number + 1);
    snprintf(name, NAME_MAX + 1, "%s%u%s", TEMP_PREFIX, number, TEMP_SUFFIX);
}

const char *db_temp_name()
{
    static char name[NAME_MAX + 1];
    for (int tried = 0; tried < TEMP_NUMBERS; tried++) {
        next_name(name);
        struct stat st;
        if (io_lstat(name, &st) == 0)
            continue;
        return errno == ENOENT ? name : nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

static bool is_ending(int sig)
{
    for (int ending : ENDING_SIGNALS)
        if (sig == ending)
            return true;
    return sig >= SIGRTMIN && sig <= SIGRTMAX;
}

static void ending_set(sigset_t *set)
{
    sigemptyset(set);
    for (int sig = 1; sig < NSIG; sig++)
        if (is_ending(sig))
            sigaddset(set, sig);
}

// Whether path in dir_fd still names the file noted; only system calls that
// are safe in a signal handler.
static bool still_ours(const TEMP_FILE *f)
{
    struct stat st;
    return fstatat(f->dir_fd, f->path, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == f->dev && st.st_ino == f->ino;
}

static void remove_temp_files()
{
    for (TEMP_FILE &f : temp_files)
        if (f.path[0]) {
            if (still_ours(&f))
                unlinkat(f.dir_fd, f.path, 0);
            f.path[0] = '\0';
        }
}

// Whether sig, its action the default now and waiting, ends the program as
// soon as the handler returns.
static bool about_to_end(int sig)
{
    struct sigaction now;
    sigset_t waiting;
    return sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL &&
           sigpending(&waiting) == 0 && sigismember(&waiting, sig) == 1;
}

// A signal at its default action: the handler removes what is still ours,
// gives the signal back that action and raises it again, which takes effect
// as soon as the handler returns. A signal the program handles itself goes
// to its handler; the files are removed only when that handler raises the
// signal again at its default action, as one that gives something back
// before the program ends does.
static void remove_and_reraise(int sig, siginfo_t *info, void *context)
{
    int saved_errno = errno;
    const struct sigaction &before = previous_action[sig];
    bool own_handler = (before.sa_flags & SA_SIGINFO) || before.sa_handler != SIG_DFL;
    if (!own_handler) {
        remove_temp_files();
        sigaction(sig, &before, nullptr);
        guarding[sig] = false;
        raise(sig);
    } else {
        if (before.sa_flags & SA_SIGINFO)
            before.sa_sigaction(sig, info, context);
        else
            before.sa_handler(sig);
        if (about_to_end(sig)) {
            remove_temp_files();
            guarding[sig] = false;
        }
    }
    errno = saved_errno;
}

// A signal ignored by the program stays ignored.
static void start_guarding()
{
    struct sigaction action {};
    action.sa_sigaction = remove_and_reraise;
    ending_set(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int sig = 1; sig < NSIG; sig++) {
        if (!is_ending(sig) || guarding[sig] || sigaction(sig, nullptr, &previous_action[sig]) != 0 ||
            (!(previous_action[sig].sa_flags & SA_SIGINFO) && previous_action[sig].sa_handler == SIG_IGN))
            continue;
        guarding[sig] = sigaction(sig, &action, nullptr) == 0;
    }
}

// Gives each signal back its earlier action, unless the program has set
// another one meanwhile.
static void stop_guarding()
{
    for (int sig = 1; sig < NSIG; sig++)
        if (guarding[sig]) {
            struct sigaction now;
            if (sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) &&
                now.sa_sigaction == remove_and_reraise)
                sigaction(sig, &previous_action[sig], nullptr);
            guarding[sig] = false;
        }
}

// The list of temporary files changes only while the guarded signals wait.
static void hold_signals(sigset_t *before)
{
    sigset_t set;
    ending_set(&set);
    sigprocmask(SIG_BLOCK, &set, before);
}

static void release_signals(const sigset_t *before)
{
    int saved_errno = errno;
    sigprocmask(SIG_SETMASK, before, nullptr);
    errno = saved_errno;
}

static TEMP_FILE *slot_of(int dir_fd, const char *path)
{
    for (TEMP_FILE &f : temp_files)
        if (f.path[0] && f.dir_fd == dir_fd && strcmp(f.path, path) == 0)
            return &f;
    return nullptr;
}

static void forget(TEMP_FILE *f)
{
    f->path[0] = '\0';
    for (const TEMP_FILE &other : temp_files)
        if (other.path[0])
            return;
    stop_guarding();
}

int db_temp_open(int dir_fd, const char *path, mode_t mode, struct stat *st)
{
    if (strlen(path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    TEMP_FILE *slot = nullptr;
    for (TEMP_FILE &f : temp_files)
        if (!slot && !f.path[0])
            slot = &f;
    if (!slot) {
        errno = EMFILE;
        return -1;
    }
    sigset_t held;
    hold_signals(&held);
    int fd = io_openat(dir_fd, path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 && io_fstat(fd, st) != 0) {
        int error = errno;
        io_unlinkat(dir_fd, path);
        io_close_fd(fd);
        errno = error;
        fd = -1;
    }
    if (fd >= 0) {
        slot->dir_fd = dir_fd;
        slot->dev = st->st_dev;
        slot->ino = st->st_ino;
        strcpy(slot->path, path);
        start_guarding();
        fd = db_off_standard(fd);
    }
    release_signals(&held);
    if (fd < 0 && slot->path[0])
        db_temp_remove(dir_fd, path);
    return fd;
}

int db_temp_create(int dir_fd, char *name, struct stat *st)
{
    for (int tried = 0; tried < TEMP_NUMBERS; tried++) {
        next_name(name);
        int fd = db_temp_open(dir_fd, name, DB_PRIVATE_MODE, st);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

int db_temp_rename(int dir_fd, const char *path, int to_dir, const char *to)
{
    sigset_t held;
    hold_signals(&held);
    int result = io_renameat(dir_fd, path, to_dir, to);
    TEMP_FILE *slot = slot_of(dir_fd, path);
    if (result == 0 && slot)
        forget(slot);
    release_signals(&held);
    return result;
}

void db_temp_remove(int dir_fd, const char *path)
{
    sigset_t held;
    hold_signals(&held);
    int saved_errno = errno;
    TEMP_FILE *slot = slot_of(dir_fd, path);
    if (slot) {
        struct stat st;
        if (io_fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == slot->dev &&
            st.st_ino == slot->ino)
            io_unlinkat(dir_fd, path);
        forget(slot);
    }
    errno = saved_errno;
    release_signals(&held);
}

void db_temp_keep(int dir_fd, const char *path)
{
    sigset_t held;
    hold_signals(&held);
    TEMP_FILE *slot = slot_of(dir_fd, path);
    if (slot)
        forget(slot);
    release_signals(&held);
}
