// block_scan: one literal looked for in blocks of start places, 16 bytes or
// a word at a time, each width's primitives (blocks_16.h, blocks_8.h)
// offering the same members: BLOCK and its BYTES; load, every_byte, places
// and place_of_bit. The last block is drawn back to end where the start
// places end; fewer start places than a block are looked at one at a time.
#include "blocks_16.h"
#include "blocks_8.h"
#include "scan_private.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

// The first place at or after `from` where the literal lies, looked for one
// place at a time up to `to` (exclusive), or NOWHERE.
std::size_t first_by_byte(const LITERAL_SCAN &scan, const SCAN_LITERAL &literal, const unsigned char *bytes,
                          std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; i++)
        if (scan.fold[bytes[i]] == literal.first && literal_at(scan, literal, bytes + i))
            return i;
    return NOWHERE;
}

template <typename Blocks>
std::size_t first_in(const LITERAL_SCAN &scan, const SCAN_LITERAL &literal, const unsigned char *bytes,
                     std::size_t start_places)
{
    typedef typename Blocks::BLOCK BLOCK;
    if (start_places < Blocks::BYTES)
        return first_by_byte(scan, literal, bytes, 0, start_places);
    const std::size_t size = literal.bytes.size();
    const unsigned char case_bit = scan.ignore_case ? CASE_BIT : 0;
    const BLOCK case_bits = Blocks::every_byte(case_bit);
    const BLOCK first = Blocks::every_byte(literal.first | case_bit);
    const BLOCK last = Blocks::every_byte(literal.last | case_bit);
    const std::size_t last_block = start_places - Blocks::BYTES;
    for (std::size_t i = 0;; i += Blocks::BYTES) {
        i = std::min(i, last_block);
        BLOCK heads = Blocks::load(bytes + i, case_bits);
        BLOCK tails = Blocks::load(bytes + i + size - 1, case_bits);
        for (uint64_t p = Blocks::places(heads, tails, first, last); p; p &= p - 1) {
            std::size_t at = i + Blocks::place_of_bit(std::countr_zero(p));
            if (literal_at(scan, literal, bytes + at))
                return at;
        }
        if (i == last_block)
            return NOWHERE;
    }
}

} // namespace

#if defined(SCAN_BLOCKS16)
std::size_t first_in_blocks16(const LITERAL_SCAN &scan, const SCAN_LITERAL &literal, const unsigned char *bytes,
                              std::size_t start_places)
{
    return first_in<BLOCKS16>(scan, literal, bytes, start_places);
}
#endif

std::size_t first_in_words(const LITERAL_SCAN &scan, const SCAN_LITERAL &literal, const unsigned char *bytes,
                           std::size_t start_places)
{
    return first_in<WORDS>(scan, literal, bytes, start_places);
}
