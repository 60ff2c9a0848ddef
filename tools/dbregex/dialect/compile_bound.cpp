// The library's compile of a program, bounded by measurement. The estimate
// of compile_cost.cpp only decides whether a compile needs measuring: one it
// finds cheap, and any pattern of RX_NEVER_TOO_BIG bytes or fewer, is
// compiled at once. Any other is first compiled in a child process under a
// processor-time limit and memory limits; a compile that passes one is
// refused as too big, one that fits is then done for real. The child writes
// nothing, touches no file, leaves no core and dies with the program; where
// no child can be started, the estimate decides.
#include "dbregex_private.h"

#include <fcntl.h>
#include <regex.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// The most a compile may cost, by the estimate, to be done without a
// probe. The estimate runs low by ten times in memory and a few hundred
// times in time for groups of empty-string operators repeated with `*`
// before a back-reference, so the time is held well below the probe's limit.
constexpr double DIRECT_COMPILE_BYTES = 2.0 * 1024 * 1024;
constexpr double DIRECT_COMPILE_SECONDS = 0.001;

// The probe's processor time, and the further time after which SIGKILL
// ends it should SIGXCPU not.
constexpr rlim_t PROBE_CPU_SECONDS = 1;
constexpr rlim_t PROBE_CPU_GRACE_SECONDS = 1;

// The memory the probe may add to the program's at the fork. The program
// itself needs a few megabytes; 32 MiB leaves room for the back-reference
// patterns people write (a group of 1,000 alternatives and a reference to
// it takes about 15 MiB). The address sanitizer pads every block and keeps
// freed ones for a while: the same compiles take three to four times as
// much there.
#if defined(__SANITIZE_ADDRESS__)
#define DBREGEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DBREGEX_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef DBREGEX_ADDRESS_SANITIZER
constexpr rlim_t SANITIZER_MEMORY_FACTOR = 4;
#else
constexpr rlim_t SANITIZER_MEMORY_FACTOR = 1;
#endif
constexpr rlim_t PROBE_MEMORY_HEADROOM = SANITIZER_MEMORY_FACTOR * (rlim_t{32} << 20);

// The memory limits, each on one measure of /proc/self/statm (counted from
// 0): the address space, and the private writable memory, in which alone
// the address sanitizer's heap grows (inside space it reserved at start).
struct MEMORY_LIMIT {
    int resource;
    int statm_field;
};
constexpr MEMORY_LIMIT MEMORY_LIMITS[] = {{RLIMIT_AS, 0}, {RLIMIT_DATA, 5}};
constexpr int MEMORY_LIMIT_COUNT = sizeof MEMORY_LIMITS / sizeof MEMORY_LIMITS[0];
// The fields of /proc/self/statm read, and the bytes that hold them.
constexpr int STATM_FIELDS = 6;
constexpr std::size_t STATM_SIZE = 160;

// How the probe's child ends where no signal stops it.
constexpr int PROBE_FITS = 0;
constexpr int PROBE_FAILED = 1;         // the library refused the compile (for memory)
constexpr int PROBE_UNMEASURED = 2;     // the limits could not be set

enum PROBE_RESULT { PROBE_RESULT_FITS, PROBE_RESULT_TOO_BIG, PROBE_RESULT_NO_MEMORY, PROBE_RESULT_UNMEASURED };

// The probe's memory limits: each measure of the program's memory now, and
// the headroom. False where /proc cannot tell.
bool memory_ceilings(rlim_t ceilings[MEMORY_LIMIT_COUNT])
{
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[STATM_SIZE + 1];
    ssize_t got;
    while ((got = read(fd, text, STATM_SIZE)) < 0 && errno == EINTR) {
    }
    close(fd);
    const long page = sysconf(_SC_PAGESIZE);
    if (got <= 0 || page <= 0)
        return false;
    text[got] = '\0';
    unsigned long long pages[STATM_FIELDS];
    const char *at = text;
    for (unsigned long long &field : pages) {
        char *end = nullptr;
        field = strtoull(at, &end, 10);
        if (end == at)
            return false;
        at = end;
    }
    for (int k = 0; k < MEMORY_LIMIT_COUNT; k++)
        ceilings[k] = static_cast<rlim_t>(pages[MEMORY_LIMITS[k].statm_field]) * static_cast<rlim_t>(page)
                      + PROBE_MEMORY_HEADROOM;
    return true;
}

// Whether the program's own limits are all above the ceilings, so that a
// compile which fails for memory in the probe passed the probe's limits.
bool ceilings_bind(const rlim_t ceilings[MEMORY_LIMIT_COUNT])
{
    for (int k = 0; k < MEMORY_LIMIT_COUNT; k++) {
        struct rlimit own;
        if (getrlimit(MEMORY_LIMITS[k].resource, &own) != 0
            || (own.rlim_cur != RLIM_INFINITY && own.rlim_cur <= ceilings[k]))
            return false;
    }
    return true;
}

// Lowers a limit of this process to at most `soft` and `hard`.
bool lower(int resource, rlim_t soft, rlim_t hard)
{
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0)
        return false;
    limit.rlim_max = std::min(limit.rlim_max, hard);
    limit.rlim_cur = std::min({limit.rlim_cur, soft, limit.rlim_max});
    return setrlimit(resource, &limit) == 0;
}

// The child: the compile under the limits, told by how it ends. Without
// ceilings only the time is limited.
[[noreturn]] void compile_in_child(const RX_PROGRAM &program, pid_t parent, const rlim_t *ceilings)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(PROBE_UNMEASURED);
    prctl(PR_SET_DUMPABLE, 0);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++)
        close(fd);
    signal(SIGXCPU, SIG_DFL);
    sigset_t xcpu;
    sigemptyset(&xcpu);
    sigaddset(&xcpu, SIGXCPU);
    sigprocmask(SIG_UNBLOCK, &xcpu, nullptr);
    if (!lower(RLIMIT_CORE, 0, 0) || !lower(RLIMIT_CPU, PROBE_CPU_SECONDS, PROBE_CPU_SECONDS + PROBE_CPU_GRACE_SECONDS))
        _exit(PROBE_UNMEASURED);
    for (int k = 0; ceilings && k < MEMORY_LIMIT_COUNT; k++)
        if (!lower(MEMORY_LIMITS[k].resource, ceilings[k], ceilings[k]))
            _exit(PROBE_UNMEASURED);
    re_pattern_buffer scratch{};
    char fastmap[RX_BYTE_VALUES];
    _exit(rx_library_compile(program, fastmap, &scratch) ? PROBE_FAILED : PROBE_FITS);
}

// Compiles the program in a child under the limits and waits for it. The
// child is reaped here even where SIGCHLD came ignored.
PROBE_RESULT probe(const RX_PROGRAM &program)
{
    rlim_t ceilings[MEMORY_LIMIT_COUNT];
    const bool measured = memory_ceilings(ceilings);
    // Where the program already runs under tighter limits, a compile that
    // fails for memory would fail as well outside the probe.
    const bool limits_bind = measured && ceilings_bind(ceilings);
    struct sigaction reap = {};
    reap.sa_handler = SIG_DFL;
    sigemptyset(&reap.sa_mask);
    struct sigaction saved;
    if (sigaction(SIGCHLD, &reap, &saved) != 0)
        return PROBE_RESULT_UNMEASURED;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0)
        compile_in_child(program, parent, measured ? ceilings : nullptr);
    int status = 0;
    bool reaped = false;
    if (child > 0) {
        pid_t waited;
        while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        reaped = waited == child;
    }
    sigaction(SIGCHLD, &saved, nullptr);
    if (!reaped)
        return PROBE_RESULT_UNMEASURED;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == PROBE_FITS)
        return PROBE_RESULT_FITS;
    if (code == PROBE_UNMEASURED)
        return PROBE_RESULT_UNMEASURED;
    return code == PROBE_FAILED && !limits_bind ? PROBE_RESULT_NO_MEMORY : PROBE_RESULT_TOO_BIG;
}

} // namespace

const char *rx_bounded_compile(const RX_PROGRAM &program, std::size_t length, char *fastmap,
                               re_pattern_buffer *buffer)
{
    const bool cheap = !program.costly && program.compile_bytes <= DIRECT_COMPILE_BYTES
                       && program.compile_seconds <= DIRECT_COMPILE_SECONDS;
    if (length > RX_NEVER_TOO_BIG && !cheap) {
        switch (probe(program)) {
        case PROBE_RESULT_FITS: break;
        case PROBE_RESULT_TOO_BIG: return RX_ERR_TOO_BIG;
        case PROBE_RESULT_NO_MEMORY: return RX_ERR_MEMORY;
        case PROBE_RESULT_UNMEASURED:
            if (program.costly)
                return RX_ERR_TOO_BIG;
            break;
        }
    }
    return rx_library_compile(program, fastmap, buffer);
}
