// choose_places: the choice, on a sample of the bytes to come, of the two
// places of each literal that the wide blocks test, and of a third: among
// the literal's first places and its last, the two whose bytes fit
// together least often in the sample, compared as the wide blocks compare
// them, and the third that with them fits least often. A scan chooses once
// a table, on the first sample long enough to tell.
#include "scan_private.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

// The places are chosen among the literal's first CANDIDATE_PLACES and its
// last, over the sample's first SAMPLE_STARTS start places.
constexpr std::size_t CANDIDATE_PLACES = 16;
constexpr std::size_t SAMPLE_STARTS = 4096;
// Fewer start places than this tell too little: a table's first run may
// hold a single record.
constexpr std::size_t SAMPLE_LEAST_STARTS = 1024;
constexpr std::size_t WORD_BITS = 64;
constexpr std::size_t SAMPLE_WORDS = SAMPLE_STARTS / WORD_BITS;

// Bit p of a place's fits: the sample's byte at start p plus the place fits
// the literal's byte there.
typedef uint64_t PLACE_FITS[SAMPLE_WORDS];

// At how many start places a, b and (where not null) c all fit.
std::size_t fits_together(const PLACE_FITS *a, const PLACE_FITS *b, const PLACE_FITS *c)
{
    std::size_t n = 0;
    for (std::size_t w = 0; w < SAMPLE_WORDS; w++)
        n += static_cast<std::size_t>(std::popcount((*a)[w] & (*b)[w] & (c ? (*c)[w] : ~uint64_t(0))));
    return n;
}

// Chooses the literal's two places and third on a sample of at least
// SAMPLE_LEAST_STARTS start places for it.
void choose_places(SCAN_LITERAL &literal, bool ignore_case, const unsigned char *sample, std::size_t length)
{
    const std::size_t size = literal.bytes.size();
    std::size_t places[CANDIDATE_PLACES + 1];
    std::size_t n = 0;
    for (; n < std::min(size, CANDIDATE_PLACES); n++)
        places[n] = n;
    if (size > CANDIDATE_PLACES)
        places[n++] = size - 1;
    const std::size_t starts = std::min(length - size + 1, SAMPLE_STARTS);
    const unsigned char case_bit = ignore_case ? CASE_BIT : 0;
    PLACE_FITS fits[CANDIDATE_PLACES + 1] = {};
    for (std::size_t k = 0; k < n; k++) {
        const unsigned char want = static_cast<unsigned char>(literal.bytes[places[k]]) | case_bit;
        for (std::size_t p = 0; p < starts; p++)
            if ((sample[p + places[k]] | case_bit) == want)
                fits[k][p / WORD_BITS] |= uint64_t(1) << (p % WORD_BITS);
    }
    // The first and the last place are kept unless two others fit together less often.
    std::size_t low = 0, high = n - 1;
    std::size_t fewest = fits_together(&fits[low], &fits[high], nullptr);
    for (std::size_t a = 0; a < n; a++) {
        for (std::size_t b = a + 1; b < n; b++) {
            const std::size_t together = fits_together(&fits[a], &fits[b], nullptr);
            if (together < fewest) {
                fewest = together;
                low = a;
                high = b;
            }
        }
    }
    std::size_t third = low;
    for (std::size_t c = 0, least = fewest + 1; c < n; c++) {
        const std::size_t together = c == low || c == high ? least : fits_together(&fits[low], &fits[high], &fits[c]);
        if (together < least) {
            least = together;
            third = c;
        }
    }
    literal.low_place = places[low];
    literal.high_place = places[high];
    literal.third_place = places[third];
}

// Chooses every literal's places where the sample is long enough, for a
// scan that has not chosen. Out of line, so that a run offered to a scan
// that has chosen, as nearly every run is, costs no call.
[[gnu::noinline]] bool choose_on(LITERAL_SCAN *scan, const unsigned char *sample, std::size_t length)
{
    if (scan->longest < 2) {
        scan->places_chosen = true;
        return true;
    }
    if (length < scan->longest || length - scan->longest + 1 < SAMPLE_LEAST_STARTS)
        return false;
    for (SCAN_LITERAL &literal : scan->literals)
        if (literal.bytes.size() >= 2)
            choose_places(literal, scan->ignore_case, sample, length);
    scan->places_chosen = true;
    return true;
}

} // namespace

void scan_begin_table(LITERAL_SCAN *scan)
{
    scan->places_chosen = false;
}

bool scan_offer_sample(LITERAL_SCAN *scan, const unsigned char *sample, std::size_t length)
{
    return scan->places_chosen || choose_on(scan, sample, length);
}
