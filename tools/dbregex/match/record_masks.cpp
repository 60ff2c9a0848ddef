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

// Only this byte leaves its valued bit clear; a NUL counts as valued, so a reader of the marks has
// to look at the NUL marks as well.
constexpr unsigned char BLANK = ' ';

// The size comes from the type because the array parameter has decayed to a pointer, and sizeof on
// it would clear only a pointer's worth of bytes.
void clear(RX_MASK mask)
{
    memset(mask, 0, sizeof(RX_MASK));
}

// Byte 70 goes to word 1, bit 6, counted from the lowest bit. The shifted one is 64 bits wide
// because a plain int could not reach the upper half of a word. Nothing here checks that the word
// lies inside the mask.
void set_bit(RX_MASK mask, std::size_t at)
{
    mask[at / RX_MASK_WORD_BITS] |= std::uint64_t{1} << (at % RX_MASK_WORD_BITS);
}

// Bits are only ever set here, so the caller clears the valued, NUL and watched masks first.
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
    // The block paths never write this mask themselves. Where they find no NUL it still holds the
    // marks of an earlier record, so any_nul must be read before it.
    clear(masks->nul);
    for (std::size_t i = 0; i < length; i++)
        if (bytes[i] == '\0')
            set_bit(masks->nul, i);
}

#if defined(__SSE2__)
constexpr std::size_t BLOCK = sizeof(__m128i);
// Exclusive-or with these sixteen ones inverts one block's bits and leaves the rest of the 64-bit
// word zero.
constexpr std::uint64_t WHOLE16 = (std::uint64_t{1} << BLOCK) - 1;

// One watch spread over vectors: each lane of low and width repeats the same bound, and flip is
// all ones for a watch on the bytes outside its ranges, else zero.
struct WATCH16 {
    __m128i low[RX_WATCH_RANGES];
    __m128i width[RX_WATCH_RANGES];
    std::uint64_t flip;
};

inline std::uint64_t bits_of(__m128i hits)
{
    return std::uint64_t(unsigned(_mm_movemask_epi8(hits)));
}

// SSE2 has no unsigned "at most" compare for bytes, so the minimum stands in: less is within width
// exactly when the minimum leaves it unchanged. For 'a' to 'z' (low 97, width 25), 'c' gives 2,
// which stays 2 and hits; 'A' gives 65 - 97, wrapped to 224, which becomes 25 and misses.
inline __m128i in_range(__m128i block, __m128i low, __m128i width)
{
    const __m128i less = _mm_sub_epi8(block, low);
    return _mm_cmpeq_epi8(_mm_min_epu8(less, width), less);
}

// The bits of one block, the first `drop` of them left out, placed at
// `shift` of the word's marks; its NUL bytes gathered in `nuls`.
template <int WATCHES, bool RANGED>
inline void mark_block(__m128i block, const WATCH16 *sets, unsigned drop, unsigned shift,
                       std::uint64_t *valued, std::uint64_t *watched, __m128i *nuls)
{
    *nuls = _mm_or_si128(*nuls, _mm_cmpeq_epi8(block, _mm_setzero_si128()));
    *valued |= ((bits_of(_mm_cmpeq_epi8(block, _mm_set1_epi8(char(BLANK)))) ^ WHOLE16) >> drop) << shift;
#pragma GCC unroll 4
    for (int k = 0; k < WATCHES; k++) {
        __m128i hits;
        // Without RANGED every width is zero, so comparing with low alone gives the same hits and
        // spares the subtraction and the minimum.
        if constexpr (RANGED)
            hits = _mm_or_si128(_mm_or_si128(in_range(block, sets[k].low[0], sets[k].width[0]),
                                             in_range(block, sets[k].low[1], sets[k].width[1])),
                                in_range(block, sets[k].low[2], sets[k].width[2]));
        else
            hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, sets[k].low[0]), _mm_cmpeq_epi8(block, sets[k].low[1])),
                                _mm_cmpeq_epi8(block, sets[k].low[2]));
        // The flip comes before the drop. Done after it, the zeros shifted in at the top would
        // turn into ones and mark places past the record's end.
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
template <int WATCHES, bool RANGED>
void mark_blocks16(const unsigned char *bytes, std::size_t length, const WATCH16 *sets,
                   RX_RECORD_MASKS *masks)
{
    // An array of length zero is not standard C++, so with no watches one unused word is kept.
    constexpr int KEPT = WATCHES > 0 ? WATCHES : 1;
    __m128i nuls = _mm_setzero_si128();
    std::size_t at = 0;
    // Each pass fills one word of marks from up to four blocks, gathered in locals and stored once
    // at the end.
    for (std::size_t w = 0; at < length; w++) {
        std::uint64_t valued = 0;
        std::uint64_t watched[KEPT] = {};
        unsigned shift = 0;
        for (; shift < RX_MASK_WORD_BITS && at + BLOCK <= length; shift += unsigned(BLOCK), at += BLOCK)
            mark_block<WATCHES, RANGED>(load16(bytes + at), sets, 0, shift, &valued, watched, &nuls);
        // When four whole blocks have filled the word, shift is 64 and the leftover bytes wait for
        // the next pass; shifting a 64-bit value by 64 would be undefined.
        if (shift < RX_MASK_WORD_BITS && at < length) {
            // For a record of 70 bytes the second pass loads bytes 54 to 69 and drops 64 + 16 - 70
            // = 10 of them, so that bytes 64 to 69 land in bits 0 to 5 of word 1. The load never
            // reads beyond the record.
            mark_block<WATCHES, RANGED>(load16(bytes + length - BLOCK), sets, unsigned(at + BLOCK - length), shift, &valued,
                                watched, &nuls);
            at = length;
        }
        // Plain assignment makes clearing the mask beforehand needless, but words after the
        // record's last one keep their old contents.
        masks->valued[w] = valued;
#pragma GCC unroll 4
        for (int k = 0; k < WATCHES; k++)
            masks->watched[k][w] = watched[k];
    }
    // The last block may see some bytes twice, which does no harm here: they belong to the record,
    // so a NUL among them is a real one.
    masks->any_nul = _mm_movemask_epi8(nuls) != 0;
}

// Turns the run-time count into a template argument, so that the loops over watches have a
// constant length. The default case reads RX_WATCH_MAX entries of sets, so that many must be
// filled in when it is reached.
template <bool RANGED>
void mark_blocks16_of(const unsigned char *bytes, std::size_t length, int watches, const WATCH16 *sets,
                      RX_RECORD_MASKS *masks)
{
    switch (watches) {
    case 0: mark_blocks16<0, RANGED>(bytes, length, sets, masks); break;
    case 1: mark_blocks16<1, RANGED>(bytes, length, sets, masks); break;
    case 2: mark_blocks16<2, RANGED>(bytes, length, sets, masks); break;
    case 3: mark_blocks16<3, RANGED>(bytes, length, sets, masks); break;
    default: mark_blocks16<RX_WATCH_MAX, RANGED>(bytes, length, sets, masks); break;
    }
}

bool mark_by_blocks(const unsigned char *bytes, std::size_t length, const RX_WATCHES &watches, RX_RECORD_MASKS *masks)
{
    // The closing block is loaded backwards from the record's end, and in a shorter record it
    // would begin before the first byte. Returning false leaves the masks untouched for the
    // bytewise path.
    if (length < BLOCK)
        return false;
    WATCH16 sets[RX_WATCH_MAX];
    for (int k = 0; k < watches.count; k++) {
        const RX_WATCH_BYTES &w = watches.bytes[k];
        for (int r = 0; r < RX_WATCH_RANGES; r++) {
            sets[k].low[r] = _mm_set1_epi8(char(w.low[r]));
            sets[k].width[r] = _mm_set1_epi8(char(w.width[r]));
        }
        sets[k].flip = w.outside ? WHOLE16 : 0;
    }
    // Equality alone is enough only when every range of every watch is a single byte; one wider
    // range puts all the watches on the ranged compare.
    if (watches.single)
        mark_blocks16_of<false>(bytes, length, watches.count, sets, masks);
    else
        mark_blocks16_of<true>(bytes, length, watches.count, sets, masks);
    if (masks->any_nul)
        mark_nuls(bytes, length, masks);
    return true;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Says that the AVX2 code is in the build, not that the processor can run it. The target attribute
// lets these functions use AVX2 while the rest of the file is compiled for the build's own
// processor level.
#define RX_MASK_WIDE 1
constexpr std::size_t WIDE = sizeof(__m256i);
constexpr std::uint64_t WHOLE32 = 0xFFFFFFFFull;

struct WATCH32 {
    __m256i low[RX_WATCH_RANGES];
    __m256i width[RX_WATCH_RANGES];
    std::uint64_t flip;
};

[[gnu::target("avx2")]] inline std::uint64_t wide_bits_of(__m256i hits)
{
    // The cast through unsigned matters here: a hit in lane 31 makes the int negative, and
    // widening it directly would set the upper 32 bits too.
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

template <int WATCHES, bool RANGED>
[[gnu::target("avx2")]] inline void mark_wide_block(__m256i block, const WATCH32 *sets, unsigned drop,
                                                    unsigned shift, std::uint64_t *valued, std::uint64_t *watched,
                                                    __m256i *nuls)
{
    *nuls = _mm256_or_si256(*nuls, _mm256_cmpeq_epi8(block, _mm256_setzero_si256()));
    *valued |= ((wide_bits_of(_mm256_cmpeq_epi8(block, _mm256_set1_epi8(char(BLANK)))) ^ WHOLE32) >> drop) << shift;
#pragma GCC unroll 4
    for (int k = 0; k < WATCHES; k++) {
        __m256i hits;
        if constexpr (RANGED)
            hits = _mm256_or_si256(_mm256_or_si256(wide_in_range(block, sets[k].low[0], sets[k].width[0]),
                                                   wide_in_range(block, sets[k].low[1], sets[k].width[1])),
                                   wide_in_range(block, sets[k].low[2], sets[k].width[2]));
        else
            hits = _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi8(block, sets[k].low[0]), _mm256_cmpeq_epi8(block, sets[k].low[1])),
                _mm256_cmpeq_epi8(block, sets[k].low[2]));
        watched[k] |= ((wide_bits_of(hits) ^ sets[k].flip) >> drop) << shift;
    }
}

// The same in 32-byte blocks, for a record of at least one such block: its
// whole words of marks two blocks each, then the blocks of the last word,
// the last of them loaded so that it ends with the record.
template <int WATCHES, bool RANGED>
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
        mark_wide_block<WATCHES, RANGED>(load_wide(bytes + at), sets, 0, 0, &valued, watched, &nuls);
        mark_wide_block<WATCHES, RANGED>(load_wide(bytes + at + WIDE), sets, 0, unsigned(WIDE), &valued, watched, &nuls);
        masks->valued[w] = valued;
#pragma GCC unroll 4
        for (int k = 0; k < WATCHES; k++)
            masks->watched[k][w] = watched[k];
    }
    // Fewer than 64 bytes are left, so at most one whole block and one closing block follow. For
    // 100 bytes, word 1 takes bytes 64 to 95 at shift 0; then bytes 68 to 99 are loaded, 28
    // dropped, and the last four placed at shift 32. A record whose length is a multiple of 64
    // skips this.
    if (at < length) {
        std::uint64_t valued = 0;
        std::uint64_t watched[KEPT] = {};
        unsigned shift = 0;
        for (; at + WIDE <= length; at += WIDE, shift += unsigned(WIDE))
            mark_wide_block<WATCHES, RANGED>(load_wide(bytes + at), sets, 0, shift, &valued, watched, &nuls);
        if (at < length)
            mark_wide_block<WATCHES, RANGED>(load_wide(bytes + length - WIDE), sets, unsigned(at + WIDE - length), shift,
                                     &valued, watched, &nuls);
        masks->valued[w] = valued;
#pragma GCC unroll 4
        for (int k = 0; k < WATCHES; k++)
            masks->watched[k][w] = watched[k];
    }
    masks->any_nul = _mm256_movemask_epi8(nuls) != 0;
}

template <bool RANGED>
[[gnu::target("avx2")]] void mark_blocks32_of(const unsigned char *bytes, std::size_t length, int watches,
                                              const WATCH32 *sets, RX_RECORD_MASKS *masks)
{
    switch (watches) {
    case 0: mark_blocks32<0, RANGED>(bytes, length, sets, masks); break;
    case 1: mark_blocks32<1, RANGED>(bytes, length, sets, masks); break;
    case 2: mark_blocks32<2, RANGED>(bytes, length, sets, masks); break;
    case 3: mark_blocks32<3, RANGED>(bytes, length, sets, masks); break;
    default: mark_blocks32<RX_WATCH_MAX, RANGED>(bytes, length, sets, masks); break;
    }
}

[[gnu::target("avx2")]] bool mark_by_wide_blocks(const unsigned char *bytes, std::size_t length,
                                                 const RX_WATCHES &watches, RX_RECORD_MASKS *masks)
{
    // A record of 16 to 31 bytes is refused here and then taken by the 16-byte path where the
    // build has it.
    if (length < WIDE)
        return false;
    WATCH32 sets[RX_WATCH_MAX];
    for (int k = 0; k < watches.count; k++) {
        const RX_WATCH_BYTES &w = watches.bytes[k];
        for (int r = 0; r < RX_WATCH_RANGES; r++) {
            sets[k].low[r] = _mm256_set1_epi8(char(w.low[r]));
            sets[k].width[r] = _mm256_set1_epi8(char(w.width[r]));
        }
        sets[k].flip = w.outside ? WHOLE32 : 0;
    }
    if (watches.single)
        mark_blocks32_of<false>(bytes, length, watches.count, sets, masks);
    else
        mark_blocks32_of<true>(bytes, length, watches.count, sets, masks);
    if (masks->any_nul)
        mark_nuls(bytes, length, masks);
    return true;
}
#endif

} // namespace

// Works out once where a field's marks lie, so that a field inside one word can be picked out with
// a single mask. For from 70 and width 10 that is word 1 and bits 0x3FF << 6, or 0xFFC0.
RX_FIELD_SPAN rx_field_span(std::size_t from, std::size_t width)
{
    RX_FIELD_SPAN span{std::uint32_t(from), std::uint32_t(from + width), false, 0, 0};
    // An empty field, or one that crosses a word boundary such as bytes 60 to 67, keeps one_word
    // false and bits zero, leaving only its two ends to go by. Testing width first keeps from +
    // width - 1 from wrapping when both are zero.
    if (width == 0 || from / RX_MASK_WORD_BITS != (from + width - 1) / RX_MASK_WORD_BITS)
        return span;
    span.one_word = true;
    span.word = std::uint32_t(from / RX_MASK_WORD_BITS);
    const std::size_t low = from % RX_MASK_WORD_BITS;
    // A full-width field needs its own case because a shift by 64 is undefined. Such a field
    // starts on a word boundary, so low is zero and no bit is lost below.
    const std::uint64_t ones = width == RX_MASK_WORD_BITS ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    span.bits = ones << low;
    return span;
}

bool rx_mask_path_runs(RX_MASK_PATH path)
{
#if defined(RX_MASK_WIDE)
    // Asked at run time, since a program built with the AVX2 code may be started on a processor
    // without it. The other paths are settled by the build.
    if (path == RX_MASK_BLOCKS32)
        return __builtin_cpu_supports("avx2") != 0;
#endif
#if defined(__SSE2__)
    return path == RX_MASK_BLOCKS16 || path == RX_MASK_BYTEWISE;
#else
    return path == RX_MASK_BYTEWISE;
#endif
}

// Brings each watch to the fixed shape the block code expects, always RX_WATCH_RANGES ranges given
// as low and width. With no watches at all, single stays true.
void rx_prepare_watches(const RX_WATCH *watch, int count, RX_WATCHES *out)
{
    out->count = count;
    out->single = true;
    for (int k = 0; k < count; k++) {
        const RX_WATCH &w = watch[k];
        // The bytewise path reads the watch in its original form, so that is kept beside the
        // prepared bytes.
        out->watch[k] = w;
        // A watch of fewer ranges repeats its first; one of none marks NUL
        // bytes, which no value holds.
        RX_WATCH_BYTES &b = out->bytes[k];
        for (int r = 0; r < RX_WATCH_RANGES; r++) {
            // Repeating the first range changes nothing, since the hits of the ranges are or-ed
            // together: a lone 'a' to 'z' becomes low 97 and width 25 in every place.
            const int from = r < w.ranges ? r : 0;
            b.low[r] = w.ranges > 0 ? w.low[from] : 0;
            // Relies on high being no lower than low; otherwise the difference would wrap into a
            // wide range.
            b.width[r] = w.ranges > 0 ? static_cast<unsigned char>(w.high[from] - w.low[from]) : 0;
            out->single = out->single && b.width[r] == 0;
        }
        // For a watch without ranges, outside is dropped: inverting its NUL test would mark every
        // byte of a value.
        b.outside = w.ranges > 0 && w.outside;
        out->single = out->single && !b.outside;
    }
}

// Tries the widest path asked for and falls to narrower ones as the record gets shorter. The
// processor is not tested here, so RX_MASK_BLOCKS32 may be passed only where rx_mask_path_runs
// accepts it, and the length must fit the masks.
void rx_mark_record(RX_MASK_PATH path, const unsigned char *bytes, std::size_t length, const RX_WATCHES &watches,
                    RX_RECORD_MASKS *masks)
{
#if defined(RX_MASK_WIDE)
    if (path == RX_MASK_BLOCKS32 && mark_by_wide_blocks(bytes, length, watches, masks))
        return;
#endif
#if defined(__SSE2__)
    if ((path == RX_MASK_BLOCKS16 || path == RX_MASK_BLOCKS32) && mark_by_blocks(bytes, length, watches, masks))
        return;
#else
    (void)path;
#endif
    // Reached by the bytewise path and by records too short for a block. Only the watched masks
    // below count are cleared; the others keep what they held.
    clear(masks->valued);
    clear(masks->nul);
    for (int k = 0; k < watches.count; k++)
        clear(masks->watched[k]);
    mark_bytewise(bytes, length, watches.watch, watches.count, masks);
    std::uint64_t any = 0;
    // Here the NUL mask is always complete, and any_nul is derived from it, the reverse of the
    // block paths.
    for (std::uint64_t w : masks->nul)
        any |= w;
    masks->any_nul = any != 0;
}
