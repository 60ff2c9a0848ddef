// on_terminal KEYS COMMAND [ARGS...]: runs the command on a pseudo-terminal
// of its own, as a user at a terminal would, and prints what the screen then
// shows, line by line. Each of the KEYS in turn answers a dbzap question
// waiting on the terminal; a question with no key left for it ends the
// command (status 1). The exit status is the command's, or
// 128 plus the number of the signal that ended it.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static const char QUESTION_END[] = "[y/n] ";
static const size_t TAB_WIDTH = 8;
static const char ESCAPE = '\x1b';
static const char CLEAR_TO_END[] = "[K";   // after ESCAPE
static const int EXIT_FAILED = 1;
static const int EXIT_NOT_RUN = 127;

static bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lines a terminal shows for the bytes: a carriage return goes back to
// the start of the line, later text overwrites, ESC [ K clears the rest of
// the line, a tab moves to the next tab stop; trailing blanks do not show.
static std::vector<std::string> screen_lines(const std::string &bytes)
{
    std::vector<std::string> lines;
    std::string line;
    size_t column = 0;
    auto end_line = [&] {
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
        line.clear();
        column = 0;
    };
    for (size_t i = 0; i < bytes.size(); i++) {
        char c = bytes[i];
        if (c == '\n') {
            end_line();
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            column -= column > 0;
        } else if (c == ESCAPE && bytes.compare(i + 1, strlen(CLEAR_TO_END), CLEAR_TO_END) == 0) {
            line.erase(std::min(column, line.size()));
            i += strlen(CLEAR_TO_END);
        } else if (c == '\t') {
            column = (column / TAB_WIDTH + 1) * TAB_WIDTH;
        } else {
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    if (!line.empty())
        end_line();
    return lines;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: on_terminal KEYS COMMAND [ARGS...]\n");
        return EXIT_FAILED;
    }
    std::string keys = argv[1];
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        perror("on_terminal: openpty");
        return EXIT_FAILED;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("on_terminal: fork");
        return EXIT_FAILED;
    }
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            dup2(slave, fd);
        close(master);
        close(slave);
        execvp(argv[2], argv + 2);
        _exit(EXIT_NOT_RUN);
    }
    // Once the command and all it started have closed the terminal, reading
    // it fails (EIO) or ends.
    close(slave);
    // dbzap flushes its question and waits: a question is the end of what
    // the terminal has shown so far, past the last one answered.
    std::string shown;
    size_t typed = 0, answered_up_to = 0;
    bool stopped = false;
    for (;;) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        shown.append(buf, size_t(n));
        if (stopped || shown.size() == answered_up_to || !ends_with(shown, QUESTION_END))
            continue;
        answered_up_to = shown.size();
        if (typed == keys.size()) {
            fprintf(stderr, "on_terminal: question %zu has no key to answer it\n", typed + 1);
            kill(-pid, SIGKILL);
            stopped = true;
        } else if (write(master, &keys[typed++], 1) != 1) {
            perror("on_terminal: typing");
            kill(-pid, SIGKILL);
            stopped = true;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    for (const std::string &line : screen_lines(shown))
        printf("%s\n", line.c_str());
    if (stopped)
        return EXIT_FAILED;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
