// The matcher's preparation, its record test and its release: the
// pattern compiled and analysed once, then each record's fields searched.
#include "matcher.h"
#include "toolframe.h"

void rx_prepare_matcher(RX_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case)
{
    const unsigned char *translate = ignore_case ? case_fold_table.data() : nullptr;
    matcher->compiled = re_pattern_buffer{};
    const char *fault = rx_compile(pattern, length, translate, matcher->fastmap, &matcher->compiled,
                                   &matcher->program);
    if (fault)
        die(EXIT_BAD_PATTERN, "%s", fault);
    RX_ANALYSIS analysis;
    rx_analyse(&analysis, matcher->program, translate);
    rx_prefilter_prepare(&matcher->prefilter, analysis, translate, matcher->compiled);
    rx_decider_prepare(&matcher->decider, analysis, translate,
                       matcher->prefilter.by_literal ? &matcher->prefilter.scan : nullptr);
}

// The fields are searched in place, in the record's bytes after the flag.
int rx_record_matches(const DB *db, const unsigned char *record, RX_MATCHER *matcher)
{
    const RX_PREFILTER &filter = matcher->prefilter;
    const unsigned char *bytes = record + 1;
    RX_RECORD_NOTE note;
    if (!rx_may_record_match(filter, bytes, db->record_len - 1u, &note))
        return 0;
    const DB_FIELD *fields = db->fields.data();
    const int field_count = db_field_count(db);
    for (int k = 0; k < field_count; k++) {
        const unsigned char *field = bytes + fields[k].offset;
        size_t length = 0;
        if (rx_may_field_match(filter, note, field, fields[k].length, &length)
            && rx_matches(&matcher->compiled, reinterpret_cast<const char *>(field), length))
            return 1;
    }
    return 0;
}

void rx_release_matcher(RX_MATCHER *matcher)
{
    rx_release(&matcher->compiled);
}
