// The record's marks, made in 32-byte blocks where the processor has AVX2,
// in 16-byte blocks where the build has SSE2 (and for records shorter than
// 32 bytes), and a byte at a time everywhere; all give the same bits.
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
            for (int j = 0; j < watch[k].count; j++)
                if (b == watch[k].bytes[j])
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

#if defined(__SSE2__)
constexpr std::size_t BLOCK = sizeof(__m128i);

inline std::uint64_t bits_of(__m128i hits)
{
    return std::uint64_t(unsigned(_mm_movemask_epi8(hits)));
}

// A record of at least one block, 64 bytes to a word of marks: its whole
// blocks, then a block that ends with the record, its bits of the bytes
// already marked dropped. NUL bytes, which few records hold, are only
// noticed here; where there are some, they are marked a byte at a time.
template <int WATCHES>
void mark_blocks16(const unsigned char *bytes, std::size_t length, const __m128i (*sets)[RX_WATCH_BYTES],
                   RX_RECORD_MASKS *masks)
{
    constexpr std::uint64_t WHOLE = (std::uint64_t{1} << BLOCK) - 1;
    constexpr std::size_t BLOCKS_PER_WORD = RX_MASK_WORD_BITS / BLOCK;
    const __m128i blanks = _mm_set1_epi8(char(BLANK));
    __m128i nuls = _mm_setzero_si128();
    std::size_t at = 0;
    for (std::size_t w = 0; at < length; w++) {
        std::uint64_t valued = 0;
        std::uint64_t watched[WATCHES > 0 ? WATCHES : 1] = {};
        for (std::size_t b = 0; b < BLOCKS_PER_WORD && at < length; b++, at += BLOCK) {
            const bool whole = at + BLOCK <= length;
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(whole ? bytes + at : bytes + length - BLOCK));
            const unsigned drop = whole ? 0 : unsigned(at + BLOCK - length);
            const unsigned shift = unsigned(b * BLOCK);
            nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(block, _mm_setzero_si128()));
            valued |= ((bits_of(_mm_cmpeq_epi8(block, blanks)) ^ WHOLE) >> drop) << shift;
            for (int k = 0; k < WATCHES; k++) {
                const __m128i hits = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(block, sets[k][0]), _mm_cmpeq_epi8(block, sets[k][1])),
                    _mm_cmpeq_epi8(block, sets[k][2]));
                watched[k] |= (bits_of(hits) >> drop) << shift;
            }
        }
        masks->valued[w] = valued;
        for (int k = 0; k < WATCHES; k++)
            masks->watched[k][w] = watched[k];
    }
    masks->any_nul = _mm_movemask_epi8(nuls) != 0;
    if (masks->any_nul)
        mark_nuls(bytes, length, masks);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RX_MASK_WIDE 1
constexpr std::size_t WIDE = sizeof(__m256i);

[[gnu::target("avx2")]] inline std::uint64_t wide_bits_of(__m256i hits)
{
    return std::uint64_t(unsigned(_mm256_movemask_epi8(hits)));
}

// The same in 32-byte blocks, for a record of at least one such block.
template <int WATCHES>
[[gnu::target("avx2")]] void mark_blocks32(const unsigned char *bytes, std::size_t length,
                                           const unsigned char (*set_bytes)[RX_WATCH_BYTES], RX_RECORD_MASKS *masks)
{
    constexpr std::uint64_t WHOLE = 0xFFFFFFFFull;
    constexpr std::size_t BLOCKS_PER_WORD = RX_MASK_WORD_BITS / WIDE;
    __m256i sets[WATCHES > 0 ? WATCHES : 1][RX_WATCH_BYTES];
    for (int k = 0; k < WATCHES; k++)
        for (int j = 0; j < RX_WATCH_BYTES; j++)
            sets[k][j] = _mm256_set1_epi8(char(set_bytes[k][j]));
    const __m256i blanks = _mm256_set1_epi8(char(BLANK));
    __m256i nuls = _mm256_setzero_si256();
    std::size_t at = 0;
    for (std::size_t w = 0; at < length; w++) {
        std::uint64_t valued = 0;
        std::uint64_t watched[WATCHES > 0 ? WATCHES : 1] = {};
        for (std::size_t b = 0; b < BLOCKS_PER_WORD && at < length; b++, at += WIDE) {
            const bool whole = at + WIDE <= length;
            const __m256i block =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(whole ? bytes + at : bytes + length - WIDE));
            const unsigned drop = whole ? 0 : unsigned(at + WIDE - length);
            const unsigned shift = unsigned(b * WIDE);
            nuls = _mm256_or_si256(nuls, _mm256_cmpeq_epi8(block, _mm256_setzero_si256()));
            valued |= ((wide_bits_of(_mm256_cmpeq_epi8(block, blanks)) ^ WHOLE) >> drop) << shift;
            for (int k = 0; k < WATCHES; k++) {
                const __m256i hits = _mm256_or_si256(
                    _mm256_or_si256(_mm256_cmpeq_epi8(block, sets[k][0]), _mm256_cmpeq_epi8(block, sets[k][1])),
                    _mm256_cmpeq_epi8(block, sets[k][2]));
                watched[k] |= (wide_bits_of(hits) >> drop) << shift;
            }
        }
        masks->valued[w] = valued;
        for (int k = 0; k < WATCHES; k++)
            masks->watched[k][w] = watched[k];
    }
    masks->any_nul = _mm256_movemask_epi8(nuls) != 0;
}

bool mark_by_wide_blocks(const unsigned char *bytes, std::size_t length, const RX_WATCH *watch, int watches,
                         RX_RECORD_MASKS *masks)
{
    if (length < WIDE)
        return false;
    unsigned char sets[RX_WATCH_MAX][RX_WATCH_BYTES];
    for (int k = 0; k < watches; k++)
        for (int j = 0; j < RX_WATCH_BYTES; j++)
            sets[k][j] = watch[k].bytes[j < watch[k].count ? j : 0];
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

bool mark_by_blocks(const unsigned char *bytes, std::size_t length, const RX_WATCH *watch, int watches,
                    RX_RECORD_MASKS *masks)
{
    if (length < BLOCK)
        return false;
    // Each set as three bytes: a set of fewer repeats its first.
    __m128i sets[RX_WATCH_MAX][RX_WATCH_BYTES];
    for (int k = 0; k < watches; k++)
        for (int j = 0; j < RX_WATCH_BYTES; j++)
            sets[k][j] = _mm_set1_epi8(char(watch[k].bytes[j < watch[k].count ? j : 0]));
    switch (watches) {
    case 0: mark_blocks16<0>(bytes, length, sets, masks); break;
    case 1: mark_blocks16<1>(bytes, length, sets, masks); break;
    case 2: mark_blocks16<2>(bytes, length, sets, masks); break;
    case 3: mark_blocks16<3>(bytes, length, sets, masks); break;
    default: mark_blocks16<RX_WATCH_MAX>(bytes, length, sets, masks); break;
    }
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
