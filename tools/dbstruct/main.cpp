// dbstruct: the fields of each table, one line per field.
#include "toolframe.h"

#include <getopt.h>

int main(int argc, char **argv)
{
    static TABLE_WALK walk;
    walk.set_buffer = true;
    bool verbose = false;
    tool_begin(&TOOL_DBSTRUCT, argv[0]);
    int c;
    while ((c = tool_option(argc, argv)) != -1)
        if (c == 'v')
            verbose = true;
    tool_need_args(argc);
    // Counts the arguments left after the options, so the option loop must have moved optind
    // first. With one argument the table's name is not printed.
    bool single_file = argc - optind == 1;
    walk_begin(&walk, argc, argv, optind);
    while (DB *db = walk_next(&walk)) {
        if (!single_file)
            out_printf("%s:\n", walk.name);
        if (verbose)
            out_printf("Field       Type  Width  Decimals\n");
        // Fields are numbered from 1, so the count itself is included: three fields give 1, 2 and
        // 3.
        for (int16_t f = 1; f <= db_field_count(db); f++)
            out_printf("%-10s  %c     %5d  %8d\n", db_field_desc(db, f)->name, db_field_type(db, f),
                       db_field_len(db, f), db_field_dec(db, f));
    }
    return tool_end(walk_status(&walk));
}
