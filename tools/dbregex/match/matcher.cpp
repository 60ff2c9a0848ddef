// The matcher's preparation, its record test and its release: the
// pattern compiled and analysed once, then each record's fields searched.
#include "matcher.h"
#include "analysis.h"
#include "dbregex_private.h"
#include "toolframe.h"

#include <cstring>

const char *rx_compile_matcher(RX_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case)
{
    const unsigned char *translate = ignore_case ? case_fold_table.data() : nullptr;
    matcher->compiled = re_pattern_buffer{};
    const char *fault = rx_rewrite(pattern, length, translate, &matcher->program);
    // A compile the estimate finds costly is decided here: the DFA needs
    // none, and the library's is measured.
    if (fault && !(fault == RX_ERR_TOO_BIG && matcher->program.costly))
        return fault;
    matcher->by_dfa = matcher->program.exact && rx_dfa_build(&matcher->dfa, matcher->program);
    if (!matcher->by_dfa
        && (fault = rx_bounded_compile(matcher->program, length, matcher->fastmap, &matcher->compiled)))
        return fault;
    RX_ANALYSIS analysis;
    rx_analyse(&analysis, matcher->program, translate);
    rx_prefilter_prepare(&matcher->prefilter, analysis, translate, matcher->compiled);
    rx_decider_prepare(&matcher->decider, analysis, translate,
                       matcher->prefilter.by_literal ? &matcher->prefilter.scan : nullptr);
    // The DFA looks for a literal's bytes itself as fast as a scan of the
    // value would: of the prefilter's rules it keeps the anchored one (with
    // no library compiled there is no fastmap), and the run-wide clearing
    // of the decider where it pays.
    matcher->dfa_prefilter = matcher->prefilter;
    matcher->dfa_prefilter.by_literal = false;
    return nullptr;
}

void rx_prepare_matcher(RX_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case)
{
    if (const char *fault = rx_compile_matcher(matcher, pattern, length, ignore_case))
        die(EXIT_BAD_PATTERN, "%s", fault);
}

namespace {

// The DFA over each field's value. Where no rule of the prefilter applies,
// a record short enough is marked and searched whole, unless the clearing
// leaves few records: those hold what every match holds, most of them
// match, and a search field by field stops at the first that does without
// marking the rest. In a longer record, one look for a NUL over the
// record's bytes tells whether every value is its field without the
// trailing blanks.
int dfa_record_matches(const DB *db, const unsigned char *bytes, RX_MATCHER *matcher)
{
    const RX_PREFILTER &filter = matcher->dfa_prefilter;
    const DB_FIELD *fields = db->fields.data();
    const int field_count = db_field_count(db);
    const std::size_t length = db->record_len - 1u;
    if (!matcher->few_kept && filter.start_rule == RX_START_ANYWHERE && length <= RX_MASK_BYTES)
        return rx_dfa_record_matches(&matcher->dfa, bytes, length, fields, field_count);
    RX_RECORD_NOTE note;
    if (!rx_may_record_match(filter, bytes, length, &note))
        return 0;
    const bool plain = filter.start_rule == RX_START_ANYWHERE && !memchr(bytes, '\0', length);
    for (int k = 0; k < field_count; k++) {
        const unsigned char *field = bytes + fields[k].offset;
        size_t length = 0;
        if (plain)
            length = db_trimmed_len(field, fields[k].length);
        else if (!rx_may_field_match(filter, note, field, fields[k].length, &length))
            continue;
        if (rx_dfa_matches(&matcher->dfa, field, length))
            return 1;
    }
    return 0;
}

} // namespace

// The fields are searched in place, in the record's bytes after the flag.
int rx_record_matches(const DB *db, const unsigned char *record, RX_MATCHER *matcher)
{
    if (matcher->by_dfa)
        return dfa_record_matches(db, record + 1, matcher);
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
        if (!rx_may_field_match(filter, note, field, fields[k].length, &length))
            continue;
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
