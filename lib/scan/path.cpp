// path: which of the scan's paths the processor running the program has,
// and the one that the scans prepared now take: the widest it has, unless
// a test chose another.
#include "scan_private.h"

namespace {

bool has_wide_blocks()
{
#if defined(SCAN_WIDE_BLOCKS)
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
#else
    return false;
#endif
}

SCAN_PATH &path_in_use()
{
    static SCAN_PATH path = scan_offered_path();
    return path;
}

} // namespace

SCAN_PATH scan_offered_path()
{
    if (scan_path_runs(SCAN_PATH_WIDE))
        return SCAN_PATH_WIDE;
    return scan_path_runs(SCAN_PATH_BLOCKS16) ? SCAN_PATH_BLOCKS16 : SCAN_PATH_WORDS;
}

// The 16-byte blocks are the build's: every processor it runs on has them.
bool scan_path_runs(SCAN_PATH path)
{
    switch (path) {
    case SCAN_PATH_WIDE: return has_wide_blocks();
#if defined(SCAN_BLOCKS16)
    case SCAN_PATH_BLOCKS16: return true;
#else
    case SCAN_PATH_BLOCKS16: return false;
#endif
    case SCAN_PATH_WORDS: return true;
    }
    return false;
}

bool scan_set_path(SCAN_PATH path)
{
    if (!scan_path_runs(path))
        return false;
    path_in_use() = path;
    return true;
}

SCAN_PATH scan_path_in_use()
{
    return path_in_use();
}
