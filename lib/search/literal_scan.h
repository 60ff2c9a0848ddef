// literal_scan: whether one of a few literals lies in a run of bytes, the
// bytes compared as they are, or under -i through the case fold.
// The search programs run it over a whole record before they look at its
// fields: where the record's bytes hold none of the literals every match
// must contain, no field can match.
#ifndef LITERAL_SCAN_H
#define LITERAL_SCAN_H

#include "byte_tables.h"

#include <cstddef>
#include <string>
#include <vector>

// More literals than this get no scan.
constexpr std::size_t SCAN_MAX_LITERALS = 16;

// One literal, with the bytes the scan looks for: its first and last, and
// in the wide blocks a pair of its places and a third.
struct SCAN_LITERAL {
    std::string bytes;       // folded
    unsigned char first;
    unsigned char last;
    std::size_t pair_low;    // the pair's places in the literal, pair_low < pair_high
    std::size_t pair_high;   // (both 0 for a literal of one byte)
    std::size_t third;       // a third place, or pair_low where there is none
};

struct LITERAL_SCAN {
    std::vector<SCAN_LITERAL> literals;
    bool ignore_case;            // bytes compare through the case fold
    const unsigned char *fold;   // case_fold_table under ignore_case, else identity_table
    std::size_t shortest;        // the literals' least and greatest length
    std::size_t longest;
    bool wide;                   // the processor has the wide blocks
};

// Prepares the scan for non-empty literals, already folded under ignore_case.
// False, with no literal kept, where the scan cannot serve: no literal, an
// empty one, or too many.
bool scan_prepare(LITERAL_SCAN *scan, const std::vector<std::string> &literals, bool ignore_case);
// For each literal of the scan, chooses the pair of its places whose bytes
// fit together least often in the sample, a run of the bytes to come; the
// scan finds the same places with any pair, sooner with a rarer one.
// False, with nothing chosen, where the sample is too short to tell (the
// caller may offer a longer one); true where it has chosen, or where the
// scan has no pair to choose.
bool scan_choose_pair(LITERAL_SCAN *scan, const unsigned char *sample, std::size_t length);
// Whether some literal lies in the bytes.
bool scan_holds(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length);
// Where the first occurrence of some literal starts in the bytes, or length
// where none lies in them.
std::size_t scan_first(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length);
// Writes where each occurrence of some literal starts in the bytes, at or
// after `from`, in increasing order and each place once, until `room` are
// written; returns how many. Where that is `room`, more may follow, from
// the last place written plus one.
std::size_t scan_places(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length, std::size_t from,
                        std::size_t *places, std::size_t room);

#endif
