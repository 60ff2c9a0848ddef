// blocks_32: the wide block primitives (AVX2) of the wide scan: a literal
// as the wide blocks test it, and the test of a block of 32 start places,
// or of a pair of such blocks, for the places where some literal's two
// places (and its third) fit. Every function here runs only where the
// processor has AVX2.
#ifndef BLOCKS_32_H
#define BLOCKS_32_H

#include "scan_private.h"

#if defined(SCAN_WIDE_BLOCKS)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Two wide blocks, tested together for a candidate.
constexpr std::size_t BLOCK_PAIR_BYTES = 2 * WIDE_BYTES;

// A literal as the wide blocks test it: the bytes at its two places, and at
// a third, each with the case bit set under -i. Every place the loads
// reach lies in the literal, which keeps every load inside the bytes.
struct WIDE_LITERAL {
    __m256i low, high, third;
    const unsigned char *lows, *highs, *thirds;   // the bytes from each of the three places on
};

// n literals tested in one pass, each by its own places; `of` for the
// whole comparison.
template <std::size_t n>
struct WIDE_LITERALS {
    WIDE_LITERAL literal[n];
    const SCAN_LITERAL *of[n];
};

// The literal as the wide blocks test it in the bytes.
template <bool Fold>
[[gnu::target("avx2")]] inline WIDE_LITERAL wide_literal(const SCAN_LITERAL &literal, const unsigned char *bytes)
{
    const unsigned char case_bit = Fold ? CASE_BIT : 0;
    const unsigned char *folded = reinterpret_cast<const unsigned char *>(literal.bytes.data());
    return WIDE_LITERAL{_mm256_set1_epi8(static_cast<char>(folded[literal.low_place] | case_bit)),
                        _mm256_set1_epi8(static_cast<char>(folded[literal.high_place] | case_bit)),
                        _mm256_set1_epi8(static_cast<char>(folded[literal.third_place] | case_bit)),
                        bytes + literal.low_place,
                        bytes + literal.high_place,
                        bytes + literal.third_place};
}

// Without -i the bytes are compared as loaded.
template <bool Fold>
[[gnu::target("avx2")]] inline __m256i load_wide(const unsigned char *at)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    if constexpr (Fold)
        return _mm256_or_si256(bytes, _mm256_set1_epi8(static_cast<char>(CASE_BIT)));
    return bytes;
}

// The places of the wide block at i where some literal's two places fit,
// and with Third its third too.
template <bool Fold, bool Third, std::size_t n>
[[gnu::target("avx2")]] inline __m256i block_fits(const WIDE_LITERALS<n> &ws, std::size_t i)
{
    const WIDE_LITERAL &first = ws.literal[0];
    __m256i any = _mm256_and_si256(_mm256_cmpeq_epi8(load_wide<Fold>(first.lows + i), first.low),
                                   _mm256_cmpeq_epi8(load_wide<Fold>(first.highs + i), first.high));
    if constexpr (Third)
        any = _mm256_and_si256(any, _mm256_cmpeq_epi8(load_wide<Fold>(first.thirds + i), first.third));
#pragma GCC unroll 4
    for (std::size_t k = 1; k < n; k++) {
        const WIDE_LITERAL &w = ws.literal[k];
        __m256i fit = _mm256_and_si256(_mm256_cmpeq_epi8(load_wide<Fold>(w.lows + i), w.low),
                                       _mm256_cmpeq_epi8(load_wide<Fold>(w.highs + i), w.high));
        if constexpr (Third)
            fit = _mm256_and_si256(fit, _mm256_cmpeq_epi8(load_wide<Fold>(w.thirds + i), w.third));
        any = _mm256_or_si256(any, fit);
    }
    return any;
}

// block_fits as a mask: bit k for the block's place k.
template <bool Fold, bool Third, std::size_t n>
[[gnu::target("avx2")]] inline uint64_t block_places(const WIDE_LITERALS<n> &ws, std::size_t i)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(block_fits<Fold, Third>(ws, i)));
}

// Whether the pair of blocks at i holds a candidate (some literal's two
// places fit), as a word that is not zero where it does.
template <bool Fold, std::size_t n>
[[gnu::target("avx2")]] inline uint32_t block_pair_fits(const WIDE_LITERALS<n> &ws, std::size_t i)
{
    const __m256i any = _mm256_or_si256(block_fits<Fold, false>(ws, i), block_fits<Fold, false>(ws, i + WIDE_BYTES));
    return static_cast<uint32_t>(_mm256_movemask_epi8(any));
}

#endif
#endif
