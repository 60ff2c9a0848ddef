#include "literal_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Blocks of 32 bytes, where the processor running the program has them.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SCAN_WIDE_BLOCKS 1
#endif

namespace {

constexpr unsigned char CASE_BIT = 'a' - 'A';

// Whether the literal starts at `start` (which has room for it).
bool literal_at(const LITERAL_SCAN &filter, const SCAN_LITERAL &literal, const unsigned char *start)
{
    const std::string &bytes = literal.bytes;
    for (std::size_t k = 0; k < bytes.size(); k++)
        if (filter.fold[start[k]] != static_cast<unsigned char>(bytes[k]))
            return false;
    return true;
}

// A block of bytes compared at once, and the places in it where a literal's
// first byte stands and its last byte stands its length further on: bit k of
// the mask for the block's byte k. Under -i every byte is compared with the
// case bit set, on both sides: a byte whose fold is the literal's byte then
// always compares equal, and the few others that do are turned away when
// the whole literal is compared.
#if defined(__SSE2__)

using Block = __m128i;
constexpr std::size_t BLOCK_BYTES = sizeof(Block);

Block load_block(const unsigned char *bytes, Block case_bits)
{
    return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const Block *>(bytes)), case_bits);
}

Block every_byte(unsigned char b)
{
    return _mm_set1_epi8(static_cast<char>(b));
}

uint64_t places(Block heads, Block tails, Block first, Block last)
{
    Block both = _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last));
    return static_cast<unsigned>(_mm_movemask_epi8(both));
}

std::size_t place_of_bit(int bit)
{
    return static_cast<std::size_t>(bit);
}

#else

// Eight bytes in a word, and the high bit of each zero byte of one.
using Block = uint64_t;
constexpr std::size_t BLOCK_BYTES = sizeof(Block);
constexpr uint64_t BYTES_01 = 0x0101010101010101ULL;
constexpr uint64_t BYTES_7F = 0x7F7F7F7F7F7F7F7FULL;
constexpr int BITS_PER_BYTE = 8;

uint64_t zero_bytes(uint64_t x)
{
    return ~(((x & BYTES_7F) + BYTES_7F) | x | BYTES_7F);
}

Block load_block(const unsigned char *bytes, Block case_bits)
{
    uint64_t x;
    memcpy(&x, bytes, sizeof x);
    return x | case_bits;
}

Block every_byte(unsigned char b)
{
    return b * BYTES_01;
}

uint64_t places(Block heads, Block tails, Block first, Block last)
{
    return zero_bytes(heads ^ first) & zero_bytes(tails ^ last);
}

std::size_t place_of_bit(int bit)
{
    std::size_t byte = static_cast<std::size_t>(bit / BITS_PER_BYTE);
    return std::endian::native == std::endian::little ? byte : BLOCK_BYTES - 1 - byte;
}

#endif

constexpr std::size_t NOWHERE = static_cast<std::size_t>(-1);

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

// The first place at or after `from` where the literal lies, looked for one
// place at a time up to `to` (exclusive), or NOWHERE.
std::size_t first_by_byte(const LITERAL_SCAN &filter, const SCAN_LITERAL &literal, const unsigned char *bytes,
                          std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; i++)
        if (filter.fold[bytes[i]] == literal.first && literal_at(filter, literal, bytes + i))
            return i;
    return NOWHERE;
}

#if defined(SCAN_WIDE_BLOCKS)

// Two blocks of 32 places per step, their masks joined before the one test;
// the last block is drawn back to end where the places end. Places are
// examined in increasing order, so the place found is the first.
constexpr std::size_t WIDE_BYTES = 32;

// The wide block's places where the bytes at the literal's pair of places
// fit it, and of those the places where the byte at its third place fits
// too. Every place the loads reach lies in the literal, which keeps every
// load inside the bytes.
struct WIDE_LITERAL {
    __m256i case_bits, low, high, third;
    std::size_t low_at, high_at, third_at;
};

// Without -i the case bits are all zero and the bytes are compared as loaded.
template <bool Fold>
[[gnu::target("avx2")]] inline __m256i wide_candidates(const WIDE_LITERAL &w, const unsigned char *at)
{
    __m256i lows = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + w.low_at));
    __m256i highs = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + w.high_at));
    if constexpr (Fold) {
        lows = _mm256_or_si256(lows, w.case_bits);
        highs = _mm256_or_si256(highs, w.case_bits);
    }
    return _mm256_and_si256(_mm256_cmpeq_epi8(lows, w.low), _mm256_cmpeq_epi8(highs, w.high));
}

template <bool Fold>
[[gnu::target("avx2")]] inline __m256i wide_thirds(const WIDE_LITERAL &w, const unsigned char *at)
{
    __m256i thirds = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + w.third_at));
    if constexpr (Fold)
        thirds = _mm256_or_si256(thirds, w.case_bits);
    return _mm256_cmpeq_epi8(thirds, w.third);
}

// Hands the sink each place of the mask's places (bit k: place i + k) where
// the whole literal lies; false when the sink wants no more.
template <typename Sink>
bool verify(const LITERAL_SCAN &filter, const SCAN_LITERAL &literal, const unsigned char *bytes, std::size_t i,
            uint64_t mask, Sink &sink)
{
    for (; mask; mask &= mask - 1) {
        std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
        if (literal_at(filter, literal, bytes + at) && !sink.take(at))
            return false;
    }
    return true;
}

// The mask's bits for the places of a block at i that lie at or after
// `examined`: a block drawn back looks again at places already handed on.
inline uint64_t unexamined(uint64_t mask, std::size_t i, std::size_t examined)
{
    return examined > i ? mask & (~uint64_t(0) << (examined - i)) : mask;
}

// Hands the sink the places of the pair of blocks at i, at or after
// `examined`, where the whole literal lies; false when the sink wants no
// more.
template <bool Fold, typename Sink>
[[gnu::target("avx2")]] inline bool verify_pair(const LITERAL_SCAN &filter, const SCAN_LITERAL &literal,
                                                const WIDE_LITERAL &w, const unsigned char *bytes, std::size_t i,
                                                std::size_t examined, Sink &sink)
{
    const __m256i low = _mm256_and_si256(wide_candidates<Fold>(w, bytes + i), wide_thirds<Fold>(w, bytes + i));
    const __m256i high =
        _mm256_and_si256(wide_candidates<Fold>(w, bytes + i + WIDE_BYTES), wide_thirds<Fold>(w, bytes + i + WIDE_BYTES));
    const uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(low))
                          | uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << WIDE_BYTES;
    return verify(filter, literal, bytes, i, unexamined(mask, i, examined), sink);
}

// Whether the pair of blocks at i holds a candidate, as a word that is not
// zero where it does.
template <bool Fold>
[[gnu::target("avx2")]] inline uint32_t pair_fits(const WIDE_LITERAL &w, const unsigned char *bytes, std::size_t i)
{
    const __m256i any = _mm256_or_si256(wide_candidates<Fold>(w, bytes + i), wide_candidates<Fold>(w, bytes + i + WIDE_BYTES));
    return static_cast<uint32_t>(_mm256_movemask_epi8(any));
}

// Where every place is wanted, the pairs of blocks are tested a stretch at a
// time, each pair's test noted without a branch, and only then are the
// pairs with a candidate looked at, the notes NOTE_GROUP at a time: a
// branch on each pair's test, taken at random where candidates are many,
// was measured to cost far more than the notes. Where only the first place
// is wanted, a stretch could cost more than it saves, and each pair's test
// is followed at once.
constexpr std::size_t STRETCH_PAIRS = 64;
constexpr std::size_t NOTE_GROUP = 8;   // 32-bit notes in a wide block

// Hands the sink the places below start_places where the literal lies;
// false when the sink wants no more.
template <bool Fold, typename Sink>
[[gnu::target("avx2")]] bool places_wide(const LITERAL_SCAN &filter, const SCAN_LITERAL &literal,
                                         const unsigned char *bytes, std::size_t start_places, Sink &sink)
{
    const unsigned char case_bit = Fold ? CASE_BIT : 0;
    const unsigned char *folded = reinterpret_cast<const unsigned char *>(literal.bytes.data());
    const WIDE_LITERAL w = {_mm256_set1_epi8(static_cast<char>(case_bit)),
                            _mm256_set1_epi8(static_cast<char>(folded[literal.pair_low] | case_bit)),
                            _mm256_set1_epi8(static_cast<char>(folded[literal.pair_high] | case_bit)),
                            _mm256_set1_epi8(static_cast<char>(folded[literal.third] | case_bit)),
                            literal.pair_low,
                            literal.pair_high,
                            literal.third};
    constexpr std::size_t PAIR_BYTES = 2 * WIDE_BYTES;
    std::size_t i = 0;
    if constexpr (std::is_same_v<Sink, EVERY_PLACE>) {
        alignas(WIDE_BYTES) uint32_t noted[STRETCH_PAIRS];
        const __m256i zero = _mm256_setzero_si256();
        while (i + PAIR_BYTES <= start_places) {
            const std::size_t stretch = i;
            const std::size_t pairs = std::min(STRETCH_PAIRS, (start_places - i) / PAIR_BYTES);
            for (std::size_t b = 0; b < pairs; b++, i += PAIR_BYTES)
                noted[b] = pair_fits<Fold>(w, bytes, i);
            for (std::size_t b = pairs; b % NOTE_GROUP != 0; b++)
                noted[b] = 0;
            for (std::size_t g = 0; g < pairs; g += NOTE_GROUP) {
                const __m256i notes = _mm256_load_si256(reinterpret_cast<const __m256i *>(noted + g));
                if (_mm256_testz_si256(notes, notes))
                    continue;
                const __m256i unfit = _mm256_cmpeq_epi32(notes, zero);
                for (unsigned fit = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(unfit))) & 0xFFu; fit;
                     fit &= fit - 1) {
                    const std::size_t at = stretch + (g + static_cast<std::size_t>(std::countr_zero(fit))) * PAIR_BYTES;
                    if (!verify_pair<Fold>(filter, literal, w, bytes, at, 0, sink))
                        return false;
                }
            }
        }
    } else {
        for (; i + PAIR_BYTES <= start_places; i += PAIR_BYTES)
            if (pair_fits<Fold>(w, bytes, i) != 0 && !verify_pair<Fold>(filter, literal, w, bytes, i, 0, sink))
                return false;
    }
    if (i == start_places)
        return true;
    if (start_places >= PAIR_BYTES) {
        // One pair of blocks drawn back to end where the places end.
        const std::size_t examined = i;
        i = start_places - PAIR_BYTES;
        return pair_fits<Fold>(w, bytes, i) == 0 || verify_pair<Fold>(filter, literal, w, bytes, i, examined, sink);
    }
    // Fewer places than a pair of blocks: one block, and one drawn back.
    const std::size_t last_block = start_places - WIDE_BYTES;
    for (std::size_t examined = i;; i += WIDE_BYTES) {
        i = std::min(i, last_block);
        __m256i places = _mm256_and_si256(wide_candidates<Fold>(w, bytes + i), wide_thirds<Fold>(w, bytes + i));
        const uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(places));
        if (!verify(filter, literal, bytes, i, unexamined(mask, i, examined), sink))
            return false;
        if (i == last_block)
            return true;
        examined = i + WIDE_BYTES;
    }
}

template <bool Fold>
std::size_t first_wide(const LITERAL_SCAN &filter, const SCAN_LITERAL &literal, const unsigned char *bytes,
                       std::size_t start_places)
{
    FIRST_PLACE first;
    places_wide<Fold>(filter, literal, bytes, start_places, first);
    return first.at;
}

// Several literals in one pass: each wide block is loaded once for the
// literals' first bytes, and their candidates (first and last bytes
// fitting) joined before the one test; where a pair of blocks holds a
// candidate, the blocks are looked at again with the second bytes compared
// too, where every literal has one.
template <std::size_t n>
struct MANY_ENDS {
    __m256i case_bits;
    __m256i first[n], second[n], last[n];
    std::size_t size[n];
};

// The places of the block at `at` where some literal's first and last
// bytes fit, and with Seconds its second byte too.
template <bool Fold, std::size_t n, bool Seconds>
[[gnu::target("avx2")]] inline __m256i many_fit(const MANY_ENDS<n> &e, const unsigned char *at)
{
    __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    if constexpr (Fold)
        heads = _mm256_or_si256(heads, e.case_bits);
    __m256i seconds = heads;
    if constexpr (Seconds) {
        seconds = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 1));
        if constexpr (Fold)
            seconds = _mm256_or_si256(seconds, e.case_bits);
    }
    __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (std::size_t k = 0; k < n; k++) {
        __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + e.size[k] - 1));
        if constexpr (Fold)
            tails = _mm256_or_si256(tails, e.case_bits);
        __m256i fit = _mm256_and_si256(_mm256_cmpeq_epi8(heads, e.first[k]), _mm256_cmpeq_epi8(tails, e.last[k]));
        if constexpr (Seconds)
            fit = _mm256_and_si256(fit, _mm256_cmpeq_epi8(seconds, e.second[k]));
        any = _mm256_or_si256(any, fit);
    }
    return any;
}

template <bool Fold, std::size_t n, bool Seconds>
[[gnu::target("avx2")]] inline uint64_t many_places(const MANY_ENDS<n> &e, const unsigned char *at)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(many_fit<Fold, n, Seconds>(e, at)));
}

// Hands the sink each place of the mask's places (bit k: place i + k) where
// some literal lies; false when the sink wants no more.
template <typename Sink>
bool verify_many(const LITERAL_SCAN &filter, const unsigned char *bytes, std::size_t i, uint64_t mask, Sink &sink)
{
    for (; mask; mask &= mask - 1) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
        for (const SCAN_LITERAL &literal : filter.literals) {
            if (literal_at(filter, literal, bytes + at)) {
                if (!sink.take(at))
                    return false;
                break;
            }
        }
    }
    return true;
}

// Only places where every literal fits are looked at (at least a block of
// them): hands the sink each place below `start_places` where some literal
// lies; false when the sink wants no more.
template <bool Fold, std::size_t n, bool Seconds, typename Sink>
[[gnu::target("avx2")]] bool many_wide(const LITERAL_SCAN &filter, const unsigned char *bytes,
                                       std::size_t start_places, Sink &sink)
{
    const char case_bit = static_cast<char>(Fold ? CASE_BIT : 0);
    MANY_ENDS<n> e;
    e.case_bits = _mm256_set1_epi8(case_bit);
    for (std::size_t k = 0; k < n; k++) {
        const SCAN_LITERAL &literal = filter.literals[k];
        const unsigned char second = Seconds ? static_cast<unsigned char>(literal.bytes[1]) : 0;
        e.first[k] = _mm256_set1_epi8(static_cast<char>(literal.first | case_bit));
        e.second[k] = _mm256_set1_epi8(static_cast<char>(second | case_bit));
        e.last[k] = _mm256_set1_epi8(static_cast<char>(literal.last | case_bit));
        e.size[k] = literal.bytes.size();
    }
    std::size_t i = 0;
    for (; i + 2 * WIDE_BYTES <= start_places; i += 2 * WIDE_BYTES) {
        const __m256i any = _mm256_or_si256(many_fit<Fold, n, false>(e, bytes + i),
                                            many_fit<Fold, n, false>(e, bytes + i + WIDE_BYTES));
        if (_mm256_testz_si256(any, any))
            continue;
        const uint64_t mask = many_places<Fold, n, Seconds>(e, bytes + i)
                              | many_places<Fold, n, Seconds>(e, bytes + i + WIDE_BYTES) << WIDE_BYTES;
        if (!verify_many(filter, bytes, i, mask, sink))
            return false;
    }
    // The last block is drawn back to end where the places end.
    const std::size_t last_block = start_places - WIDE_BYTES;
    for (std::size_t examined = i;; i += WIDE_BYTES) {
        i = std::min(i, last_block);
        const uint64_t mask = many_places<Fold, n, Seconds>(e, bytes + i);
        if (!verify_many(filter, bytes, i, unexamined(mask, i, examined), sink))
            return false;
        if (i == last_block)
            return true;
        examined = i + WIDE_BYTES;
    }
}

// The one pass for n literals, with second bytes compared where every
// literal has one.
template <std::size_t n, typename Sink>
bool many(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t start_places, Sink &sink)
{
    const bool seconds = std::all_of(scan.literals.begin(), scan.literals.end(),
                                     [](const SCAN_LITERAL &l) { return l.bytes.size() > 1; });
    if (scan.ignore_case)
        return seconds ? many_wide<true, n, true>(scan, bytes, start_places, sink)
                       : many_wide<true, n, false>(scan, bytes, start_places, sink);
    return seconds ? many_wide<false, n, true>(scan, bytes, start_places, sink)
                   : many_wide<false, n, false>(scan, bytes, start_places, sink);
}

bool wide_blocks()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

// The most literals the one pass takes; more are looked for one at a time.
constexpr std::size_t WIDE_MAX_LITERALS = 4;

// The one pass over the places where every literal fits, where it serves:
// hands the sink the places below *passed where some literal lies, or sets
// *passed to 0 where it does not serve. False when the sink wants no more.
template <typename Sink>
bool wide_pass(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length, std::size_t *passed,
               Sink &sink)
{
    *passed = 0;
    const std::size_t n = scan.literals.size();
    if (!scan.wide || n > WIDE_MAX_LITERALS || length < scan.longest + WIDE_BYTES)
        return true;
    const std::size_t places = length - scan.longest + 1;
    *passed = places;
    switch (n) {
    case 1:
        return scan.ignore_case ? places_wide<true>(scan, scan.literals[0], bytes, places, sink)
                                : places_wide<false>(scan, scan.literals[0], bytes, places, sink);
    case 2: return many<2>(scan, bytes, places, sink);
    case 3: return many<3>(scan, bytes, places, sink);
    default: return many<4>(scan, bytes, places, sink);
    }
}
#endif

// The first place where the literal lies in the bytes, or NOWHERE: wide
// blocks where the processor has them, else a block of start places at a
// time, the last block drawn back to end where the bytes end, or one place
// at a time where the bytes are shorter than a block.
std::size_t first_place(const LITERAL_SCAN &filter, const SCAN_LITERAL &literal, const unsigned char *bytes,
                        std::size_t length)
{
    const std::size_t size = literal.bytes.size();
    if (length < size)
        return NOWHERE;
    const std::size_t start_places = length - size + 1;
#if defined(SCAN_WIDE_BLOCKS)
    if (start_places >= WIDE_BYTES && filter.wide)
        return filter.ignore_case ? first_wide<true>(filter, literal, bytes, start_places)
                                  : first_wide<false>(filter, literal, bytes, start_places);
#endif
    if (start_places < BLOCK_BYTES)
        return first_by_byte(filter, literal, bytes, 0, start_places);
    const unsigned char case_bit = filter.ignore_case ? CASE_BIT : 0;
    const Block case_bits = every_byte(case_bit);
    const Block first = every_byte(literal.first | case_bit);
    const Block last = every_byte(literal.last | case_bit);
    const std::size_t last_block = start_places - BLOCK_BYTES;
    for (std::size_t i = 0;; i += BLOCK_BYTES) {
        i = std::min(i, last_block);
        Block heads = load_block(bytes + i, case_bits);
        Block tails = load_block(bytes + i + size - 1, case_bits);
        for (uint64_t p = places(heads, tails, first, last); p; p &= p - 1) {
            std::size_t at = i + place_of_bit(std::countr_zero(p));
            if (literal_at(filter, literal, bytes + at))
                return at;
        }
        if (i == last_block)
            return NOWHERE;
    }
}

} // namespace

bool scan_prepare(LITERAL_SCAN *scan, const std::vector<std::string> &literals, bool ignore_case)
{
    scan->ignore_case = ignore_case;
    scan->fold = translate_for(ignore_case);
    scan->literals.clear();
    scan->shortest = scan->longest = 0;
#if defined(SCAN_WIDE_BLOCKS)
    scan->wide = wide_blocks();
#else
    scan->wide = false;
#endif
    auto empty = [](const std::string &bytes) { return bytes.empty(); };
    if (literals.empty() || literals.size() > SCAN_MAX_LITERALS || std::any_of(literals.begin(), literals.end(), empty))
        return false;
    for (const std::string &bytes : literals) {
        unsigned char first = static_cast<unsigned char>(bytes.front());
        unsigned char last = static_cast<unsigned char>(bytes.back());
        // The first and last places, and the second as the third.
        const std::size_t size = bytes.size();
        scan->literals.push_back(SCAN_LITERAL{bytes, first, last, 0, size - 1, size > 2 ? std::size_t(1) : 0});
    }
    auto shorter = [](const SCAN_LITERAL &a, const SCAN_LITERAL &b) { return a.bytes.size() < b.bytes.size(); };
    scan->shortest = std::min_element(scan->literals.begin(), scan->literals.end(), shorter)->bytes.size();
    scan->longest = std::max_element(scan->literals.begin(), scan->literals.end(), shorter)->bytes.size();
    return true;
}

namespace {

// A pair is chosen among the literal's first places and its last, over the
// sample's first start places.
constexpr std::size_t PAIR_PLACES = 16;
constexpr std::size_t SAMPLE_STARTS = 4096;
// Fewer start places than this tell too little: a table's first run may
// hold a single record.
constexpr std::size_t SAMPLE_LEAST_STARTS = 1024;
constexpr std::size_t WORD_BITS = 64;
constexpr std::size_t SAMPLE_WORDS = SAMPLE_STARTS / WORD_BITS;

// Bit p of a place's fits: the sample's byte at start p plus the place fits
// the literal's byte there, compared as the wide blocks compare them.
typedef uint64_t PLACE_FITS[SAMPLE_WORDS];

std::size_t fits_together(const PLACE_FITS *a, const PLACE_FITS *b, const PLACE_FITS *c)
{
    std::size_t n = 0;
    for (std::size_t w = 0; w < SAMPLE_WORDS; w++)
        n += static_cast<std::size_t>(std::popcount((*a)[w] & (*b)[w] & (c ? (*c)[w] : ~uint64_t(0))));
    return n;
}

} // namespace

bool scan_choose_pair(LITERAL_SCAN *scan, const unsigned char *sample, std::size_t length)
{
    if (scan->literals.size() != 1 || scan->literals[0].bytes.size() < 2)
        return true;
    SCAN_LITERAL &literal = scan->literals[0];
    const std::size_t size = literal.bytes.size();
    if (length < size || length - size + 1 < SAMPLE_LEAST_STARTS)
        return false;
    std::size_t places[PAIR_PLACES + 1];
    std::size_t n = 0;
    for (; n < std::min(size, PAIR_PLACES); n++)
        places[n] = n;
    if (size > PAIR_PLACES)
        places[n++] = size - 1;
    const std::size_t starts = std::min(length - size + 1, SAMPLE_STARTS);
    const unsigned char case_bit = scan->ignore_case ? CASE_BIT : 0;
    PLACE_FITS fits[PAIR_PLACES + 1] = {};
    for (std::size_t k = 0; k < n; k++) {
        const unsigned char want = static_cast<unsigned char>(literal.bytes[places[k]]) | case_bit;
        for (std::size_t p = 0; p < starts; p++)
            if ((sample[p + places[k]] | case_bit) == want)
                fits[k][p / WORD_BITS] |= uint64_t(1) << (p % WORD_BITS);
    }
    // The first and the last place are kept unless a pair fits less often.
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
    literal.pair_low = places[low];
    literal.pair_high = places[high];
    literal.third = places[third];
    return true;
}

bool scan_holds(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length)
{
    for (const SCAN_LITERAL &literal : scan.literals)
        if (first_place(scan, literal, bytes, length) != NOWHERE)
            return true;
    return false;
}

// With several literals the wide pass goes first, as far as every literal
// fits; the places after it, and all of them without wide blocks, are
// looked at one literal at a time, the first place found bounding the next.
std::size_t scan_first(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length)
{
    std::size_t skipped = 0;
#if defined(SCAN_WIDE_BLOCKS)
    if (scan.literals.size() > 1) {
        FIRST_PLACE first;
        if (!wide_pass(scan, bytes, length, &skipped, first))
            return first.at;
    }
#endif
    const unsigned char *rest = bytes + skipped;
    const std::size_t rest_length = length - skipped;
    std::size_t first = rest_length;
    for (const SCAN_LITERAL &literal : scan.literals)
        first = std::min(first, first_place(scan, literal, rest, std::min(rest_length, first + literal.bytes.size() - 1)));
    return skipped + first;
}

// The wide pass, where it serves, hands on every place it finds in one go;
// the places after it, and all of them without it, are found one at a time.
std::size_t scan_places(const LITERAL_SCAN &scan, const unsigned char *bytes, std::size_t length, std::size_t from,
                        std::size_t *places, std::size_t room)
{
    if (room == 0 || from >= length || scan.literals.empty())
        return 0;
    const unsigned char *rest = bytes + from;
    const std::size_t rest_length = length - from;
    EVERY_PLACE every{places, room, from};
    std::size_t next = 0;
#if defined(SCAN_WIDE_BLOCKS)
    if (wide_pass(scan, rest, rest_length, &next, every)) {
#endif
        // Past the wide pass only the shorter literals can start.
        if (next > 0 && scan.shortest == scan.longest)
            next = rest_length;
        while (next < rest_length) {
            const std::size_t at = next + scan_first(scan, rest + next, rest_length - next);
            if (at == rest_length || !every.take(at))
                break;
            next = at + 1;
        }
#if defined(SCAN_WIDE_BLOCKS)
    }
#endif
    return every.count;
}
