// dbtally: the total and the undeleted record count of each table.
#include "toolframe.h"

#include <getopt.h>
#include <string>

int main(int argc, char **argv)
{
    static TABLE_WALK walk;
    walk.set_buffer = true;
    tool_begin(&TOOL_DBTALLY, argv[0]);
    while (tool_option(argc, argv) != -1)
        ;
    tool_need_args(argc);
    walk_begin(&walk, argc, argv, optind);
    while (DB *db = walk_next(&walk)) {
        std::string label = std::string(walk.name) + ":";
        long undeleted = db_count_undeleted(db);
        if (int error = db_read_error(db)) {
            walk_unreadable(&walk, error);   // a count of the records read so far would pass for the table's
            continue;
        }
        long total = db_record_count(db);
        out_printf("%-13s  %5ld  (%5ld)\n", label.c_str(), total, undeleted);
    }
    return tool_end(walk_status(&walk));
}
