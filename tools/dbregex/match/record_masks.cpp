// The record's marks, made in 32-byte blocks where the processor has AVX2,
// in 16-byte blocks where the build has SSE2 (and for records shorter than
// 32 bytes), and a byte at a time everywhere; all give the same bits. A
// byte is in a range [low, high] where, less low, it is at most high - low
// as an unsigned byte: one subtraction, one minimum and one compare.
#include "record_masks.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace {

constexpr unsigned char BLANK = ' ';

void clear(RX_MASK mask)
{
    memset(mask, 0, sizeof(RX_MASK));
}

void set_bit(RX_MASK mask, std::size_t at)
{
    mask[at / RX_MASK_WORD_BITS] |= std::uint64_t{1} << (at % RX_MASK_WORD_BITS);
}

void mark_bytewise(const unsigned char *bytes, std::size_t length, const RX_WATCH *watch, int watches,
                   RX_RECORD_MASKS *masks)
{
    for (std::size_t i = 0; i < length; i++) {
        const unsigned char b = bytes[i];
        if (b != BLANK)
            set_bit(masks->valued, i);
        if (b == '\0')
            set_bit(masks->nul, i);
        for (int k = 0; k < watches; k++)
            if (rx_watched(watch[k], b))
                set_bit(masks->watched[k], i);
    }
}

// The NUL bytes of a record that holds some, a byte at a time.
void mark_nuls(const unsigned char *bytes, std::size_t length, RX_RECORD_MASKS *masks)
{
    clear(masks->nul);
    for (std::size_t i = 0; i < length; i++)
        if (bytes[i] == '\0')
            set_bit(masks->nul, i);
}

// A watch as its blocks compare it (WATCH16, WATCH32): for each range its
// low byte and its width less one in every byte, whether it is a single
// byte (one compare), and the bits to flip where it marks the bytes outside
// them.
struct WATCH_BYTES {
    unsigned char low[RX_WATCH_RANGES];
    unsigned char width[RX_WATCH_RANGES];
    bool outside;
};

WATCH_BYTES bytes_of(const RX_WATCH &watch)
{
    WATCH_BYTES out{};
    for (int r = 0; r < watch.ranges; r++) {
        out.low[r] = watch.low[r];
        out.width[r] = static_cast<unsigned char>(watch.high[r] - watch.low[r]);
    }
    out.outside = watch.outside;
    return out;
}

#if defined(__SSE2__)
constexpr std::size_t BLOCK = sizeof(__m128i);
constexpr std::uint64_t WHOLE16 = (std::uint64_t{1} << BLOCK) - 1;

struct WATCH16 {
    int ranges;
    bool single[RX_WATCH_RANGES];
    __m128i low[RX_WATCH_RANGES];
    __m128i width[RX_WATCH_RANGES];
    std::uint64_t flip;
};

inline std::uint64_t bits_of(__m128i hits)
{
    return std::uint64_t(unsigned(_mm_movemask_epi8(hits)));
}

inline __m128i in_range(__m128i block, __m128i low, __m128i width)
{
    const __m128i less = _mm_sub_epi8(block, low);
    return _mm_cmpeq_epi8(_mm_min_epu8(less, width), less);
}

// The bits of one block, the first `drop` of them left out, placed at
// `shift` of the word's marks; its NUL bytes gathered in `nuls`.
template <int WATCHES>
inline void mark_block(__m128i block, const WATCH16 *sets, unsigned drop, unsigned shift,
                       std::uint64_t *valued, std::uint64_t *watched, __m128i *nuls)
{
    *nuls = _mm_or_si128(*nuls, _mm_cmpeq_epi8(block, _mm_setzero_si128()));
    *valued |= ((bits_of(_mm_cmpeq_epi8(block, _mm_set1_epi8(char(BLANK)))) ^ WHOLE16) >> drop) << shift;
#pragma GCC unroll 4
    for (int k = 0; k < WATCHES; k++) {
        __m128i hits = _mm_setzero_si128();
        for (int r = 0; r < sets[k].ranges; r++)
            hits = _mm_or_si128(hits, sets[k].single[r] ? _mm_cmpeq_epi8(block, sets[k].low[r])
                                                        : in_range(block, sets[k].low[r], sets[k].width[r]));
        watched[k] |= ((bits_of(hits) ^ sets[k].flip) >> drop) << shift;
    }
}

inline __m128i load16(const unsigned char *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// A record of at least one block, 64 bytes to a word of marks: its whole
// blocks, then a block that ends with the record for the bytes after them.
// NUL bytes, which few records hold, are only noticed here; where there are
// some, they are marked a byte at a time.
template <int WATCHES>
void mark_blocks16(const unsigned char *bytes, std::size_t length, const WATCH16 *sets,
                   RX_RECORD_MASKS *masks)
{
    constexpr int KEPT = WATCHES > 0 ? WATCHES : 1;
    __m128i nuls = _mm_setzero_si128();
    std::size_t at = 0;
    for (std::size_t w = 0; at < length; w++) {
        std::uint64_t valued = 0;
        std::uint64_t watched[KEPT] = {};
        unsigned shift = 0;
        for (; shift < RX_MASK_WORD_BITS && at + BLOCK <= length; shift += unsigned(BLOCK), at += BLOCK)
            mark_block<WATCHES>(load16(bytes + at), sets, 0, shift, &valued, watched, &nuls);
        if (shift < RX_MASK_WORD_BITS && at < length) {
            mark_block<WATCHES>(load16(bytes + length - BLOCK), sets, unsigned(at + BLOCK - length), shift, &valued,
                                watched, &nuls);
            at = length;
        }
        masks->valued[w] = valued;
#pragma GCC unroll 4
        for (int k = 0; k < WATCHES; k++)
            masks->watched[k][w] = watched[k];
    }
    masks->any_nul = _mm_movemask_epi8(nuls) != 0;
}

bool mark_by_blocks(const unsigned char *bytes, std::size_t length, const RX_WATCH *watch, int watches,
                    RX_RECORD_MASKS *masks)
{
    if (length < BLOCK)
        return false;
    WATCH16 sets[RX_WATCH_MAX];
    for (int k = 0; k < watches; k++) {
        const WATCH_BYTES w = bytes_of(watch[k]);
        for (int r = 0; r < RX_WATCH_RANGES; r++) {
            sets[k].low[r] = _mm_set1_epi8(char(w.low[r]));
            sets[k].width[r] = _mm_set1_epi8(char(w.width[r]));
        }
        sets[k].flip = w.outside ? WHOLE16 : 0;
        sets[k].ranges = watch[k].ranges;
        for (int r = 0; r < RX_WATCH_RANGES; r++)
            sets[k].single[r] = w.width[r] == 0;
    }
    switch (watches) {
    case 0: mark_blocks16<0>(bytes, length, sets, masks); break;
    case 1: mark_blocks16<1>(bytes, length, sets, masks); break;
    case 2: mark_blocks16<2>(bytes, length, sets, masks); break;
    case 3: mark_blocks16<3>(bytes, length, sets, masks); break;
    default: mark_blocks16<RX_WATCH_MAX>(bytes, length, sets, masks); break;
    }
    if (masks->any_nul)
        mark_nuls(bytes, length, masks);
    return true;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RX_MASK_WIDE 1
constexpr std::size_t WIDE = sizeof(__m256i);
constexpr std::uint64_t WHOLE32 = 0xFFFFFFFFull;

struct WATCH32 {
    int ranges;
    bool single[RX_WATCH_RANGES];
    __m256i low[RX_WATCH_RANGES];
    __m256i width[RX_WATCH_RANGES];
    std::uint64_t flip;
};

[[gnu::target("avx2")]] inline std::uint64_t wide_bits_of(__m256i hits)
{
    return std::uint64_t(unsigned(_mm256_movemask_epi8(hits)));
}

[[gnu::target("avx2")]] inline __m256i load_wide(const unsigned char *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

[[gnu::target("avx2")]] inline __m256i wide_in_range(__m256i block, __m256i low, __m256i width)
{
    const __m256i less = _mm256_sub_epi8(block, low);
    return _mm256_cmpeq_epi8(_mm256_min_epu8(less, width), less);
}

template <int WATCHES>
[[gnu::target("avx2")]] inline void mark_wide_block(__m256i block, const WATCH32 *sets, unsigned drop,
                                                    unsigned shift, std::uint64_t *valued, std::uint64_t *watched,
                                                    __m256i *nuls)
{
    *nuls = _mm256_or_si256(*nuls, _mm256_cmpeq_epi8(block, _mm256_setzero_si256()));
    *valued |= ((wide_bits_of(_mm256_cmpeq_epi8(block, _mm256_set1_epi8(char(BLANK)))) ^ WHOLE32) >> drop) << shift;
#pragma GCC unroll 4
    for (int k = 0; k < WATCHES; k++) {
        __m256i hits = _mm256_setzero_si256();
        for (int r = 0; r < sets[k].ranges; r++)
            hits = _mm256_or_si256(hits, sets[k].single[r] ? _mm256_cmpeq_epi8(block, sets[k].low[r])
                                                           : wide_in_range(block, sets[k].low[r], sets[k].width[r]));
        watched[k] |= ((wide_bits_of(hits) ^ sets[k].flip) >> drop) << shift;
    }
}

// The same in 32-byte blocks, for a record of at least one such block: its
// whole words of marks two blocks each, then the blocks of the last word,
// the last of them loaded so that it ends with the record.
template <int WATCHES>
[[gnu::target("avx2")]] void mark_blocks32(const unsigned char *bytes, std::size_t length,
                                           const WATCH32 *sets, RX_RECORD_MASKS *masks)
{
    constexpr int KEPT = WATCHES > 0 ? WATCHES : 1;
    __m256i nuls = _mm256_setzero_si256();
    std::size_t at = 0;
    std::size_t w = 0;
    for (; at + RX_MASK_WORD_BITS <= length; at += RX_MASK_WORD_BITS, w++) {
        std::uint64_t valued = 0;
        std::uint64_t watched[KEPT] = {};
        mark_wide_block<WATCHES>(load_wide(bytes + at), sets, 0, 0, &valued, watched, &nuls);
        mark_wide_block<WATCHES>(load_wide(bytes + at + WIDE), sets, 0, unsigned(WIDE), &valued, watched, &nuls);
        masks->valued[w] = valued;
#pragma GCC unroll 4
        for (int k = 0; k < WATCHES; k++)
            masks->watched[k][w] = watched[k];
    }
    if (at < length) {
        std::uint64_t valued = 0;
        std::uint64_t watched[KEPT] = {};
        unsigned shift = 0;
        for (; at + WIDE <= length; at += WIDE, shift += unsigned(WIDE))
            mark_wide_block<WATCHES>(load_wide(bytes + at), sets, 0, shift, &valued, watched, &nuls);
        if (at < length)
            mark_wide_block<WATCHES>(load_wide(bytes + length - WIDE), sets, unsigned(at + WIDE - length), shift,
                                     &valued, watched, &nuls);
        masks->valued[w] = valued;
#pragma GCC unroll 4
        for (int k = 0; k < WATCHES; k++)
            masks->watched[k][w] = watched[k];
    }
    masks->any_nul = _mm256_movemask_epi8(nuls) != 0;
}

[[gnu::target("avx2")]] bool mark_by_wide_blocks(const unsigned char *bytes, std::size_t length,
                                                 const RX_WATCH *watch, int watches, RX_RECORD_MASKS *masks)
{
    if (length < WIDE)
        return false;
    WATCH32 sets[RX_WATCH_MAX];
    for (int k = 0; k < watches; k++) {
        const WATCH_BYTES w = bytes_of(watch[k]);
        for (int r = 0; r < RX_WATCH_RANGES; r++) {
            sets[k].low[r] = _mm256_set1_epi8(char(w.low[r]));
            sets[k].width[r] = _mm256_set1_epi8(char(w.width[r]));
        }
        sets[k].flip = w.outside ? WHOLE32 : 0;
        sets[k].ranges = watch[k].ranges;
        for (int r = 0; r < RX_WATCH_RANGES; r++)
            sets[k].single[r] = w.width[r] == 0;
    }
    switch (watches) {
    case 0: mark_blocks32<0>(bytes, length, sets, masks); break;
    case 1: mark_blocks32<1>(bytes, length, sets, masks); break;
    case 2: mark_blocks32<2>(bytes, length, sets, masks); break;
    case 3: mark_blocks32<3>(bytes, length, sets, masks); break;
    default: mark_blocks32<RX_WATCH_MAX>(bytes, length, sets, masks); break;
    }
    if (masks->any_nul)
        mark_nuls(bytes, length, masks);
    return true;
}
#endif

} // namespace

RX_FIELD_SPAN rx_field_span(std::size_t from, std::size_t width)
{
    RX_FIELD_SPAN span{std::uint32_t(from), std::uint32_t(from + width), false, 0, 0};
    if (width == 0 || from / RX_MASK_WORD_BITS != (from + width - 1) / RX_MASK_WORD_BITS)
        return span;
    span.one_word = true;
    span.word = std::uint32_t(from / RX_MASK_WORD_BITS);
    const std::size_t low = from % RX_MASK_WORD_BITS;
    const std::uint64_t ones = width == RX_MASK_WORD_BITS ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    span.bits = ones << low;
    return span;
}

bool rx_mask_path_runs(RX_MASK_PATH path)
{
#if defined(RX_MASK_WIDE)
    if (path == RX_MASK_BLOCKS32)
        return __builtin_cpu_supports("avx2") != 0;
#endif
#if defined(__SSE2__)
    return path == RX_MASK_BLOCKS16 || path == RX_MASK_BYTEWISE;
#else
    return path == RX_MASK_BYTEWISE;
#endif
}

void rx_mark_record(RX_MASK_PATH path, const unsigned char *bytes, std::size_t length, const RX_WATCH *watch,
                    int watches, RX_RECORD_MASKS *masks)
{
#if defined(RX_MASK_WIDE)
    if (path == RX_MASK_BLOCKS32 && mark_by_wide_blocks(bytes, length, watch, watches, masks))
        return;
#endif
#if defined(__SSE2__)
    if ((path == RX_MASK_BLOCKS16 || path == RX_MASK_BLOCKS32) && mark_by_blocks(bytes, length, watch, watches, masks))
        return;
#else
    (void)path;
#endif
    clear(masks->valued);
    clear(masks->nul);
    for (int k = 0; k < watches; k++)
        clear(masks->watched[k]);
    mark_bytewise(bytes, length, watch, watches, masks);
    std::uint64_t any = 0;
    for (std::uint64_t w : masks->nul)
        any |= w;
    masks->any_nul = any != 0;
}
