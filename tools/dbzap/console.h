// The console as dbzap needs it: single keys without echo, and clearing the
// rest of the line the cursor stands on.
#ifndef CONSOLE_H
#define CONSOLE_H

// Puts the terminal on standard input, if it is one, into single-key mode:
// no echo, no waiting for Enter, Ctrl-C and the other signal keys plain keys.
// The terminal's own settings come back on every way out of the program and
// before it stops on SIGTSTP; single-key mode comes back when it is continued
// in the foreground. Keys typed before are kept.
void console_begin();
// The next key (console_begin first if need be), read as a byte when standard
// input is no terminal; -1 at the end of the input or on a read error.
int console_read_key();
// Clears the console line from the cursor to its right edge; writes nothing
// when standard output is no terminal.
void console_clear_to_eol();

#endif
