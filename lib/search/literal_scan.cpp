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

// Blocks of 32 places, two to a step.
constexpr std::size_t WIDE_BYTES = 32;

// A literal as the wide blocks test it: the bytes at its pair of places,
// and at a third, each with the case bit set under -i. Every place the
// loads reach lies in the literal, which keeps every load inside the bytes.
struct WIDE_LITERAL {
    __m256i low, high, third;
    const unsigned char *lows, *highs, *thirds;   // the bytes from each of the three places on
};

// One to WIDE_MAX_LITERALS literals tested in one pass, each by its own
// pair; `of` for the whole comparison.
constexpr std::size_t WIDE_MAX_LITERALS = 4;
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
    return WIDE_LITERAL{_mm256_set1_epi8(static_cast<char>(folded[literal.pair_low] | case_bit)),
                        _mm256_set1_epi8(static_cast<char>(folded[literal.pair_high] | case_bit)),
                        _mm256_set1_epi8(static_cast<char>(folded[literal.third] | case_bit)),
                        bytes + literal.pair_low,
                        bytes + literal.pair_high,
                        bytes + literal.third};
}

// Without -i the bytes are compared as loaded.
template <bool Fold>
[[gnu::target("avx2")]] inline __m256i load_block(const unsigned char *at)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    if constexpr (Fold)
        return _mm256_or_si256(bytes, _mm256_set1_epi8(static_cast<char>(CASE_BIT)));
    return bytes;
}

// The places of the wide block at i where some literal's pair fits, and
// with Third its third byte too.
template <bool Fold, bool Third, std::size_t n>
[[gnu::target("avx2")]] inline __m256i block_fits(const WIDE_LITERALS<n> &ws, std::size_t i)
{
    const WIDE_LITERAL &first = ws.literal[0];
    __m256i any = _mm256_and_si256(_mm256_cmpeq_epi8(load_block<Fold>(first.lows + i), first.low),
                                   _mm256_cmpeq_epi8(load_block<Fold>(first.highs + i), first.high));
    if constexpr (Third)
        any = _mm256_and_si256(any, _mm256_cmpeq_epi8(load_block<Fold>(first.thirds + i), first.third));
#pragma GCC unroll 4
    for (std::size_t k = 1; k < n; k++) {
        const WIDE_LITERAL &w = ws.literal[k];
        __m256i fit = _mm256_and_si256(_mm256_cmpeq_epi8(load_block<Fold>(w.lows + i), w.low),
                                       _mm256_cmpeq_epi8(load_block<Fold>(w.highs + i), w.high));
        if constexpr (Third)
            fit = _mm256_and_si256(fit, _mm256_cmpeq_epi8(load_block<Fold>(w.thirds + i), w.third));
        any = _mm256_or_si256(any, fit);
    }
    return any;
}

template <bool Fold, bool Third, std::size_t n>
[[gnu::target("avx2")]] inline uint64_t block_places(const WIDE_LITERALS<n> &ws, std::size_t i)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(block_fits<Fold, Third>(ws, i)));
}

// The mask's bits for the places of a block at i that lie at or after
// `examined`: a block drawn back looks again at places already handed on.
inline uint64_t unexamined(uint64_t mask, std::size_t i, std::size_t examined)
{
    return examined > i ? mask & (~uint64_t(0) << (examined - i)) : mask;
}

// Hands the sink each place of the mask's places (bit k: place i + k) where
// one of the literals lies whole; false when the sink wants no more.
template <std::size_t n, typename Sink>
bool verify(const LITERAL_SCAN &filter, const WIDE_LITERALS<n> &ws, const unsigned char *bytes, std::size_t i,
            uint64_t mask, Sink &sink)
{
    for (; mask; mask &= mask - 1) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
        for (std::size_t k = 0; k < n; k++) {
            if (literal_at(filter, *ws.of[k], bytes + at)) {
                if (!sink.take(at))
                    return false;
                break;
            }
        }
    }
    return true;
}

constexpr std::size_t PAIR_BYTES = 2 * WIDE_BYTES;

// Hands the sink the places of the pair of blocks at i, at or after
// `examined`, where a literal lies; false when the sink wants no more.
template <bool Fold, std::size_t n, typename Sink>
[[gnu::target("avx2")]] inline bool verify_pair(const LITERAL_SCAN &filter, const WIDE_LITERALS<n> &ws,
                                                const unsigned char *bytes, std::size_t i, std::size_t examined,
                                                Sink &sink)
{
    const uint64_t mask = block_places<Fold, true>(ws, i) | block_places<Fold, true>(ws, i + WIDE_BYTES) << WIDE_BYTES;
    return verify(filter, ws, bytes, i, unexamined(mask, i, examined), sink);
}

// Whether the pair of blocks at i holds a candidate, as a word that is not
// zero where it does.
template <bool Fold, std::size_t n>
[[gnu::target("avx2")]] inline uint32_t pair_fits(const WIDE_LITERALS<n> &ws, std::size_t i)
{
    const __m256i any = _mm256_or_si256(block_fits<Fold, false>(ws, i), block_fits<Fold, false>(ws, i + WIDE_BYTES));
    return static_cast<uint32_t>(_mm256_movemask_epi8(any));
}

// Where every place is wanted, the pairs of blocks are tested a stretch at a
// time, each pair's test noted without a branch, the notes gathered
// NOTE_GROUP at a time into one word, and only then are the pairs with a
// candidate looked at: a branch on each pair's test, taken at random where
// candidates are many, was measured to cost far more than the notes. Where
// only the first place is wanted, a stretch could cost more than it saves,
// and each pair's test is followed at once.
constexpr std::size_t STRETCH_PAIRS = 64;
constexpr std::size_t NOTE_GROUP = 8;   // 32-bit notes in a wide block

// Hands the sink the places below start_places (at least a wide block of
// them) where one of the literals lies; false when the sink wants no more.
// Places are examined in increasing order, so the place found first is the
// first.
template <bool Fold, std::size_t n, typename Sink>
[[gnu::target("avx2")]] bool places_wide(const LITERAL_SCAN &filter, const SCAN_LITERAL *const *of,
                                         const unsigned char *bytes, std::size_t start_places, Sink &sink)
{
    WIDE_LITERALS<n> ws;   // its own, which the notes cannot touch
    for (std::size_t k = 0; k < n; k++) {
        ws.literal[k] = wide_literal<Fold>(*of[k], bytes);
        ws.of[k] = of[k];
    }
    std::size_t i = 0;
    if constexpr (std::is_same_v<Sink, EVERY_PLACE>) {
        alignas(WIDE_BYTES) uint32_t noted[STRETCH_PAIRS];
        const __m256i zero = _mm256_setzero_si256();
        while (i + PAIR_BYTES <= start_places) {
            const std::size_t stretch = i;
            const std::size_t pairs = std::min(STRETCH_PAIRS, (start_places - i) / PAIR_BYTES);
            for (std::size_t b = 0; b < pairs; b++, i += PAIR_BYTES)
                noted[b] = pair_fits<Fold>(ws, i);
            for (std::size_t b = pairs; b % NOTE_GROUP != 0; b++)
                noted[b] = 0;
            // Bit b: the stretch's pair b holds a candidate.
            uint64_t fit = 0;
            for (std::size_t g = 0; g < pairs; g += NOTE_GROUP) {
                const __m256i unfit =
                    _mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i *>(noted + g)), zero);
                const unsigned group = ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(unfit))) & 0xFFu;
                fit |= uint64_t(group) << g;
            }
            for (; fit; fit &= fit - 1) {
                const std::size_t at = stretch + static_cast<std::size_t>(std::countr_zero(fit)) * PAIR_BYTES;
                if (!verify_pair<Fold>(filter, ws, bytes, at, 0, sink))
                    return false;
            }
        }
    } else {
        for (; i + PAIR_BYTES <= start_places; i += PAIR_BYTES)
            if (pair_fits<Fold>(ws, i) != 0 && !verify_pair<Fold>(filter, ws, bytes, i, 0, sink))
                return false;
    }
    if (i == start_places)
        return true;
    if (start_places >= PAIR_BYTES) {
        // One pair of blocks drawn back to end where the places end.
        const std::size_t examined = i;
        i = start_places - PAIR_BYTES;
        return pair_fits<Fold>(ws, i) == 0 || verify_pair<Fold>(filter, ws, bytes, i, examined, sink);
    }
    // Fewer places than a pair of blocks: one block, and one drawn back.
    const std::size_t last_block = start_places - WIDE_BYTES;
    for (std::size_t examined = i;; i += WIDE_BYTES) {
        i = std::min(i, last_block);
        const uint64_t mask = block_places<Fold, true>(ws, i);
        if (!verify(filter, ws, bytes, i, unexamined(mask, i, examined), sink))
            return false;
        if (i == last_block)
            return true;
        examined = i + WIDE_BYTES;
    }
}

// The pass for the n literals `of`.
template <std::size_t n, typename Sink>
[[gnu::target("avx2")]] bool wide(const LITERAL_SCAN &scan, const SCAN_LITERAL *const *of, const unsigned char *bytes,
                                  std::size_t start_places, Sink &sink)
{
    return scan.ignore_case ? places_wide<true, n>(scan, of, bytes, start_places, sink)
                            : places_wide<false, n>(scan, of, bytes, start_places, sink);
}

std::size_t first_wide(const LITERAL_SCAN &filter, const SCAN_LITERAL &literal, const unsigned char *bytes,
                       std::size_t start_places)
{
    FIRST_PLACE first;
    const SCAN_LITERAL *of[1] = {&literal};
    wide<1>(filter, of, bytes, start_places, first);
    return first.at;
}

bool wide_blocks()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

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
    const SCAN_LITERAL *of[WIDE_MAX_LITERALS];
    for (std::size_t k = 0; k < n; k++)
        of[k] = &scan.literals[k];
    switch (n) {
    case 1: return wide<1>(scan, of, bytes, places, sink);
    case 2: return wide<2>(scan, of, bytes, places, sink);
    case 3: return wide<3>(scan, of, bytes, places, sink);
    default: return wide<4>(scan, of, bytes, places, sink);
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
        return first_wide(filter, literal, bytes, start_places);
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

namespace {

// Chooses the literal's pair (and third) on a sample of at least
// SAMPLE_LEAST_STARTS start places for it.
void choose_pair_of(SCAN_LITERAL &literal, bool ignore_case, const unsigned char *sample, std::size_t length)
{
    const std::size_t size = literal.bytes.size();
    std::size_t places[PAIR_PLACES + 1];
    std::size_t n = 0;
    for (; n < std::min(size, PAIR_PLACES); n++)
        places[n] = n;
    if (size > PAIR_PLACES)
        places[n++] = size - 1;
    const std::size_t starts = std::min(length - size + 1, SAMPLE_STARTS);
    const unsigned char case_bit = ignore_case ? CASE_BIT : 0;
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
}

} // namespace

bool scan_choose_pair(LITERAL_SCAN *scan, const unsigned char *sample, std::size_t length)
{
    if (scan->longest < 2)
        return true;
    if (length < scan->longest || length - scan->longest + 1 < SAMPLE_LEAST_STARTS)
        return false;
    for (SCAN_LITERAL &literal : scan->literals)
        if (literal.bytes.size() >= 2)
            choose_pair_of(literal, scan->ignore_case, sample, length);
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
