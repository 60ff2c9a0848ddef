// Temporary names and files. Names are TMP<n>.$$$, n a counter of the run
// that starts at 1, passes over names already taken and wraps after 65535.
// Every temporary file is created exclusively and noted, so that a signal
// that ends the program removes it first.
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

// Temporary files that exist now ("" in a free slot): a rewrite has at most
// one in the current directory and one beside the table.
constexpr int TEMP_SLOTS = 2;
static char temp_files[TEMP_SLOTS][PATH_MAX];

// The signals after which a temporary file must not be left behind: those a
// user sends, and those of the CPU-time and file-size limits.
static const int GUARDED_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXCPU, SIGXFSZ};
constexpr int GUARDED_COUNT = sizeof GUARDED_SIGNALS / sizeof GUARDED_SIGNALS[0];
static struct sigaction previous_action[GUARDED_COUNT];
static bool guarding[GUARDED_COUNT];

void db_temp_name_restart(uint16_t number)
{
    next_number = number < TEMP_FIRST_NUMBER ? TEMP_FIRST_NUMBER : number;
}

// Puts the name of the next number into path (under dir unless dir is empty)
// and moves the counter on.
static bool next_name(const char *dir, char *path)
{
    unsigned number = next_number;
    next_number = next_number == TEMP_LAST_NUMBER ? TEMP_FIRST_NUMBER : uint16_t(next_number + 1);
    int n = dir[0] ? snprintf(path, PATH_MAX, "%s/%s%u%s", dir, TEMP_PREFIX, number, TEMP_SUFFIX)
                   : snprintf(path, PATH_MAX, "%s%u%s", TEMP_PREFIX, number, TEMP_SUFFIX);
    if (n < 0 || n >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

const char *db_temp_name()
{
    static char name[PATH_MAX];
    for (int tried = 0; tried < TEMP_NUMBERS; tried++) {
        if (!next_name("", name))
            return nullptr;
        struct stat st;
        if (io_lstat(name, &st) == 0)
            continue;
        return errno == ENOENT ? name : nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

// The handler removes what exists, gives the signal back its earlier action
// and raises it again; it takes effect as soon as the handler returns.
static void remove_and_reraise(int sig)
{
    for (char *path : temp_files)
        if (path[0]) {
            unlink(path);  // the system call itself: safe in a signal handler
            path[0] = '\0';
        }
    for (int i = 0; i < GUARDED_COUNT; i++)
        if (GUARDED_SIGNALS[i] == sig && guarding[i]) {
            sigaction(sig, &previous_action[i], nullptr);
            guarding[i] = false;
        }
    raise(sig);
}

static void guarded_set(sigset_t *set)
{
    sigemptyset(set);
    for (int sig : GUARDED_SIGNALS)
        sigaddset(set, sig);
}

// A signal ignored by the program stays ignored.
static void start_guarding()
{
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    guarded_set(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < GUARDED_COUNT; i++) {
        if (guarding[i] || sigaction(GUARDED_SIGNALS[i], nullptr, &previous_action[i]) != 0 ||
            previous_action[i].sa_handler == SIG_IGN)
            continue;
        guarding[i] = sigaction(GUARDED_SIGNALS[i], &action, nullptr) == 0;
    }
}

static void stop_guarding()
{
    for (int i = 0; i < GUARDED_COUNT; i++)
        if (guarding[i]) {
            sigaction(GUARDED_SIGNALS[i], &previous_action[i], nullptr);
            guarding[i] = false;
        }
}

// The list of temporary files changes only while the guarded signals wait.
static void hold_signals(sigset_t *before)
{
    sigset_t set;
    guarded_set(&set);
    sigprocmask(SIG_BLOCK, &set, before);
}

static void release_signals(const sigset_t *before)
{
    int saved_errno = errno;
    sigprocmask(SIG_SETMASK, before, nullptr);
    errno = saved_errno;
}

static int slot_of(const char *path)
{
    for (int i = 0; i < TEMP_SLOTS; i++)
        if (temp_files[i][0] && strcmp(temp_files[i], path) == 0)
            return i;
    return -1;
}

static void forget(int slot)
{
    temp_files[slot][0] = '\0';
    for (const char *path : temp_files)
        if (path[0])
            return;
    stop_guarding();
}

int db_temp_open(const char *path, mode_t mode)
{
    int slot = -1;
    if (strlen(path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int i = 0; slot < 0 && i < TEMP_SLOTS; i++)
        if (!temp_files[i][0])
            slot = i;
    if (slot < 0) {
        errno = EMFILE;
        return -1;
    }
    sigset_t held;
    hold_signals(&held);
    int fd = io_open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        strcpy(temp_files[slot], path);
        start_guarding();
        fd = db_off_standard(fd);
    }
    release_signals(&held);
    if (fd < 0 && temp_files[slot][0])
        db_temp_remove(path);
    return fd;
}

int db_temp_create(const char *dir, mode_t mode, char *path)
{
    for (int tried = 0; tried < TEMP_NUMBERS; tried++) {
        if (!next_name(dir, path))
            return -1;
        int fd = db_temp_open(path, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

int db_temp_rename(const char *path, const char *new_path)
{
    sigset_t held;
    hold_signals(&held);
    int result = io_rename(path, new_path);
    int slot = slot_of(path);
    if (result == 0 && slot >= 0)
        forget(slot);
    release_signals(&held);
    return result;
}

void db_temp_remove(const char *path)
{
    sigset_t held;
    hold_signals(&held);
    int saved_errno = errno;
    int slot = slot_of(path);
    if (slot >= 0) {
        io_unlink(path);
        forget(slot);
    }
    errno = saved_errno;
    release_signals(&held);
}

void db_temp_keep(const char *path)
{
    sigset_t held;
    hold_signals(&held);
    int slot = slot_of(path);
    if (slot >= 0)
        forget(slot);
    release_signals(&held);
}
