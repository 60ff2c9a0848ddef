// scan: the ground floor of the search programs, needing neither the table
// library nor the frame. It owns the byte tables both matchers compare
// through, and the literal scan: whether one of a few literals lies in a
// run of bytes, the bytes compared as they are, or under -i through the
// case fold. The search programs run the scan over a whole record, or a
// run of records, before they look at any field: where the bytes hold none
// of the literals every match must contain, no field can match. The class
// scan does the same for a few sequences of byte sets: where no place in
// the bytes starts bytes that each set of a sequence meets in turn.
#ifndef SCAN_H
#define SCAN_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The number of byte values, and so of entries in every byte table.
constexpr int BYTE_VALUES = 256;

typedef std::array<unsigned char, BYTE_VALUES> BYTE_TABLE;

// a to z map onto A to Z, every other byte onto itself: the one case fold.
extern const BYTE_TABLE case_fold_table;
// Every byte maps onto itself.
extern const BYTE_TABLE identity_table;

// The table bytes are compared through: case_fold_table under -i, else identity_table.
const unsigned char *translate_for(bool ignore_case);

// More literals than this get no scan.
constexpr std::size_t SCAN_MAX_LITERALS = 16;
// The most literals the wide path looks for in one pass over the bytes;
// more are looked for one at a time.
constexpr std::size_t SCAN_WIDE_LITERALS = 4;

// The blocks the scan compares bytes in, widest first. Every path finds the
// same places; a path is taken only where the processor has its blocks.
enum SCAN_PATH : unsigned char {
    SCAN_PATH_WIDE,      // 32-byte blocks (AVX2), up to four literals in one pass
    SCAN_PATH_BLOCKS16,  // 16-byte blocks (SSE2), one literal at a time
    SCAN_PATH_WORDS      // 8-byte words, one literal at a time: every processor has them
};

// One literal, with the bytes the scan looks for: its first and last, and
// in the wide blocks the bytes at two of its places and at a third.
struct SCAN_LITERAL {
    std::string bytes;         // folded
    unsigned char first;
    unsigned char last;
    std::size_t low_place;     // the two places in the literal, low_place < high_place
    std::size_t high_place;    // (both 0 for a literal of one byte)
    std::size_t third_place;   // a third place, or low_place where there is none
    // One byte that at most one other byte meets (its case pair under -i):
    // the C library's byte search looks for the two.
    bool alone;
    unsigned char other;       // that other byte, or `first`
};

struct LITERAL_SCAN {
    std::vector<SCAN_LITERAL> literals;
    bool ignore_case;            // bytes compare through the case fold
    const unsigned char *fold;   // case_fold_table under ignore_case, else identity_table
    std::size_t shortest;        // the literals' least and greatest length
    std::size_t longest;
    SCAN_PATH path;              // the path in use when the scan was prepared
    bool places_chosen;          // the two places are chosen for the table being read
};

// The widest path the processor running the program has.
SCAN_PATH scan_offered_path();
// Whether the processor running the program has the path's blocks.
bool scan_path_runs(SCAN_PATH path);
// The path the scans prepared from now on take; at the start, the offered
// one. False, with nothing changed, where the path does not run here. For
// the tests, which run every path the machine has.
bool scan_set_path(SCAN_PATH path);
// The path scans prepared now take.
SCAN_PATH scan_path_in_use();

// Prepares the scan for non-empty literals, already folded under ignore_case.
// False, with no literal kept, where the scan cannot serve: no literal, an
// empty one, or too many.
bool scan_prepare(LITERAL_SCAN *scan, const std::vector<std::string> &literals, bool ignore_case);
// Readies the scan for a new table: the next sample long enough chooses
// each literal's two places anew (those chosen before serve until then).
void scan_begin_table(LITERAL_SCAN *scan);
// Offers a run of the table's bytes, the bytes to come, as the sample on
// which each literal's two places are chosen: the two whose bytes fit
// together least often there, and a third. The scan finds the same places
// with any two, sooner with rarer ones. The first sample of a table long
// enough to tell chooses; once chosen, later samples change nothing. True
// where the places are chosen for the table (by this sample or an earlier
// one), or where the scan has none to choose; false where the sample was
// too short to tell (the caller may offer the next run).
bool scan_offer_sample(LITERAL_SCAN *scan, const unsigned char *sample, std::size_t length);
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


// The class scan. A sequence is one to SCAN_CLASS_ITEMS sets of bytes, each
// meeting one byte; the bytes are compared as they are (a set under -i
// holds both cases). Every path finds the same places: the wide path in
// 32-byte blocks (AVX2), the 16-byte path in 16-byte blocks where the
// processor has SSSE3 (else as the words), the words byte by byte.
constexpr std::size_t SCAN_CLASS_ITEMS = 4;
constexpr std::size_t SCAN_CLASS_SEQUENCES = 2;
// The halves of a byte the blocks look a set up by, and the values of each.
constexpr int SCAN_NIBBLE_BITS = 4;
constexpr int SCAN_NIBBLE_VALUES = 1 << SCAN_NIBBLE_BITS;
// The groups a set's bytes fall into by high nibble (one bit of a table byte each).
constexpr int SCAN_SET_BUCKETS = 8;

typedef std::array<bool, BYTE_VALUES> SCAN_BYTE_SET;
typedef std::array<unsigned char, SCAN_NIBBLE_VALUES> SCAN_NIBBLE_TABLE;

// A set as the blocks look it up: a byte b is in it exactly where
// high[b >> 4] & low[b & 15] is not zero. The high nibbles whose low
// nibbles in the set are the same share a bucket bit.
struct SCAN_SET_TABLES {
    SCAN_NIBBLE_TABLE high;
    SCAN_NIBBLE_TABLE low;
};

struct CLASS_SCAN {
    std::size_t sequences;                        // 1 to SCAN_CLASS_SEQUENCES
    std::size_t items[SCAN_CLASS_SEQUENCES];      // each 1 to SCAN_CLASS_ITEMS
    std::size_t longest;                          // the most items of a sequence
    SCAN_SET_TABLES tables[SCAN_CLASS_SEQUENCES][SCAN_CLASS_ITEMS];
    // By byte: bit s * SCAN_CLASS_ITEMS + k where item k of sequence s meets it.
    std::array<unsigned char, BYTE_VALUES> member;
    SCAN_PATH path;                               // the path in use when the scan was prepared
};

// Whether the blocks can look the set up: its high nibbles fall into at
// most SCAN_SET_BUCKETS patterns of low nibbles.
bool scan_set_fits(const SCAN_BYTE_SET &set);
// Prepares the class scan for one or two sequences of one to four sets,
// each set fitting the blocks. False, with the scan unusable, where it
// cannot serve.
bool class_scan_prepare(CLASS_SCAN *scan, const std::vector<std::vector<SCAN_BYTE_SET>> &sequences);
// Where the first place that starts a sequence lies in the bytes (the
// sequence's last item inside them), or length where none does.
std::size_t class_scan_first(const CLASS_SCAN &scan, const unsigned char *bytes, std::size_t length);

#endif
