#include "matcher.h"
#include "toolframe.h"

#include <cstring>

// The value buffer: the longest field value and its NUL fit.
constexpr size_t RX_VALUE_SIZE = 512;
static char value[RX_VALUE_SIZE];

void rx_prepare_matcher(RX_MATCHER *matcher, const char *pattern, size_t length,
                        const unsigned char *translate)
{
    matcher->compiled = re_pattern_buffer{};
    const char *fault = rx_compile(pattern, length, translate, matcher->fastmap, &matcher->compiled,
                                   &matcher->program);
    if (fault)
        die(EXIT_BAD_PATTERN, "%s", fault);
}

int rx_record_matches(const DB *db, const unsigned char *record, RX_MATCHER *matcher)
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
