// dbpack: drops the records marked deleted from each table; -v reports the
// record counts before and after.
#include "toolframe.h"

#include <getopt.h>
#include <string>

int main(int argc, char **argv)
{
    static TABLE_WALK walk;
    walk.set_buffer = true;
    bool verbose = false;
    bool any_pack_failed = false;
    tool_begin(&TOOL_DBPACK, argv[0]);
    int c;
    while ((c = tool_option(argc, argv)) != -1)
        if (c == 'v')
            verbose = true;
    tool_need_args(argc);
    for (int i = optind; i < argc; i++) {
        DB *db = walk_open(&walk, argv[i]);
        if (!db)
            continue;
        long before = db_record_count(db);
        long after = db_pack(db);
        if (verbose) {
            std::string label = std::string(argv[i]) + ":";
            out_printf("%-13s\t%ld -> %ld\n", label.c_str(), before, after);
        }
        if (after < 0) {
            warn("cannot pack `%s': %s", argv[i], db_rewrite_reason());
            any_pack_failed = true;
        }
        db_close(db);
    }
    return tool_end(any_pack_failed ? EXIT_WRITE_ERROR : walk_status(&walk));
}
