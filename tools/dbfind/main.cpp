// dbfind: lists, counts or names the records of tables that have a field
// containing a fixed string.
#include "fsearch.h"
#include "search.h"

static void prepare_string(void *matcher, const char *pattern, size_t length, bool ignore_case)
{
    fs_prepare(static_cast<FS_PATTERN *>(matcher), pattern, length, ignore_case);
}

static int string_matches(DB *db, const unsigned char *record, void *matcher)
{
    return fs_record_matches(db, record, static_cast<const FS_PATTERN *>(matcher));
}

static int32_t string_sift(DB *db, const unsigned char *records, int32_t count, void *matcher, SEARCH_MARK *marks)
{
    return fs_records_sift(db, records, count, static_cast<FS_PATTERN *>(matcher), marks);
}

static void string_table(DB *db, void *matcher)
{
    fs_begin_table(db, static_cast<FS_PATTERN *>(matcher));
}

int main(int argc, char **argv)
{
    FS_PATTERN pattern;
    tool_begin(&TOOL_DBFIND, argv[0]);
    const SEARCH_SLOTS slots = {prepare_string, string_matches, &pattern, string_sift, string_table};
    return search_run(argc, argv, &slots);
}
