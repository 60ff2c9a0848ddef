// dbregex: lists, counts or names the records of tables that have a field
// whose value matches a regular expression.
#include "matcher.h"
#include "search.h"

int main(int argc, char **argv)
{
    RX_MATCHER matcher{};
    tool_begin(&TOOL_DBREGEX, argv[0]);
    const SEARCH_SLOTS slots = {rx_prepare_matcher, rx_record_matches, &matcher, rx_records_sift, rx_matcher_table};
    int status = search_run(argc, argv, &slots);
    rx_release_matcher(&matcher);
    return status;
}
