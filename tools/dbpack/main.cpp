// dbpack: drops the records marked deleted from each table; -v reports the
// record counts before and after.
#include "toolframe.h"

#include <getopt.h>
#include <string>

// Packs the tables one at a time as the walk hands them out. A failed pack is warned about and
// noted in the walk, which still goes on to the next table; walk_status then turns the note into
// the exit status.
int main(int argc, char **argv)
{
    static TABLE_WALK walk;
    walk.set_buffer = true;
    bool verbose = false;
    tool_begin(&TOOL_DBPACK, argv[0]);
    int c;
    while ((c = tool_option(argc, argv)) != -1)
        if (c == 'v')
            verbose = true;
    tool_need_args(argc);
    walk_begin(&walk, argc, argv, optind);
    while (DB *db = walk_next(&walk)) {
        long before = db_record_count(db);
        long after = db_pack(db);
        if (verbose) {
            // The colon joins the name first, so the padding to 13 columns comes after it.
            std::string label = std::string(walk.name) + ":";
            out_printf("%-13s\t%ld -> %ld\n", label.c_str(), before, after);
        }
        if (after < 0) {
            warn("cannot pack `%s': %s", walk.name, db_rewrite_reason());
            walk.any_work_failed = true;
        }
    }
    return tool_end(walk_status(&walk));
}
