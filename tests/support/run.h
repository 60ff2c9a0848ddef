// Runs the suite's real programs and captures what they do.
#ifndef RUN_H
#define RUN_H

#include <string>
#include <utility>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status;        // exit status, or 128 + signal number
};

struct RunOptions {
    std::string stdin_data;
    std::vector<std::string> env;    // NAME=value added to a clean environment
    std::string cwd;                 // working directory, the test's own when empty
    std::string argv0;               // argument 0, the program name when empty
    bool stdout_to_full = false;     // standard output on /dev/full
    std::vector<std::pair<int, unsigned long long>> limits = {};  // setrlimit(resource, value) in the child
    std::vector<int> ignored_signals = {};   // ignored in the child, and so in the program
    std::vector<int> closed_fds = {};        // of 0, 1, 2: closed when the program starts
    unsigned alarm_seconds = 0;              // SIGALRM ends a program still running then
    int uid = -1, gid = -1;          // run as this user and group, no others (the tests must be root)
};

RunOptions in_dir(const std::string &dir);

// The path, argument vector and clean environment a program starts with:
// PATH, the C locale, TZ and the sanitizers' options when set, then the
// options' own. The pointers point into the strings, so it is not copied.
struct Launch {
    std::string path;
    std::vector<std::string> arg_strings, env_strings;
    std::vector<char *> argv, envp;
    Launch(const std::string &program, const std::vector<std::string> &args, const RunOptions &options = {});
    Launch(const Launch &) = delete;
    Launch &operator=(const Launch &) = delete;
};

// Runs <build>/bin/<program> with the arguments; where the environment sets
// DBTOOLS_FAULT (<operation>:<calls let through>, see fault_env.cpp), the
// program as built on the failing file operations, with that failure armed.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &options = {});
std::string program_path(const std::string &program);
// Whether the user and group (no others) may run <build>/bin/<program>: a
// build under a directory only its owner may enter cannot be run as another.
bool program_runs_as(const std::string &program, int uid, int gid);
// Starts <build>/bin/<program> with the arguments, its standard streams on
// /dev/null, and returns at once: the child's process id.
int spawn_program(const std::string &program, const std::vector<std::string> &args,
                  const RunOptions &options = {});

// One row of a program test table.
struct ProgramCase {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    std::vector<std::string> env = {};
    std::string stdin_data = "";
};

// Runs the case in dir and checks stdout, stderr and the exit status.
void expect_case(const std::string &program, const ProgramCase &c, const std::string &dir);

#endif
