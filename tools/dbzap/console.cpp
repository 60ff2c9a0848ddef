// The console of dbzap: single-key mode on the terminal while the program
// runs, the user's settings given back whenever it stops or ends, and
// single-key mode taken up again when it is continued.
#include "console.h"
#include "toolframe.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

static const char CLEAR_TO_END_OF_LINE[] = "\033[K";

// The signals that end the program, after which the terminal is given back.
static const int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

static bool begun;
// Shared with the signal handlers, which hold one another off; the program
// itself changes them only with those signals held.
static struct termios terminal_settings;          // the terminal as its user has it
static volatile sig_atomic_t single_key_wanted;   // on a terminal, and not yet ending
static volatile sig_atomic_t single_key_mode;     // the terminal is in single-key mode
static struct sigaction stop_action;              // what SIGTSTP does while the console is begun

static sigset_t console_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS)
        sigaddset(&set, sig);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

// The program may set the terminal: its process group is the terminal's
// foreground one, or the terminal is not its controlling terminal (and job
// control does not come into it). A program in the background leaves the
// terminal to the shell. Async-signal-safe, as are entering and leaving
// single-key mode and the handlers, which do both.
static bool may_set_terminal()
{
    pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 ? errno == ENOTTY : foreground == getpgrp();
}

// Single-key mode, made from the user's settings: those the terminal has
// now, unless it is (or was, before a stop the program could not see coming)
// in single-key mode already.
static void enter_single_key()
{
    if (!single_key_wanted || !may_set_terminal())
        return;
    if (!single_key_mode) {
        struct termios now;
        if (tcgetattr(STDIN_FILENO, &now) != 0)
            return;
        terminal_settings = now;
    }
    struct termios single_key = terminal_settings;
    single_key.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    single_key.c_iflag &= ~IXON;
    single_key.c_cc[VMIN] = 1;
    single_key.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed ahead are answers too.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &single_key) == 0)
        single_key_mode = 1;
}

static void leave_single_key()
{
    if (single_key_mode && may_set_terminal() && tcsetattr(STDIN_FILENO, TCSANOW, &terminal_settings) == 0)
        single_key_mode = 0;
}

static void restore_and_reraise(int sig)
{
    single_key_wanted = 0;
    leave_single_key();
    signal(sig, SIG_DFL);
    raise(sig);  // takes effect as the handler returns
}

// Stops as SIGTSTP by default does, the terminal given back first, and
// takes single-key mode up again once continued (or at once, where the
// system does not stop an orphaned process group).
static void stop_with_terminal_given_back(int sig)
{
    int error = errno;
    leave_single_key();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigaction(sig, &stop, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(sig);  // the program stops here until it is continued
    sigaction(sig, &stop_action, nullptr);
    enter_single_key();
    errno = error;
}

static void resume_single_key(int)
{
    int error = errno;
    enter_single_key();
    errno = error;
}

static void give_terminal_back()
{
    sigset_t held = console_signals(), before;
    sigprocmask(SIG_BLOCK, &held, &before);
    single_key_wanted = 0;
    leave_single_key();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// A signal the program was started with ignored stays ignored (SIGCONT
// continues the program all the same).
static void handle(int sig, void (*handler)(int), struct sigaction *action)
{
    action->sa_handler = handler;
    action->sa_mask = console_signals();
    action->sa_flags = 0;
    struct sigaction before;
    if (sigaction(sig, nullptr, &before) == 0 && (before.sa_handler != SIG_IGN || sig == SIGCONT))
        sigaction(sig, action, nullptr);
}

void console_begin()
{
    if (begun)
        return;
    begun = true;
    if (!isatty(STDIN_FILENO))
        return;
    atexit(give_terminal_back);
    sigset_t held = console_signals(), before;
    sigprocmask(SIG_BLOCK, &held, &before);
    struct sigaction ending {}, resume {};
    for (int sig : ENDING_SIGNALS)
        handle(sig, restore_and_reraise, &ending);
    handle(SIGTSTP, stop_with_terminal_given_back, &stop_action);
    handle(SIGCONT, resume_single_key, &resume);
    single_key_wanted = 1;
    enter_single_key();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int console_read_key()
{
    console_begin();
    unsigned char key;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &key, 1);
        if (got == 1)
            return key;
        if (got < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

void console_clear_to_eol()
{
    static const bool terminal = isatty(STDOUT_FILENO);
    if (terminal)
        out_write(CLEAR_TO_END_OF_LINE, sizeof CLEAR_TO_END_OF_LINE - 1);
}
