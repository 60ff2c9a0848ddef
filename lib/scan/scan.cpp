// scan: the scan's interface: its preparation, and each search sent down
// the path the scan took (scan_private.h names the files of each path).
// With several literals the wide pass, where it serves, goes first, as far
// as every literal fits; the places after it, and all of them on the other
// paths, are looked for one literal at a time.
#include "scan_private.h"

#include <algorithm>
#include <cstring>

namespace {

// The first place where the literal lies in the bytes, or NOWHERE: on the
// wide path wide blocks where there are a block of start places, else
// 16-byte blocks; on the others their own blocks.
// The bytes other than b that meet b through `fold`: true where there is
// at most one, which is then `*other` (b itself where there is none).
bool at_most_one_other(const unsigned char *fold, unsigned char b, unsigned char *other)
{
    int others = 0;
    *other = b;
    for (int v = 0; v < 256; v++) {
        if (v != b && fold[v] == b) {
            *other = static_cast<unsigned char>(v);
            others++;
        }
    }
    return others <= 1;
}

std::size_t first_place(const LITERAL_SCAN &scan, const SCAN_LITERAL &literal, const unsigned char *bytes,
                        std::size_t length)
{
    const std::size_t size = literal.bytes.size();
    if (length < size)
        return NOWHERE;
    if (literal.alone) {
        const void *at = memchr(bytes, literal.first, length);
        std::size_t first = at ? std::size_t(static_cast<const unsigned char *>(at) - bytes) : length;
        if (literal.other != literal.first && first > 0) {
            const void *other = memchr(bytes, literal.other, first);
            if (other)
                first = std::size_t(static_cast<const unsigned char *>(other) - bytes);
        }
        return first < length ? first : NOWHERE;
    }
    const std::size_t start_places = length - size + 1;
    switch (scan.path) {
#if defined(SCAN_WIDE_BLOCKS)
    case SCAN_PATH_WIDE:
        if (start_places >= WIDE_BYTES)
            return first_wide(scan, literal, bytes, start_places);
        return first_in_blocks16(scan, literal, bytes, start_places);
#endif
#if defined(SCAN_BLOCKS16)
    case SCAN_PATH_BLOCKS16: return first_in_blocks16(scan, literal, bytes, start_places);
#endif
    default: return first_in_words(scan, literal, bytes, start_places);
    }
}

} // namespace

bool scan_prepare(LITERAL_SCAN *scan, const std::vector<std::string> &literals, bool ignore_case)
{
    scan->ignore_case = ignore_case;
    scan->fold = translate_for(ignore_case);
    scan->literals.clear();
    scan->shortest = scan->longest = 0;
    scan->path = scan_path_in_use();
    scan->places_chosen = false;
    auto empty = [](const std::string &bytes) { return bytes.empty(); };
    if (literals.empty() || literals.size() > SCAN_MAX_LITERALS || std::any_of(literals.begin(), literals.end(), empty))
        return false;
    for (const std::string &bytes : literals) {
        unsigned char first = static_cast<unsigned char>(bytes.front());
        unsigned char last = static_cast<unsigned char>(bytes.back());
        // Until a sample chooses: the first and last places, and the second as the third.
        const std::size_t size = bytes.size();
        // A single byte that only itself, or one other, meets is the C library's to find.
        unsigned char other = first;
        const bool alone = size == 1 && at_most_one_other(scan->fold, first, &other);
        scan->literals.push_back(
            SCAN_LITERAL{bytes, first, last, 0, size - 1, size > 2 ? std::size_t(1) : 0, alone, other});
    }
    auto shorter = [](const SCAN_LITERAL &a, const SCAN_LITERAL &b) { return a.bytes.size() < b.bytes.size(); };
    scan->shortest = std::min_element(scan->literals.begin(), scan->literals.end(), shorter)->bytes.size();
    scan->longest = std::max_element(scan->literals.begin(), scan->literals.end(), shorter)->bytes.size();
    return true;
}

bool scan_holds(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length)
{
    for (const SCAN_LITERAL &literal : scan.literals)
        if (first_place(scan, literal, bytes, length) != NOWHERE)
            return true;
    return false;
}

// The first place found bounds the search for the next literal.
std::size_t scan_first(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length)
{
    std::size_t skipped = 0;
    if (scan.literals.size() > 1) {
        FIRST_PLACE first;
        if (!wide_pass(scan, bytes, length, &skipped, first))
            return first.at;
    }
    const unsigned char *rest = bytes + skipped;
    const std::size_t rest_length = length - skipped;
    std::size_t first = rest_length;
    for (const SCAN_LITERAL &literal : scan.literals)
        first = std::min(first, first_place(scan, literal, rest, std::min(rest_length, first + literal.bytes.size() - 1)));
    return skipped + first;
}

// The wide pass, where it serves, hands on every place it finds in one go;
// the places after it, and all of them without it, are found one at a time.
std::size_t scan_places(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length, std::size_t from,
                        std::size_t *places, std::size_t room)
{
    if (room == 0 || from >= length || scan.literals.empty())
        return 0;
    const unsigned char *rest = bytes + from;
    const std::size_t rest_length = length - from;
    EVERY_PLACE every{places, room, from};
    std::size_t next = 0;
    if (!wide_pass(scan, rest, rest_length, &next, every))
        return every.count;
    // Past the wide pass only the shorter literals can start.
    if (next > 0 && scan.shortest == scan.longest)
        next = rest_length;
    while (next < rest_length) {
        const std::size_t at = next + scan_first(scan, rest + next, rest_length - next);
        if (at == rest_length || !every.take(at))
            break;
        next = at + 1;
    }
    return every.count;
}
