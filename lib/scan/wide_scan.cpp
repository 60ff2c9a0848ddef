// wide_scan: the wide path's scan, one to four literals in one pass over
// pairs of wide blocks (blocks_32.h), each literal tested by its own two
// places; where every place is wanted, the tests of a stretch of block
// pairs are noted first and gathered into one word of candidate pairs,
// and only the pairs with a candidate are looked at after. Without wide
// blocks in the build the pass never serves.
#include "blocks_32.h"
#include "scan_private.h"

#if defined(SCAN_WIDE_BLOCKS)

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

namespace {

// The most literals one pass tests.
constexpr std::size_t WIDE_MAX_LITERALS = SCAN_WIDE_LITERALS;
static_assert(WIDE_MAX_LITERALS == 4, "wide_pass has a case for each count of literals");

// The mask's bits for the places of a block at i that lie at or after
// `examined`: a block drawn back looks again at places already handed on.
inline uint64_t unexamined(uint64_t mask, std::size_t i, std::size_t examined)
{
    return examined > i ? mask & (~uint64_t(0) << (examined - i)) : mask;
}

// Hands the sink each place of the mask's places (bit k: place i + k) where
// one of the literals lies whole; false when the sink wants no more.
template <std::size_t n, typename Sink>
bool verify(const LITERAL_SCAN &scan, const WIDE_LITERALS<n> &ws, const unsigned char *bytes, std::size_t i,
            uint64_t mask, Sink &sink)
{
    for (; mask; mask &= mask - 1) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
        for (std::size_t k = 0; k < n; k++) {
            if (literal_at(scan, *ws.of[k], bytes + at)) {
                if (!sink.take(at))
                    return false;
                break;
            }
        }
    }
    return true;
}

// Hands the sink the places of the pair of blocks at i, at or after
// `examined`, where a literal lies; false when the sink wants no more.
template <bool Fold, std::size_t n, typename Sink>
[[gnu::target("avx2")]] inline bool verify_block_pair(const LITERAL_SCAN &scan, const WIDE_LITERALS<n> &ws,
                                                      const unsigned char *bytes, std::size_t i, std::size_t examined,
                                                      Sink &sink)
{
    const uint64_t mask = block_places<Fold, true>(ws, i) | block_places<Fold, true>(ws, i + WIDE_BYTES) << WIDE_BYTES;
    return verify(scan, ws, bytes, i, unexamined(mask, i, examined), sink);
}

// Where every place is wanted, the pairs of blocks are tested a stretch at a
// time, each pair's test noted without a branch, the notes gathered
// NOTE_GROUP at a time into one word, and only then are the pairs with a
// candidate looked at: a branch on each pair's test, taken at random where
// candidates are many, was measured to cost far more than the notes. Where
// only the first place is wanted, a stretch could cost more than it saves,
// and each pair's test is followed at once.
constexpr std::size_t STRETCH_BLOCK_PAIRS = 64;
constexpr std::size_t NOTE_GROUP = 8;   // 32-bit notes in a wide block

// Hands the sink the places below start_places (at least a wide block of
// them) where one of the literals lies; false when the sink wants no more.
// Places are examined in increasing order, so the place found first is the
// first.
template <bool Fold, std::size_t n, typename Sink>
[[gnu::target("avx2")]] bool places_wide(const LITERAL_SCAN &scan, const SCAN_LITERAL *const *of,
                                         const unsigned char *bytes, std::size_t start_places, Sink &sink)
{
    WIDE_LITERALS<n> ws;   // its own, which the notes cannot touch
    for (std::size_t k = 0; k < n; k++) {
        ws.literal[k] = wide_literal<Fold>(*of[k], bytes);
        ws.of[k] = of[k];
    }
    std::size_t i = 0;
    if constexpr (std::is_same_v<Sink, EVERY_PLACE>) {
        alignas(WIDE_BYTES) uint32_t noted[STRETCH_BLOCK_PAIRS];
        const __m256i zero = _mm256_setzero_si256();
        while (i + BLOCK_PAIR_BYTES <= start_places) {
            const std::size_t stretch = i;
            const std::size_t pairs = std::min(STRETCH_BLOCK_PAIRS, (start_places - i) / BLOCK_PAIR_BYTES);
            for (std::size_t b = 0; b < pairs; b++, i += BLOCK_PAIR_BYTES)
                noted[b] = block_pair_fits<Fold>(ws, i);
            for (std::size_t b = pairs; b % NOTE_GROUP != 0; b++)
                noted[b] = 0;
            // Bit b: the stretch's block pair b holds a candidate.
            uint64_t fit = 0;
            for (std::size_t g = 0; g < pairs; g += NOTE_GROUP) {
                const __m256i unfit =
                    _mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i *>(noted + g)), zero);
                const unsigned group = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(unfit))) & 0xFFu;
                fit |= uint64_t(group) << g;
            }
            for (; fit; fit &= fit - 1) {
                const std::size_t at = stretch + static_cast<std::size_t>(std::countr_zero(fit)) * BLOCK_PAIR_BYTES;
                if (!verify_block_pair<Fold>(scan, ws, bytes, at, 0, sink))
                    return false;
            }
        }
    } else {
        for (; i + BLOCK_PAIR_BYTES <= start_places; i += BLOCK_PAIR_BYTES)
            if (block_pair_fits<Fold>(ws, i) != 0 && !verify_block_pair<Fold>(scan, ws, bytes, i, 0, sink))
                return false;
    }
    if (i == start_places)
        return true;
    if (start_places >= BLOCK_PAIR_BYTES) {
        // One pair of blocks drawn back to end where the places end.
        const std::size_t examined = i;
        i = start_places - BLOCK_PAIR_BYTES;
        return block_pair_fits<Fold>(ws, i) == 0 || verify_block_pair<Fold>(scan, ws, bytes, i, examined, sink);
    }
    // Fewer places than a pair of blocks: one block, and one drawn back.
    const std::size_t last_block = start_places - WIDE_BYTES;
    for (std::size_t examined = i;; i += WIDE_BYTES) {
        i = std::min(i, last_block);
        const uint64_t mask = block_places<Fold, true>(ws, i);
        if (!verify(scan, ws, bytes, i, unexamined(mask, i, examined), sink))
            return false;
        if (i == last_block)
            return true;
        examined = i + WIDE_BYTES;
    }
}

// The pass for the n literals `of`.
template <std::size_t n, typename Sink>
[[gnu::target("avx2")]] bool wide(const LITERAL_SCAN &scan, const SCAN_LITERAL *const *of, const unsigned char *bytes,
                                  std::size_t start_places, Sink &sink)
{
    return scan.ignore_case ? places_wide<true, n>(scan, of, bytes, start_places, sink)
                            : places_wide<false, n>(scan, of, bytes, start_places, sink);
}

} // namespace

std::size_t first_wide(const LITERAL_SCAN &scan, const SCAN_LITERAL &literal, const unsigned char *bytes,
                       std::size_t start_places)
{
    FIRST_PLACE first;
    const SCAN_LITERAL *of[1] = {&literal};
    wide<1>(scan, of, bytes, start_places, first);
    return first.at;
}

template <typename Sink>
bool wide_pass(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length, std::size_t *passed,
               Sink &sink)
{
    *passed = 0;
    const std::size_t n = scan.literals.size();
    if (scan.path != SCAN_PATH_WIDE || n > WIDE_MAX_LITERALS || length < scan.longest + WIDE_BYTES)
        return true;
    const std::size_t places = length - scan.longest + 1;
    *passed = places;
    const SCAN_LITERAL *of[WIDE_MAX_LITERALS];
    for (std::size_t k = 0; k < n; k++)
        of[k] = &scan.literals[k];
    switch (n) {
    case 1: return wide<1>(scan, of, bytes, places, sink);
    case 2: return wide<2>(scan, of, bytes, places, sink);
    case 3: return wide<3>(scan, of, bytes, places, sink);
    default: return wide<4>(scan, of, bytes, places, sink);
    }
}

#else

template <typename Sink>
bool wide_pass(const LITERAL_SCAN &, const unsigned char *, std::size_t, std::size_t *passed, Sink &)
{
    *passed = 0;
    return true;
}

#endif

template bool wide_pass<FIRST_PLACE>(const LITERAL_SCAN &, const unsigned char *, std::size_t, std::size_t *,
                                     FIRST_PLACE &);
template bool wide_pass<EVERY_PLACE>(const LITERAL_SCAN &, const unsigned char *, std::size_t, std::size_t *,
                                     EVERY_PLACE &);
