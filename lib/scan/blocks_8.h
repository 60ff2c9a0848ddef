// blocks_8: the word primitives of the one-literal scan, eight bytes in a
// 64-bit word, for every processor: the members block_scan.cpp asks of
// every width, as blocks_16.h has them. A word is loaded with the byte at
// the lowest address as its lowest byte on every processor, so that its
// bits, lowest first, follow the places in increasing order.
#ifndef BLOCKS_8_H
#define BLOCKS_8_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct WORDS {
    typedef uint64_t BLOCK;
    static constexpr std::size_t BYTES = sizeof(BLOCK);
    static constexpr uint64_t BYTES_01 = 0x0101010101010101ULL;
    static constexpr uint64_t BYTES_7F = 0x7F7F7F7F7F7F7F7FULL;
    static constexpr int BITS_PER_BYTE = 8;

    // The high bit of each zero byte of x, and no other bit: no carry
    // crosses from one byte into the next.
    static uint64_t zero_bytes(uint64_t x)
    {
        return ~(((x & BYTES_7F) + BYTES_7F) | x | BYTES_7F);
    }

    static BLOCK load(const unsigned char *bytes, BLOCK case_bits)
    {
        uint64_t x;
        memcpy(&x, bytes, sizeof x);
        if constexpr (std::endian::native == std::endian::big)
            x = __builtin_bswap64(x);
        return x | case_bits;
    }

    static BLOCK every_byte(unsigned char b)
    {
        return b * BYTES_01;
    }

    // The high bit of byte k set where byte k of heads is first and byte k
    // of tails is last.
    static uint64_t places(BLOCK heads, BLOCK tails, BLOCK first, BLOCK last)
    {
        return zero_bytes(heads ^ first) & zero_bytes(tails ^ last);
    }

    static std::size_t place_of_bit(int bit)
    {
        return static_cast<std::size_t>(bit / BITS_PER_BYTE);
    }
};

#endif
