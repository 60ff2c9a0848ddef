#include "prefilter.h"

#include <regex.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned char NEWLINE = '\n';
constexpr unsigned char CASE_BIT = 'a' - 'A';

constexpr std::array<unsigned char, RX_BYTE_VALUES> every_byte_itself()
{
    std::array<unsigned char, RX_BYTE_VALUES> table{};
    for (int b = 0; b < RX_BYTE_VALUES; b++)
        table[b] = static_cast<unsigned char>(b);
    return table;
}

constexpr std::array<unsigned char, RX_BYTE_VALUES> identity_table = every_byte_itself();

bool is_ascii_fold(const unsigned char *table)
{
    for (int b = 0; b < RX_BYTE_VALUES; b++)
        if (table[b] != (b >= 'a' && b <= 'z' ? b - CASE_BIT : b))
            return false;
    return true;
}

void prepare_literals(RX_PREFILTER *filter, const RX_PROGRAM &program, const unsigned char *fold)
{
    filter->fold = fold ? fold : identity_table.data();
    filter->fold_blocks = fold && is_ascii_fold(fold);
    filter->literals.clear();
    std::vector<std::string> literals;
    filter->by_literal = (!fold || filter->fold_blocks) && rx_branch_literals(program, fold, &literals)
                         && literals.size() <= RX_MAX_LITERALS;
    if (!filter->by_literal)
        return;
    for (std::string &bytes : literals) {
        unsigned char first = static_cast<unsigned char>(bytes.front());
        unsigned char last = static_cast<unsigned char>(bytes.back());
        filter->literals.push_back(RX_LITERAL_KEY{std::move(bytes), first, last});
    }
}

// Whether the literal starts at `start` (which has room for it).
bool literal_at(const RX_PREFILTER &filter, const RX_LITERAL_KEY &literal, const unsigned char *start)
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
bool holds(const RX_PREFILTER &filter, const RX_LITERAL_KEY &literal, const unsigned char *bytes,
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
    const unsigned char case_bit = filter.fold_blocks ? CASE_BIT : 0;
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
        for (int b = 0; b < RX_BYTE_VALUES; b++)
            filter->start[b] = compiled.fastmap[compiled.translate ? compiled.translate[b] : b] != 0;
    } else {
        filter->start_rule = RX_START_ANYWHERE;
    }
}

bool rx_holds_literal(const RX_PREFILTER &filter, const unsigned char *bytes, std::size_t length)
{
    for (const RX_LITERAL_KEY &literal : filter.literals)
        if (holds(filter, literal, bytes, length))
            return true;
    return false;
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
