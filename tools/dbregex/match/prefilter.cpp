// The prefilter's two questions, may this record match and may this field's
// value match, answered without the regex library (the rules in prefilter.h).
#include "prefilter.h"
#include "dbtable.h"

#include <regex.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Whether a byte just after a newline in the bytes is one of `start`.
bool starts_after_newline(const RX_PREFILTER &filter, const unsigned char *bytes, std::size_t length)
{
    const unsigned char *end = bytes + length;
    for (const unsigned char *p = bytes; p < end;) {
        const void *newline = memchr(p, RX_NEWLINE, static_cast<std::size_t>(end - p));
        if (!newline)
            return false;
        p = static_cast<const unsigned char *>(newline) + 1;
        if (p < end && filter.start[*p])
            return true;
    }
    return false;
}

// Whether some byte of the value is one of `start`.
bool holds_start_byte(const RX_PREFILTER &filter, const unsigned char *value, std::size_t length)
{
    for (std::size_t i = 0; i < length; i++)
        if (filter.start[value[i]])
            return true;
    return false;
}

std::size_t shortest(const std::vector<std::string> &literals)
{
    auto shorter = [](const std::string &a, const std::string &b) { return a.size() < b.size(); };
    return literals.empty() ? 0 : std::min_element(literals.begin(), literals.end(), shorter)->size();
}

// The literals the record and the value must hold: one per branch, or the
// required set where there are none or where its shortest literal is
// longer than theirs, and so fits in fewer places.
const std::vector<std::string> &literals_required(const RX_ANALYSIS &analysis)
{
    if (analysis.literals.empty() || shortest(analysis.required) > shortest(analysis.literals))
        return analysis.required;
    return analysis.literals;
}

} // namespace

void rx_prefilter_prepare(RX_PREFILTER *filter, const RX_ANALYSIS &analysis, const unsigned char *fold,
                          const re_pattern_buffer &compiled)
{
    const std::vector<std::string> &literals = literals_required(analysis);
    filter->by_literal = !literals.empty() && scan_prepare(&filter->scan, literals, fold != nullptr);
    filter->start.fill(false);
    if (analysis.anchored) {
        filter->start_rule = RX_START_ANCHORED;
        filter->start = analysis.first;
    } else if (!analysis.may_match_empty && !compiled.can_be_null && compiled.fastmap_accurate
               && compiled.fastmap) {
        filter->start_rule = RX_START_FASTMAP;
        for (int b = 0; b < RX_BYTE_VALUES; b++)
            filter->start[b] = compiled.fastmap[compiled.translate ? compiled.translate[b] : b] != 0;
    } else {
        filter->start_rule = RX_START_ANYWHERE;
    }
}

bool rx_may_record_match(const RX_PREFILTER &filter, const unsigned char *bytes, std::size_t length,
                         RX_RECORD_NOTE *note)
{
    if (filter.by_literal && !scan_holds(filter.scan, bytes, length))
        return false;
    // Anchored, a value can start a match on its first byte, and after a
    // newline, which few records hold.
    note->newline = filter.start_rule == RX_START_ANCHORED && memchr(bytes, RX_NEWLINE, length);
    return true;
}

bool rx_may_field_match(const RX_PREFILTER &filter, const RX_RECORD_NOTE &note, const unsigned char *field,
                        std::size_t width, std::size_t *length)
{
    // The cheap start test goes first where it looks at a byte or two, the
    // literal scan first where the start test reads the whole value.
    const bool anchored = filter.start_rule == RX_START_ANCHORED;
    bool starts_first = false;
    if (anchored) {
        // Without a newline in the record, the first byte decides before the value is measured.
        if (width == 0)
            return false;
        starts_first = filter.start[field[0]];
        if (!starts_first && !note.newline)
            return false;
    }
    *length = db_value_len(field, width);
    if (anchored && (*length == 0 || (!starts_first && !starts_after_newline(filter, field, *length))))
        return false;
    if (filter.by_literal && !scan_holds(filter.scan, field, *length))
        return false;
    return filter.start_rule != RX_START_FASTMAP || holds_start_byte(filter, field, *length);
}
