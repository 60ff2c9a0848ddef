// literal_scan: whether one of a few literals lies in a run of bytes, the
// bytes compared through a fold table (the identity, or a to z onto A to Z).
// The search programs run it over a whole record before they look at its
// fields: where the record's bytes hold none of the literals every match
// must contain, no field can match.
#ifndef LITERAL_SCAN_H
#define LITERAL_SCAN_H

#include <cstddef>
#include <string>
#include <vector>

constexpr int SCAN_BYTE_VALUES = 256;
// More literals than this get no scan.
constexpr std::size_t SCAN_MAX_LITERALS = 16;

// One literal, with the two bytes the scan looks for.
struct SCAN_LITERAL {
    std::string bytes;       // folded
    unsigned char first;
    unsigned char last;
};

struct LITERAL_SCAN {
    std::vector<SCAN_LITERAL> literals;
    const unsigned char *fold;   // the identity when no table was given
    bool fold_blocks;            // fold is a to z onto A to Z: blocks compare with the case bit set
};

// Prepares the scan for non-empty literals already folded through fold (null
// for none). False, with no literal kept, where the scan cannot serve: no
// literal, an empty one, too many, or a fold table other than a to z onto A to Z.
bool scan_prepare(LITERAL_SCAN *scan, const std::vector<std::string> &literals, const unsigned char *fold);
// Whether some literal lies in the bytes.
bool scan_holds(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length);

#endif
