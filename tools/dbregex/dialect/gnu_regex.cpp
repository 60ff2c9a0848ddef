// The calls into the GNU C library's regex: compiling the emitted pattern,
// searching a value, releasing what compiling took.
#include "dbregex_private.h"

#include <regex.h>

const char *rx_library_compile(const RX_PROGRAM &program, char *fastmap, re_pattern_buffer *buffer)
{
    // The library only reads the table; its member type just lacks the const.
    buffer->translate = const_cast<unsigned char *>(program.translate);
    buffer->fastmap = fastmap;
    const char *error = re_compile_pattern(program.pattern.data(), program.pattern.size(), buffer);
    if (error)
        return error;
    if (re_compile_fastmap(buffer) != 0)
        return RX_ERR_MEMORY;
    return nullptr;
}

int rx_matches(re_pattern_buffer *buffer, const char *value, std::size_t length)
{
    regoff_t size = static_cast<regoff_t>(length);
    return re_search(buffer, value, size, 0, size, nullptr) >= 0 ? 1 : 0;
}

int rx_search(re_pattern_buffer *buffer, const char *value, std::size_t length)
{
    // re_search's result when it gave up.
    constexpr regoff_t GAVE_UP = -2;
    regoff_t size = static_cast<regoff_t>(length);
    regoff_t at = re_search(buffer, value, size, 0, size, nullptr);
    return at >= 0 ? 1 : at == GAVE_UP ? RX_GAVE_UP : 0;
}

void rx_release(re_pattern_buffer *buffer)
{
    buffer->translate = nullptr;
    buffer->fastmap = nullptr;
    regfree(buffer);
}
