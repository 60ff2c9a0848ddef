// Private to the scan: what its files share, and what each offers the
// others, grouped by file. scan.cpp prepares a scan and sends each call down
// the path it took; path.cpp knows the paths the processor has; the block
// primitives of each width lie in blocks_32.h, blocks_16.h and blocks_8.h;
// block_scan.cpp looks for one literal in 16-byte blocks or words,
// wide_scan.cpp for up to four in wide blocks; choose_places.cpp chooses
// each literal's two places on a sample; class_scan.cpp holds the class
// scan, its set tables and its blocks, whole.
#ifndef SCAN_PRIVATE_H
#define SCAN_PRIVATE_H

#include "scan.h"

#include <cstddef>
#include <string>

// The blocks this build has code for: 16-byte blocks where the compiler may
// use SSE2, wide blocks on x86-64, where the processor running the program
// may have them (and below them the 16-byte blocks serve the short runs).
#if defined(__SSE2__)
#define SCAN_BLOCKS16 1
#endif
#if defined(SCAN_BLOCKS16) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SCAN_WIDE_BLOCKS 1
#endif

// A place past every place: no literal lies there.
constexpr std::size_t NOWHERE = static_cast<std::size_t>(-1);

// Under -i the blocks compare every byte with the case bit set, on both
// sides: a byte whose fold is the literal's byte then always compares
// equal, and the few others that do are turned away when the whole literal
// is compared.
constexpr unsigned char CASE_BIT = 'a' - 'A';

// Whether the literal starts at `start` (which has room for it).
inline bool literal_at(const LITERAL_SCAN &scan, const SCAN_LITERAL &literal, const unsigned char *start)
{
    const std::string &bytes = literal.bytes;
    for (std::size_t k = 0; k < bytes.size(); k++)
        if (scan.fold[start[k]] != static_cast<unsigned char>(bytes[k]))
            return false;
    return true;
}

// Where a scan puts the places it finds, in increasing order; take() says
// whether the scan goes on. The first place only, or every place until the
// room is full.
struct FIRST_PLACE {
    std::size_t at = NOWHERE;
    bool take(std::size_t place)
    {
        at = place;
        return false;
    }
};

struct EVERY_PLACE {
    std::size_t *places;
    std::size_t room;
    std::size_t offset;   // added to each place as it is written
    std::size_t count = 0;
    bool take(std::size_t place)
    {
        places[count++] = place + offset;
        return count < room;
    }
};

// block_scan.cpp
// The first place below start_places (at least 1) where the literal
// starts, in blocks of 16 bytes or in words, or NOWHERE; the bytes reach
// start_places - 1 + the literal's length.
#if defined(SCAN_BLOCKS16)
std::size_t first_in_blocks16(const LITERAL_SCAN &scan, const SCAN_LITERAL &literal, const unsigned char *bytes,
                              std::size_t start_places);
#endif
std::size_t first_in_words(const LITERAL_SCAN &scan, const SCAN_LITERAL &literal, const unsigned char *bytes,
                           std::size_t start_places);

// wide_scan.cpp
// The bytes of a wide block; the wide scan needs at least one block of start places.
constexpr std::size_t WIDE_BYTES = 32;
#if defined(SCAN_WIDE_BLOCKS)
// As first_in_blocks16, in wide blocks, for at least WIDE_BYTES start places.
std::size_t first_wide(const LITERAL_SCAN &scan, const SCAN_LITERAL &literal, const unsigned char *bytes,
                       std::size_t start_places);
#endif
// The one pass over the places where every literal fits, where it serves
// (the wide path, up to four literals, bytes long enough): hands the sink
// the places below *passed where some literal lies, or sets *passed to 0
// where it does not serve. False when the sink wants no more. For
// FIRST_PLACE and EVERY_PLACE.
template <typename Sink>
bool wide_pass(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length, std::size_t *passed,
               Sink &sink);

#endif
