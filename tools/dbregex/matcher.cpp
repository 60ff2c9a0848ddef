#include "matcher.h"
#include "toolframe.h"

#include <cstring>

// The value buffer: the longest field value and its NUL fit.
constexpr size_t RX_VALUE_SIZE = 512;
static char value[RX_VALUE_SIZE];

void rx_prepare_matcher(RX_MATCHER *matcher, const char *pattern, size_t length, bool ignore_case)
{
    const unsigned char *translate = ignore_case ? case_fold_table.data() : nullptr;
    matcher->compiled = re_pattern_buffer{};
    const char *fault = rx_compile(pattern, length, translate, matcher->fastmap, &matcher->compiled,
                                   &matcher->program);
    if (fault)
        die(EXIT_BAD_PATTERN, "%s", fault);
    rx_prefilter_prepare(&matcher->prefilter, matcher->program, translate, matcher->compiled);
}

// The length of the field's value as db_field_str gives it: the bytes up to
// the first NUL, or without the trailing blanks where there is none.
static size_t value_length(const unsigned char *field, size_t width)
{
    const void *nul = memchr(field, '\0', width);
    if (nul)
        return static_cast<size_t>(static_cast<const unsigned char *>(nul) - field);
    while (width > 0 && field[width - 1] == DB_BLANK)
        width--;
    return width;
}

// Whether the field's value, searched in place, holds a match. The cheap
// start test goes first where it looks at a byte or two, the literal scan
// first where the start test reads the whole value.
static bool field_matches(const unsigned char *field, size_t width, RX_MATCHER *matcher)
{
    const RX_PREFILTER &filter = matcher->prefilter;
    size_t length = value_length(field, width);
    bool anchored = filter.start_rule == RX_START_ANCHORED;
    if (anchored && !rx_may_start(filter, field, length))
        return false;
    if (filter.by_literal && !rx_holds_literal(filter, field, length))
        return false;
    if (!anchored && !rx_may_start(filter, field, length))
        return false;
    return rx_matches(&matcher->compiled, reinterpret_cast<const char *>(field), length) != 0;
}

int rx_record_matches(const DB *db, const unsigned char *record, RX_MATCHER *matcher)
{
    // The fields lie in the record's bytes after the flag: where these hold
    // no literal, no field value does.
    const RX_PREFILTER &filter = matcher->prefilter;
    const unsigned char *bytes = record + 1;
    const size_t length = db->record_len - 1u;
    if (filter.by_literal && !rx_holds_literal(filter, bytes, length))
        return 0;
    // Anchored, a value can start a match on its first byte, and after a
    // newline, which few records hold.
    const bool anchored = filter.start_rule == RX_START_ANCHORED;
    const bool newlines = anchored && memchr(bytes, '\n', length);
    const DB_FIELD *fields = db->fields.data();
    const int field_count = db_field_count(db);
    for (int k = 0; k < field_count; k++) {
        const unsigned char *field = bytes + fields[k].offset;
        if (anchored && (fields[k].length == 0 || (!newlines && !filter.start[field[0]])))
            continue;
        if (field_matches(field, fields[k].length, matcher))
            return 1;
    }
    return 0;
}

int rx_record_matches_unfiltered(const DB *db, const unsigned char *record, RX_MATCHER *matcher)
{
    int field_count = db_field_count(db);
    for (int k = 1; k <= field_count; k++) {
        db_field_str(db, value, record, static_cast<int16_t>(k));
        if (rx_matches(&matcher->compiled, value, strlen(value)))
            return 1;
    }
    return 0;
}

void rx_release_matcher(RX_MATCHER *matcher)
{
    rx_release(&matcher->compiled);
}
