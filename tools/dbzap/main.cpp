// dbzap: empties tables, keeping their structure, after a y at the console
// for each one unless silent.
#include "console.h"
#include "toolframe.h"

#include <getopt.h>

static const char ANSWER_YES = 'y';
static const char ANSWER_NO = 'n';

// Asks about a table: y or n, upper case taken as lower case, every other key
// dropped; n once the input has ended, for this table and every later one.
static char ask(const char *name)
{
    static bool input_ended;
    console_begin();
    out_printf("Zap %s ? [y/n] ", name);
    out_flush();
    char answer = ANSWER_NO;
    while (!input_ended) {
        int key = console_read_key();
        if (key < 0) {
            input_ended = true;
            break;
        }
        if (key >= 'A' && key <= 'Z')
            key = key - 'A' + 'a';
        if (key == ANSWER_YES || key == ANSWER_NO) {
            answer = static_cast<char>(key);
            break;
        }
    }
    out_putc(answer);
    return answer;
}

int main(int argc, char **argv)
{
    static TABLE_WALK walk;
    walk.set_buffer = false;
    bool silent = false;
    tool_begin(&TOOL_DBZAP, argv[0]);
    int c;
    while ((c = tool_option(argc, argv)) != -1)
        if (c == 's')
            silent = true;
    tool_need_args(argc);
    walk_begin(&walk, argc, argv, optind);
    while (DB *db = walk_next(&walk)) {
        const char *name = walk.name;
        bool wanted = silent || ask(name) == ANSWER_YES;
        bool zapped = wanted && db_zap(db);
        if (!silent) {
            out_printf(zapped ? "\r%s zapped." : "\r%s not zapped.", name);
            console_clear_to_eol();
            out_putc('\n');
        }
        if (wanted && !zapped) {
            out_flush();
            warn("cannot zap `%s': %s", name, db_rewrite_reason());
            walk.any_work_failed = true;
        }
    }
    return tool_end(walk_status(&walk));
}
