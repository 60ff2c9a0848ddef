// dbregex: lists, counts or names the records of tables that have a field
// whose value matches a regular expression.
#include "matcher.h"
#include "search.h"

static void prepare_regex(void *matcher, const char *pattern, size_t length, bool ignore_case)
{
    rx_prepare_matcher(static_cast<RX_MATCHER *>(matcher), pattern, length, ignore_case);
}

static int regex_matches(DB *db, const unsigned char *record, void *matcher)
{
    return rx_record_matches(db, record, static_cast<RX_MATCHER *>(matcher));
}

static int32_t regex_sift(DB *db, const unsigned char *records, int32_t count, void *matcher, SEARCH_MARK *marks)
{
    return rx_records_sift(db, records, count, static_cast<RX_MATCHER *>(matcher), marks);
}

static void regex_table(DB *db, void *matcher)
{
    rx_matcher_table(db, static_cast<RX_MATCHER *>(matcher));
}

int main(int argc, char **argv)
{
    RX_MATCHER matcher{};
    tool_begin(&TOOL_DBREGEX, argv[0]);
    const SEARCH_SLOTS slots = {prepare_regex, regex_matches, &matcher, regex_sift, regex_table};
    int status = search_run(argc, argv, &slots);
    rx_release_matcher(&matcher);
    return status;
}
