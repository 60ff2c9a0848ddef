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
static struct termios terminal_settings;
static volatile sig_atomic_t single_key_mode;

static void restore_terminal()
{
    if (single_key_mode) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal_settings);
        single_key_mode = 0;
    }
}

static void restore_and_reraise(int sig)
{
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);  // takes effect as the handler returns
}

// A signal the program was started with ignored stays ignored.
static void restore_on_signals()
{
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int sig : ENDING_SIGNALS)
        sigaddset(&action.sa_mask, sig);
    for (int sig : ENDING_SIGNALS) {
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}

void console_begin()
{
    if (begun)
        return;
    begun = true;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &terminal_settings) != 0)
        return;
    struct termios single_key = terminal_settings;
    single_key.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    single_key.c_iflag &= ~IXON;
    single_key.c_cc[VMIN] = 1;
    single_key.c_cc[VTIME] = 0;
    atexit(restore_terminal);
    restore_on_signals();
    single_key_mode = 1;
    // TCSANOW, not TCSAFLUSH: keys typed ahead are answers too.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &single_key) != 0)
        single_key_mode = 0;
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
