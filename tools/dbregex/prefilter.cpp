/*
 * Cheap tests that let a value be skipped without a full search: true means only that a match is
 * possible. Preparation comes first, as it sets the literal scan and the one start rule that the
 * tests read. Under the fastmap rule a usable byte may lie anywhere; under the anchored rule it
 * must open the value or follow a newline.
 */
#include "prefilter.h"

#include <regex.h>

#include <cstring>

namespace {

constexpr unsigned char NEWLINE = '\n';

void prepare_literals(RX_PREFILTER *filter, const RX_PROGRAM &program, const unsigned char *fold)
{
    std::vector<std::string> literals;
    // The scan is prepared only once literals were found, so it may be used only while by_literal
    // is true.
    filter->by_literal = rx_branch_literals(program, fold, &literals)
                         && scan_prepare(&filter->scan, literals, program.ignore_case);
}

} // namespace

void rx_prefilter_prepare(RX_PREFILTER *filter, const RX_PROGRAM &program, const unsigned char *fold,
                          const re_pattern_buffer &compiled)
{
    prepare_literals(filter, program, fold);
    filter->start.fill(false);
    std::bitset<RX_BYTE_VALUES> first;
    if (rx_anchored_at_start(program, fold, &first)) {
        filter->start_rule = RX_START_ANCHORED;
        for (int b = 0; b < RX_BYTE_VALUES; b++)
            filter->start[b] = first[b];
    } else if (!rx_may_match_empty(program) && !compiled.can_be_null && compiled.fastmap_accurate
               && compiled.fastmap) {
        filter->start_rule = RX_START_FASTMAP;
        // The library's fastmap is indexed by translated bytes; translating here lets rx_may_start
        // look up the value's bytes as they are.
        for (int b = 0; b < RX_BYTE_VALUES; b++)
            filter->start[b] = compiled.fastmap[compiled.translate ? compiled.translate[b] : b] != 0;
    } else {
        filter->start_rule = RX_START_ANYWHERE;
    }
}

bool rx_holds_literal(const RX_PREFILTER &filter, const unsigned char *bytes, std::size_t length)
{
    return scan_holds(filter.scan, bytes, length);
}

bool rx_may_start(const RX_PREFILTER &filter, const unsigned char *value, std::size_t length)
{
    switch (filter.start_rule) {
    case RX_START_ANYWHERE: return true;
    case RX_START_FASTMAP:
        for (std::size_t i = 0; i < length; i++)
            if (filter.start[value[i]])
                return true;
        return false;
    case RX_START_ANCHORED: {
        if (length == 0)
            return false;
        if (filter.start[value[0]])
            return true;
        return rx_may_start_after_newline(filter, value, length);
    }
    }
    return true;
}

// With only 'c' in start, "ab\ncd" passes: the newline is at 2 and the byte at 3 is 'c'. A newline
// that ends the bytes starts nothing.
bool rx_may_start_after_newline(const RX_PREFILTER &filter, const unsigned char *bytes, std::size_t length)
{
    const unsigned char *end = bytes + length;
    for (const unsigned char *p = bytes; p < end;) {
        const void *newline = memchr(p, NEWLINE, static_cast<std::size_t>(end - p));
        if (!newline)
            return false;
        p = static_cast<const unsigned char *>(newline) + 1;
        if (p < end && filter.start[*p])
            return true;
    }
    return false;
}
