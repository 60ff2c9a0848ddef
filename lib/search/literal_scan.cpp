#include "literal_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned char CASE_BIT = 'a' - 'A';

// Whether the literal starts at `start` (which has room for it).
bool literal_at(const LITERAL_SCAN &filter, const SCAN_LITERAL &literal, const unsigned char *start)
{
    const std::string &bytes = literal.bytes;
    for (std::size_t k = 0; k < bytes.size(); k++)
        if (filter.fold[start[k]] != static_cast<unsigned char>(bytes[k]))
            return false;
    return true;
}

// A block of bytes compared at once, and the places in it where a literal's
// first byte stands and its last byte stands its length further on: bit k of
// the mask for the block's byte k. Under -i every byte is compared with the
// case bit set, on both sides: a byte whose fold is the literal's byte then
// always compares equal, and the few others that do are turned away when
// the whole literal is compared.
#if defined(__SSE2__)

using Block = __m128i;
constexpr std::size_t BLOCK_BYTES = sizeof(Block);

Block load_block(const unsigned char *bytes, Block case_bits)
{
    return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const Block *>(bytes)), case_bits);
}

Block every_byte(unsigned char b)
{
    return _mm_set1_epi8(static_cast<char>(b));
}

uint64_t places(Block heads, Block tails, Block first, Block last)
{
    Block both = _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last));
    return static_cast<unsigned>(_mm_movemask_epi8(both));
}

std::size_t place_of_bit(int bit)
{
    return static_cast<std::size_t>(bit);
}

#else

// Eight bytes in a word, and the high bit of each zero byte of one.
using Block = uint64_t;
constexpr std::size_t BLOCK_BYTES = sizeof(Block);
constexpr uint64_t BYTES_01 = 0x0101010101010101ULL;
constexpr uint64_t BYTES_7F = 0x7F7F7F7F7F7F7F7FULL;
constexpr int BITS_PER_BYTE = 8;

uint64_t zero_bytes(uint64_t x)
{
    return ~(((x & BYTES_7F) + BYTES_7F) | x | BYTES_7F);
}

Block load_block(const unsigned char *bytes, Block case_bits)
{
    uint64_t x;
    memcpy(&x, bytes, sizeof x);
    return x | case_bits;
}

Block every_byte(unsigned char b)
{
    return b * BYTES_01;
}

uint64_t places(Block heads, Block tails, Block first, Block last)
{
    return zero_bytes(heads ^ first) & zero_bytes(tails ^ last);
}

std::size_t place_of_bit(int bit)
{
    std::size_t byte = static_cast<std::size_t>(bit / BITS_PER_BYTE);
    return std::endian::native == std::endian::little ? byte : BLOCK_BYTES - 1 - byte;
}

#endif

// Whether the literal lies in the bytes: a block of start places at a time,
// the last block drawn back to end where the bytes end, or one place at a
// time where the bytes are shorter than a block.
bool holds(const LITERAL_SCAN &filter, const SCAN_LITERAL &literal, const unsigned char *bytes,
           std::size_t length)
{
    const std::size_t size = literal.bytes.size();
    if (length < size)
        return false;
    const std::size_t start_places = length - size + 1;
    if (start_places < BLOCK_BYTES) {
        for (std::size_t i = 0; i < start_places; i++)
            if (filter.fold[bytes[i]] == literal.first && literal_at(filter, literal, bytes + i))
                return true;
        return false;
    }
    const unsigned char case_bit = filter.ignore_case ? CASE_BIT : 0;
    const Block case_bits = every_byte(case_bit);
    const Block first = every_byte(literal.first | case_bit);
    const Block last = every_byte(literal.last | case_bit);
    const std::size_t last_block = start_places - BLOCK_BYTES;
    for (std::size_t i = 0;; i += BLOCK_BYTES) {
        i = std::min(i, last_block);
        Block heads = load_block(bytes + i, case_bits);
        Block tails = load_block(bytes + i + size - 1, case_bits);
        for (uint64_t p = places(heads, tails, first, last); p; p &= p - 1)
            if (literal_at(filter, literal, bytes + i + place_of_bit(std::countr_zero(p))))
                return true;
        if (i == last_block)
            return false;
    }
}

} // namespace

bool scan_prepare(LITERAL_SCAN *scan, const std::vector<std::string> &literals, bool ignore_case)
{
    scan->ignore_case = ignore_case;
    scan->fold = translate_for(ignore_case);
    scan->literals.clear();
    auto empty = [](const std::string &bytes) { return bytes.empty(); };
    if (literals.empty() || literals.size() > SCAN_MAX_LITERALS || std::any_of(literals.begin(), literals.end(), empty))
        return false;
    for (const std::string &bytes : literals) {
        unsigned char first = static_cast<unsigned char>(bytes.front());
        unsigned char last = static_cast<unsigned char>(bytes.back());
        scan->literals.push_back(SCAN_LITERAL{bytes, first, last});
    }
    return true;
}

bool scan_holds(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length)
{
    for (const SCAN_LITERAL &literal : scan.literals)
        if (holds(scan, literal, bytes, length))
            return true;
    return false;
}
