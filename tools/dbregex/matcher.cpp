#include "matcher.h"
#include "sift.h"
#include "toolframe.h"

void rx_prepare_matcher(RX_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case)
{
    const unsigned char *translate = ignore_case ? case_fold_table.data() : nullptr;
    matcher->compiled = re_pattern_buffer{};
    const char *fault = rx_compile(pattern, length, translate, matcher->fastmap, &matcher->compiled,
                                   &matcher->program);
    if (fault)
        die(EXIT_BAD_PATTERN, "%s", fault);
    matcher->by_dfa = matcher->program.exact && rx_dfa_build(&matcher->dfa, matcher->program);
    // The library's fastmap holds the first byte of each of its matches, and
    // where it departs from the dialect it finds more matches, not fewer:
    // its fastmap serves the DFA too.
    rx_prefilter_prepare(&matcher->prefilter, matcher->program, translate, matcher->compiled);
    rx_decider_prepare(&matcher->decider, matcher->program, translate,
                       matcher->prefilter.by_literal ? &matcher->prefilter.scan : nullptr);
    // The DFA looks for a literal's bytes itself as fast as the scan of a
    // value would: only the run-wide clearing is kept, where it pays.
    matcher->dfa_prefilter = matcher->prefilter;
    matcher->dfa_prefilter.by_literal = false;
}

void rx_matcher_table(const DB *db, RX_MATCHER *matcher)
{
    rx_decider_table(&matcher->decider, db);
    if (matcher->by_dfa)
        rx_dfa_table(&matcher->dfa);
    matcher->clearing = true;
    matcher->cleared_seen = 0;
    matcher->cleared_kept = 0;
}

// Where the DFA decides, clearing the records without a literal pays only
// where it clears many: after a sample of the table's records, it goes on
// only if it cleared at least half of them.
constexpr int64_t CLEARING_SAMPLE = 4096;

int32_t rx_records_sift(const DB *db, const unsigned char *records, int32_t count, RX_MATCHER *matcher,
                        SEARCH_MARK *marks)
{
    const bool weighed = matcher->by_dfa && matcher->decider.rule == RX_DECIDE_CLEAR;
    if (weighed && !matcher->clearing)
        return sift_all_for_test(count, marks);
    const int32_t marked = rx_sift_records(matcher->decider, db, records, count, marks);
    if (weighed && matcher->cleared_seen < CLEARING_SAMPLE) {
        matcher->cleared_seen += count;
        matcher->cleared_kept += marked;
        if (matcher->cleared_seen >= CLEARING_SAMPLE)
            matcher->clearing = 2 * matcher->cleared_kept <= matcher->cleared_seen;
    }
    return marked;
}

// The fields are searched in place, in the record's bytes after the flag.
int rx_record_matches(const DB *db, const unsigned char *record, RX_MATCHER *matcher)
{
    const RX_PREFILTER &filter = matcher->by_dfa ? matcher->dfa_prefilter : matcher->prefilter;
    const unsigned char *bytes = record + 1;
    RX_RECORD_NOTE note;
    if (!rx_may_record_match(filter, bytes, db->record_len - 1u, &note))
        return 0;
    const DB_FIELD *fields = db->fields.data();
    const int field_count = db_field_count(db);
    for (int k = 0; k < field_count; k++) {
        const unsigned char *field = bytes + fields[k].offset;
        size_t length = 0;
        if (!rx_may_field_match(filter, note, field, fields[k].length, &length))
            continue;
        if (matcher->by_dfa) {
            if (rx_dfa_matches(&matcher->dfa, field, length))
                return 1;
            continue;
        }
        const int found = rx_search(&matcher->compiled, reinterpret_cast<const char *>(field), length);
        if (found == RX_GAVE_UP)
            die(EXIT_BAD_PATTERN, "%s", RX_ERR_MEMORY);
        if (found)
            return 1;
    }
    return 0;
}

void rx_release_matcher(RX_MATCHER *matcher)
{
    rx_release(&matcher->compiled);
}
