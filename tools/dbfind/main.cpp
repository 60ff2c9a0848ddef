// dbfind: lists, counts or names the records of tables that have a field
// containing a fixed string.
#include "fsearch.h"
#include "search.h"

int main(int argc, char **argv)
{
    FS_PATTERN pattern;
    tool_begin(&TOOL_DBFIND, argv[0]);
    const SEARCH_SLOTS slots = {fs_prepare, fs_record_matches, &pattern, fs_records_sift, fs_begin_table};
    return search_run(argc, argv, &slots);
}
