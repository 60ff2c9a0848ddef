// blocks_16: the 16-byte block primitives (SSE2) of the one-literal scan,
// with the members block_scan.cpp asks of every width: a block of start
// places compared at once, and the places in it where the literal's first
// byte stands and its last byte stands its length further on.
#ifndef BLOCKS_16_H
#define BLOCKS_16_H

#include "scan_private.h"

#if defined(SCAN_BLOCKS16)

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

struct BLOCKS16 {
    typedef __m128i BLOCK;
    static constexpr std::size_t BYTES = sizeof(BLOCK);

    // The block at `bytes`, with the case bits set.
    static BLOCK load(const unsigned char *bytes, BLOCK case_bits)
    {
        return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const BLOCK *>(bytes)), case_bits);
    }

    static BLOCK every_byte(unsigned char b)
    {
        return _mm_set1_epi8(static_cast<char>(b));
    }

    // Bit k set where byte k of heads is first and byte k of tails is last.
    static uint64_t places(BLOCK heads, BLOCK tails, BLOCK first, BLOCK last)
    {
        BLOCK both = _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last));
        return static_cast<unsigned>(_mm_movemask_epi8(both));
    }

    // The place in the block of a bit of places().
    static std::size_t place_of_bit(int bit)
    {
        return static_cast<std::size_t>(bit);
    }
};

#endif
#endif
