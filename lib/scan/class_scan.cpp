// class_scan: the class scan (scan.h): the first place in a run of bytes
// that starts one of a few sequences of byte sets. A set is looked up by
// the two nibbles of a byte, each in a 16-entry table (scan.h), a block of
// bytes at once with a byte shuffle; each item of a sequence is looked up
// in its own load, that many bytes further on, so that no place depends on
// the block before or after it. The blocks stop where the last item of the
// longest sequence would pass the bytes' end; the places after them are
// tried byte by byte, each sequence only where it fits.
#include "scan_private.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#if defined(SCAN_WIDE_BLOCKS)
#include <immintrin.h>
#endif

namespace {

// The low nibble of a byte, and the low nibbles a set meets under each high one.
constexpr unsigned char LOW_NIBBLE = SCAN_NIBBLE_VALUES - 1;
typedef std::array<uint16_t, SCAN_NIBBLE_VALUES> LOW_PATTERNS;

LOW_PATTERNS low_patterns(const SCAN_BYTE_SET &set)
{
    LOW_PATTERNS patterns{};
    for (int b = 0; b < BYTE_VALUES; b++)
        if (set[b])
            patterns[b >> SCAN_NIBBLE_BITS] |= static_cast<uint16_t>(1u << (b & LOW_NIBBLE));
    return patterns;
}

// Each distinct pattern of low nibbles gets a bucket bit; a byte is in the
// set where its high nibble's bucket is among its low nibble's. False
// where there are more patterns than buckets.
bool set_tables(const SCAN_BYTE_SET &set, SCAN_SET_TABLES *tables)
{
    const LOW_PATTERNS patterns = low_patterns(set);
    std::vector<uint16_t> buckets;
    tables->high.fill(0);
    tables->low.fill(0);
    for (int h = 0; h < SCAN_NIBBLE_VALUES; h++) {
        if (!patterns[h])
            continue;
        std::size_t bucket = 0;
        while (bucket < buckets.size() && buckets[bucket] != patterns[h])
            bucket++;
        if (bucket == buckets.size())
            buckets.push_back(patterns[h]);
        if (buckets.size() > SCAN_SET_BUCKETS)
            return false;
        tables->high[h] = static_cast<unsigned char>(1u << bucket);
    }
    for (std::size_t bucket = 0; bucket < buckets.size(); bucket++)
        for (int l = 0; l < SCAN_NIBBLE_VALUES; l++)
            if (buckets[bucket] >> l & 1u)
                tables->low[l] = static_cast<unsigned char>(tables->low[l] | 1u << bucket);
    return true;
}

unsigned member_bit(std::size_t sequence, std::size_t item)
{
    return 1u << (sequence * SCAN_CLASS_ITEMS + item);
}

// Whether the sequence starts at `at` (its items inside the bytes).
bool starts_at(const CLASS_SCAN &scan, std::size_t sequence, const unsigned char *at)
{
    for (std::size_t k = 0; k < scan.items[sequence]; k++)
        if (!(scan.member[at[k]] & member_bit(sequence, k)))
            return false;
    return true;
}

// Byte by byte from `from` on.
std::size_t first_in_bytes(const CLASS_SCAN &scan, const unsigned char *bytes, std::size_t length, std::size_t from)
{
    unsigned firsts = 0;   // the bits of each sequence's first item
    for (std::size_t s = 0; s < scan.sequences; s++)
        firsts |= member_bit(s, 0);
    for (std::size_t p = from; p < length; p++) {
        if (!(scan.member[bytes[p]] & firsts))
            continue;
        for (std::size_t s = 0; s < scan.sequences; s++)
            if (p + scan.items[s] <= length && starts_at(scan, s, bytes + p))
                return p;
    }
    return length;
}

#if defined(SCAN_WIDE_BLOCKS)

bool has_ssse3()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return supported;
}

constexpr std::size_t BLOCK16_BYTES = 16;

// The first place below the blocks' end that starts a sequence, in blocks of
// 16 start places; then the bytes.
[[gnu::target("ssse3")]] std::size_t first_in_blocks16(const CLASS_SCAN &scan, const unsigned char *bytes,
                                                       std::size_t length)
{
    __m128i high[SCAN_CLASS_SEQUENCES][SCAN_CLASS_ITEMS], low[SCAN_CLASS_SEQUENCES][SCAN_CLASS_ITEMS];
    for (std::size_t s = 0; s < scan.sequences; s++)
        for (std::size_t k = 0; k < scan.items[s]; k++) {
            high[s][k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan.tables[s][k].high.data()));
            low[s][k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan.tables[s][k].low.data()));
        }
    const __m128i nibble = _mm_set1_epi8(static_cast<char>(LOW_NIBBLE));
    const __m128i zero = _mm_setzero_si128();
    std::size_t p = 0;
    for (; p + BLOCK16_BYTES + scan.longest - 1 <= length; p += BLOCK16_BYTES) {
        __m128i none = _mm_cmpeq_epi8(zero, zero);   // the places that start no sequence
        for (std::size_t s = 0; s < scan.sequences; s++) {
            __m128i missing = zero;
            for (std::size_t k = 0; k < scan.items[s]; k++) {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + p + k));
                const __m128i hi = _mm_shuffle_epi8(high[s][k], _mm_and_si128(_mm_srli_epi16(b, SCAN_NIBBLE_BITS), nibble));
                const __m128i lo = _mm_shuffle_epi8(low[s][k], _mm_and_si128(b, nibble));
                missing = _mm_or_si128(missing, _mm_cmpeq_epi8(_mm_and_si128(hi, lo), zero));
            }
            none = _mm_and_si128(none, missing);
        }
        const uint32_t starts = ~static_cast<uint32_t>(_mm_movemask_epi8(none)) & 0xFFFFu;
        if (starts)
            return p + static_cast<std::size_t>(std::countr_zero(starts));
    }
    return first_in_bytes(scan, bytes, length, p);
}

// As first_in_blocks16, in blocks of 32 start places.
[[gnu::target("avx2")]] std::size_t first_wide(const CLASS_SCAN &scan, const unsigned char *bytes, std::size_t length)
{
    __m256i high[SCAN_CLASS_SEQUENCES][SCAN_CLASS_ITEMS], low[SCAN_CLASS_SEQUENCES][SCAN_CLASS_ITEMS];
    for (std::size_t s = 0; s < scan.sequences; s++)
        for (std::size_t k = 0; k < scan.items[s]; k++) {
            // The shuffle looks up within each 16-byte half: the table in both.
            high[s][k] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan.tables[s][k].high.data())));
            low[s][k] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(scan.tables[s][k].low.data())));
        }
    const __m256i nibble = _mm256_set1_epi8(static_cast<char>(LOW_NIBBLE));
    const __m256i zero = _mm256_setzero_si256();
    std::size_t p = 0;
    for (; p + WIDE_BYTES + scan.longest - 1 <= length; p += WIDE_BYTES) {
        __m256i none = _mm256_cmpeq_epi8(zero, zero);
        for (std::size_t s = 0; s < scan.sequences; s++) {
            __m256i missing = zero;
            for (std::size_t k = 0; k < scan.items[s]; k++) {
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + p + k));
                const __m256i hi =
                    _mm256_shuffle_epi8(high[s][k], _mm256_and_si256(_mm256_srli_epi16(b, SCAN_NIBBLE_BITS), nibble));
                const __m256i lo = _mm256_shuffle_epi8(low[s][k], _mm256_and_si256(b, nibble));
                missing = _mm256_or_si256(missing, _mm256_cmpeq_epi8(_mm256_and_si256(hi, lo), zero));
            }
            none = _mm256_and_si256(none, missing);
        }
        const uint32_t starts = ~static_cast<uint32_t>(_mm256_movemask_epi8(none));
        if (starts)
            return p + static_cast<std::size_t>(std::countr_zero(starts));
    }
    return first_in_blocks16(scan, bytes + p, length - p) + p;
}

#endif

} // namespace

bool scan_set_fits(const SCAN_BYTE_SET &set)
{
    SCAN_SET_TABLES tables;
    return set_tables(set, &tables);
}

bool class_scan_prepare(CLASS_SCAN *scan, const std::vector<std::vector<SCAN_BYTE_SET>> &sequences)
{
    *scan = CLASS_SCAN{};
    scan->path = scan_path_in_use();
    if (sequences.empty() || sequences.size() > SCAN_CLASS_SEQUENCES)
        return false;
    for (std::size_t s = 0; s < sequences.size(); s++) {
        const std::vector<SCAN_BYTE_SET> &items = sequences[s];
        if (items.empty() || items.size() > SCAN_CLASS_ITEMS)
            return false;
        for (std::size_t k = 0; k < items.size(); k++) {
            if (!set_tables(items[k], &scan->tables[s][k]))
                return false;
            for (int b = 0; b < BYTE_VALUES; b++)
                if (items[k][b])
                    scan->member[b] = static_cast<unsigned char>(scan->member[b] | member_bit(s, k));
        }
        scan->items[s] = items.size();
        scan->longest = std::max(scan->longest, items.size());
    }
    scan->sequences = sequences.size();
    return true;
}

std::size_t class_scan_first(const CLASS_SCAN &scan, const unsigned char *bytes, std::size_t length)
{
    switch (scan.path) {
#if defined(SCAN_WIDE_BLOCKS)
    case SCAN_PATH_WIDE: return first_wide(scan, bytes, length);
    case SCAN_PATH_BLOCKS16:
        if (has_ssse3())
            return first_in_blocks16(scan, bytes, length);
        return first_in_bytes(scan, bytes, length, 0);
#endif
    default: return first_in_bytes(scan, bytes, length, 0);
    }
}
