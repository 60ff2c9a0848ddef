// The benchmark's timer: runs one command, its standard input, output and
// error on /dev/null, and prints the wall-clock time from just before the
// command is started to just after it has ended, in nanoseconds, and its exit
// status (128 + the signal's number when a signal ended it), as "NS STATUS".
// Starting a shell or a subshell around each run would add a millisecond of
// noise to programs that take twenty; this adds only the spawn itself, which
// every timed command pays alike.
//
// Written in the C subset of C++, so that the build needs no second compiler.
//
// Exit status: 0 when the command ran (whatever its own status), 1 when it
// could not be started or waited for, 2 for a bad command line.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum {
    NANOS_PER_SECOND = 1000000000,
    SIGNAL_STATUS_BASE = 128,
    STANDARD_STREAMS = 3
};

static long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * NANOS_PER_SECOND + ts.tv_nsec;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: time_run COMMAND [ARG...]\n", stderr);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        perror("time_run");
        return 1;
    }
    for (int fd = 0; fd < STANDARD_STREAMS; fd++) {
        if (posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0) {
            perror("time_run");
            return 1;
        }
    }
    pid_t child;
    long long start = now_ns();
    int err = posix_spawnp(&child, argv[1], &actions, NULL, argv + 1, environ);
    if (err != 0) {
        errno = err;
        perror(argv[1]);
        return 1;
    }
    int wstatus;
    while (waitpid(child, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            perror("time_run");
            return 1;
        }
    }
    long long elapsed = now_ns() - start;
    posix_spawn_file_actions_destroy(&actions);
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : SIGNAL_STATUS_BASE + WTERMSIG(wstatus);
    printf("%lld %d\n", elapsed, status);
    return 0;
}
