// Starting the real programs: a clean environment, the child's settings, its
// standard streams fed and captured; and the check of one program test row.
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts test programs by fork and execve and compares what they print and how they end. A Launch
// gathers path, arguments and environment before the fork, so the child only has to rewire
// descriptors, change directory, apply its settings and exec. run_program then feeds and drains
// the pipes until both outputs close and reaps the child, while spawn_program returns without
// waiting. expect_case sits on top of run_program and turns one table row into gtest checks.
std::string program_path(const std::string &program)
{
    return std::string(DBTOOLS_BIN_DIR) + "/" + program;
}

// The environment variable that arms a failure in the programs built on the
// failing file operations (fault_env.cpp).
static const char FAULT_VARIABLE[] = "DBTOOLS_FAULT=";

static bool arms_a_failure(const RunOptions &options)
{
    for (const std::string &e : options.env)
        if (e.rfind(FAULT_VARIABLE, 0) == 0)
            return true;
    return false;
}

Launch::Launch(const std::string &program, const std::vector<std::string> &args, const RunOptions &options)
    : path(arms_a_failure(options) ? std::string(DBTOOLS_FAULTY_BIN_DIR) + "/" + program : program_path(program))
{
    arg_strings.push_back(options.argv0.empty() ? program : options.argv0);
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    env_strings = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    for (const char *keep : {"TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *v = getenv(keep))
            env_strings.push_back(std::string(keep) + "=" + v);
    env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
    // Pointers are taken only once both string vectors are complete: a later push_back could move
    // the strings and leave argv or envp dangling.
    for (std::string &a : arg_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
}

// Tries the change of user in a forked child, so the test process keeps its own rights. Groups go
// first, because setresuid gives up the privilege that setgroups and setresgid need. access judges
// by the real ids, which these calls have also set. A failed fork counts as no.
bool program_runs_as(const std::string &program, int uid, int gid)
{
    const std::string path = program_path(program);
    pid_t pid = fork();
    if (pid == 0) {
        bool may = setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0 &&
                   access(path.c_str(), X_OK) == 0;
        _exit(may ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RunOptions in_dir(const std::string &dir)
{
    RunOptions options;
    options.cwd = dir;
    return options;
}

// Exit status of a child that could not take the user it was to run as.
constexpr int CANNOT_CHANGE_USER = 125;

// What the child sets up for itself before it runs the program.
static void apply_child_settings(const RunOptions &options)
{
    if (options.gid >= 0 && (setgroups(0, nullptr) != 0 || setresgid(options.gid, options.gid, options.gid) != 0))
        _exit(CANNOT_CHANGE_USER);
    if (options.uid >= 0 && setresuid(options.uid, options.uid, options.uid) != 0)
        _exit(CANNOT_CHANGE_USER);
    // Soft and hard limit get the same value, so an unprivileged program cannot raise it again.
    for (const auto &[resource, value] : options.limits) {
        struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        setrlimit(resource, &limit);
    }
    // An ignored signal stays ignored across execve, whereas a handler would be reset.
    for (int sig : options.ignored_signals)
        signal(sig, SIG_IGN);
    for (int fd : options.closed_fds)
        close(fd);
    // A pending alarm survives execve; unhandled, it ends the program and run_program reports 128
    // + 14 = 142.
    if (options.alarm_seconds)
        alarm(options.alarm_seconds);
}

RunResult run_program(const std::string &program, const std::vector<std::string> &args, const RunOptions &options)
{
    Launch launch(program, args, options);

    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        return {"", "pipe failed", -1};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        // Writes to /dev/full fail with ENOSPC; the output pipe then has no writer left and
        // result.out stays empty.
        if (options.stdout_to_full) {
            int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
        } else {
            dup2(out[1], 1);
        }
        dup2(err[1], 2);
        // The child must not keep its own write end of the input pipe, or the program would never
        // read end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        apply_child_settings(options);
        execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A program may end without reading its input; write then fails with EPIPE instead of killing
    // the tests. Set after the fork, so this child does not inherit it.
    signal(SIGPIPE, SIG_IGN);
    RunResult result{"", "", -1};
    size_t written = 0;
    int to_child = in[1];
    if (options.stdin_data.empty()) {
        close(to_child);
        to_child = -1;
    }
    bool out_open = true, err_open = true;
    // Both outputs are polled together, since reading one to its end first would hang once the
    // program filled the other pipe.
    while (out_open || err_open) {
        struct pollfd fds[3];
        int n = 0;
        if (out_open)
            fds[n++] = {out[0], POLLIN, 0};
        if (err_open)
            fds[n++] = {err[0], POLLIN, 0};
        if (to_child >= 0)
            fds[n++] = {to_child, POLLOUT, 0};
        // After EINTR each revents is still zero, so the loop below does nothing and poll runs
        // again.
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == to_child) {
                ssize_t w = write(to_child, options.stdin_data.data() + written, options.stdin_data.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                if (w < 0 || written == options.stdin_data.size()) {
                    close(to_child);
                    to_child = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r <= 0) {
                close(fds[i].fd);
                (fds[i].fd == out[0] ? out_open : err_open) = false;
            } else {
                (fds[i].fd == out[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
            }
        }
    }
    if (to_child >= 0)
        close(to_child);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Exit 3 gives 3; death by SIGKILL gives 128 + 9 = 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

int spawn_program(const std::string &program, const std::vector<std::string> &args, const RunOptions &options)
{
    Launch launch(program, args, options);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2})
            dup2(null, fd);
        // If the tests run with a standard stream closed, open may itself return 0, 1 or 2, and
        // closing that would undo the dup2.
        if (null > 2)
            close(null);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        apply_child_settings(options);
        execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
        _exit(127);
    }
    return pid;
}

void expect_case(const std::string &program, const ProgramCase &c, const std::string &dir)
{
    SCOPED_TRACE(program + ": " + c.name);
    RunOptions options;
    options.cwd = dir;
    options.env = c.env;
    options.stdin_data = c.stdin_data;
    RunResult r = run_program(program, c.args, options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}
