// The FIFO's producer: a child seen blocked in its open of the FIFO for
// writing before the test goes on, and never left behind unreaped.
#include "fifo_writer.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int OPENED = 0, INTERRUPTED = 1, FAILED = 2;
constexpr int LONG_WHILE_POLLS = 20000;   // of a millisecond each

void interrupt(int) {}

// The child sleeps, interruptibly, in an openat call (where the system
// shows the call to this process; the only sleep on the child's way otherwise).
bool waits_in_open(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos || line.compare(end_of_name, 3, ") S") != 0)
        return false;
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return !(call >> number) || number == SYS_openat;
}

} // namespace

FifoWriter::FifoWriter(const std::string &fifo)
{
    pid = fork();
    if (pid == 0) {
        struct sigaction action {};
        action.sa_handler = interrupt;   // no SA_RESTART: the open fails with EINTR
        sigaction(SIGUSR1, &action, nullptr);
        int fd = open(fifo.c_str(), O_WRONLY);
        _exit(fd >= 0 ? OPENED : errno == EINTR ? INTERRUPTED : FAILED);
    }
    for (int polls = 0; pid > 0 && polls < LONG_WHILE_POLLS && !waiting; polls++) {
        waiting = waits_in_open(pid);
        struct timespec pause = {0, 1000000};
        if (!waiting)
            nanosleep(&pause, nullptr);
    }
}

FifoWriter::~FifoWriter()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool FifoWriter::released()
{
    if (pid <= 0)
        return false;
    kill(pid, SIGUSR1);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == OPENED;
}
