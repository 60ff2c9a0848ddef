// sift: what the two matchers' sifts share: a run's records marked for the
// record test, and the records marked where an occurrence of a literal
// decides a match.
#ifndef SIFT_H
#define SIFT_H

#include "scan.h"
#include "search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// How many occurrences a sift takes from the scan at a time.
constexpr std::size_t SIFT_PLACES_AT_ONCE = 64;

// Marks each of count records for the record test; returns count.
inline int32_t sift_all_for_test(int32_t count, SEARCH_MARK *marks)
{
    for (int32_t r = 0; r < count; r++)
        marks[r] = SEARCH_MARK{r, false};
    return count;
}

// The occurrences of the scan's literals in the bytes of count records of
// record_len bytes are visited in order, except those in a record already
// marked; a record is marked as matching for certain where
// decides(record, place) holds for one of them (place: where it starts in
// the record). Returns how many records were marked.
template <typename Decides>
int32_t sift_by_occurrence(const LITERAL_SCAN &scan, const unsigned char *records, int32_t count,
                           std::size_t record_len, SEARCH_MARK *marks, Decides decides)
{
    const std::size_t bytes = std::size_t(count) * record_len;
    std::size_t places[SIFT_PLACES_AT_ONCE];
    int32_t marked = 0;
    std::size_t next_record_start = 0;   // occurrences before it lie in a record already marked
    for (std::size_t from = 0;;) {
        const std::size_t found = scan_places(scan, records, bytes, from, places, SIFT_PLACES_AT_ONCE);
        for (std::size_t k = 0; k < found; k++) {
            const std::size_t at = places[k];
            if (at < next_record_start)
                continue;
            // Marked without a branch on the answer, which varies at random.
            const std::size_t r = at / record_len;
            const bool marks_it = decides(r, at - r * record_len);
            marks[marked] = SEARCH_MARK{static_cast<int32_t>(r), true};
            marked += marks_it;
            next_record_start = marks_it ? (r + 1) * record_len : next_record_start;
        }
        if (found < SIFT_PLACES_AT_ONCE)
            return marked;
        from = std::max(places[found - 1] + 1, next_record_start);
    }
}

#endif
