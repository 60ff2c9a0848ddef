// record_masks: one pass over a record's bytes that marks, a bit per byte,
// the bytes that are not blank, the NUL bytes and the bytes of a few sets
// the DFA waits for (a few ranges of bytes, or the bytes outside them).
// From them each field's value is measured and the DFA's
// waits are skipped with bit operations, without another look at the bytes.
// Records of up to RX_MASK_BYTES bytes after the flag are marked; longer
// ones are searched field by field.
#ifndef RECORD_MASKS_H
#define RECORD_MASKS_H

#include <cstddef>
#include <cstdint>

constexpr std::size_t RX_MASK_WORD_BITS = 64;
constexpr std::size_t RX_MASK_WORDS = 16;
constexpr std::size_t RX_MASK_BYTES = RX_MASK_WORD_BITS * RX_MASK_WORDS;
// The sets of bytes marked per record, and the most ranges of each.
constexpr int RX_WATCH_MAX = 4;
constexpr int RX_WATCH_RANGES = 3;

// A set of bytes marked in each record: the bytes in some range [low,
// high], or with `outside` the bytes in none.
struct RX_WATCH {
    int ranges;
    unsigned char low[RX_WATCH_RANGES];
    unsigned char high[RX_WATCH_RANGES];
    bool outside;
};

// Whether byte b is one of the watch's.
inline bool rx_watched(const RX_WATCH &watch, unsigned char b)
{
    bool in = false;
    for (int r = 0; r < watch.ranges; r++)
        in = in || (b >= watch.low[r] && b <= watch.high[r]);
    return in != watch.outside;
}

typedef std::uint64_t RX_MASK[RX_MASK_WORDS];

// How the bytes are compared: 32 at a time where the processor has AVX2,
// 16 at a time where the build has SSE2, else a byte at a time; the tests
// take every path that runs.
enum RX_MASK_PATH : unsigned char {
    RX_MASK_BLOCKS32,
    RX_MASK_BLOCKS16,
    RX_MASK_BYTEWISE
};

// Bit i of each mask stands for byte i of the record after its flag; bits
// at and past the record's length are clear.
struct RX_RECORD_MASKS {
    RX_MASK valued;                 // not a blank
    RX_MASK nul;                    // a NUL
    bool any_nul;
    RX_MASK watched[RX_WATCH_MAX];  // one of the set's bytes
};

// A field's bytes [from, end) among a record's marks; where they lie in one
// word, that word and their bits in it.
struct RX_FIELD_SPAN {
    std::uint32_t from;
    std::uint32_t end;
    bool one_word;
    std::uint32_t word;
    std::uint64_t bits;
};

RX_FIELD_SPAN rx_field_span(std::size_t from, std::size_t width);

// The watches as the blocks compare them: each range as its low byte and
// its width less one (a watch of fewer ranges repeats its first), and
// whether every watch is single bytes, compared one by one.
struct RX_WATCH_BYTES {
    unsigned char low[RX_WATCH_RANGES];
    unsigned char width[RX_WATCH_RANGES];
    bool outside;
};
struct RX_WATCHES {
    int count;
    bool single;
    RX_WATCH watch[RX_WATCH_MAX];
    RX_WATCH_BYTES bytes[RX_WATCH_MAX];
};

void rx_prepare_watches(const RX_WATCH *watch, int count, RX_WATCHES *out);

// Whether the build can take the path.
bool rx_mask_path_runs(RX_MASK_PATH path);
// Marks the `length` bytes (at most RX_MASK_BYTES) for the watches.
void rx_mark_record(RX_MASK_PATH path, const unsigned char *bytes, std::size_t length, const RX_WATCHES &watches,
                    RX_RECORD_MASKS *masks);

// The first marked place in [from, to), or `to`.
inline std::size_t rx_first_marked(const RX_MASK mask, std::size_t from, std::size_t to)
{
    if (from >= to)
        return to;
    std::size_t w = from / RX_MASK_WORD_BITS;
    std::uint64_t bits = mask[w] & (~std::uint64_t{0} << (from % RX_MASK_WORD_BITS));
    for (;;) {
        if (bits) {
            const std::size_t at = w * RX_MASK_WORD_BITS + std::size_t(__builtin_ctzll(bits));
            return at < to ? at : to;
        }
        if (++w * RX_MASK_WORD_BITS >= to)
            return to;
        bits = mask[w];
    }
}

// One past the last marked place in [from, to), or `from`.
inline std::size_t rx_last_marked_end(const RX_MASK mask, std::size_t from, std::size_t to)
{
    if (to == from)
        return from;
    std::size_t w = (to - 1) / RX_MASK_WORD_BITS;
    const unsigned below = unsigned((to - 1) % RX_MASK_WORD_BITS);
    std::uint64_t bits = mask[w] & (~std::uint64_t{0} >> (RX_MASK_WORD_BITS - 1 - below));
    for (;;) {
        if (bits) {
            const std::size_t at = w * RX_MASK_WORD_BITS + (RX_MASK_WORD_BITS - 1) - std::size_t(__builtin_clzll(bits));
            return at >= from ? at + 1 : from;
        }
        if (w == 0 || w * RX_MASK_WORD_BITS <= from)
            return from;
        bits = mask[--w];
    }
}

// The first marked place of the span in [from, to), or `to`.
inline std::size_t rx_first_marked_in(const RX_MASK mask, const RX_FIELD_SPAN &span, std::size_t from, std::size_t to)
{
    if (!span.one_word || from >= to)
        return rx_first_marked(mask, from, to);
    const std::uint64_t bits = mask[span.word] & span.bits & (~std::uint64_t{0} << (from % RX_MASK_WORD_BITS));
    const std::size_t at = bits ? span.word * RX_MASK_WORD_BITS + std::size_t(__builtin_ctzll(bits)) : to;
    return at < to ? at : to;
}

// One past the last byte of the span's value: its first NUL, or else its
// last byte that is not blank.
inline std::size_t rx_value_end(const RX_RECORD_MASKS &masks, const RX_FIELD_SPAN &span)
{
    if (masks.any_nul) {
        const std::size_t nul = rx_first_marked(masks.nul, span.from, span.end);
        if (nul < span.end)
            return nul;
    }
    if (!span.one_word)
        return rx_last_marked_end(masks.valued, span.from, span.end);
    const std::uint64_t bits = masks.valued[span.word] & span.bits;
    return bits ? span.word * RX_MASK_WORD_BITS + RX_MASK_WORD_BITS - std::size_t(__builtin_clzll(bits)) : span.from;
}

#endif
