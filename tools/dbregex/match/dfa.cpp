// The lazy DFA: states made from the automaton's steps as the values need
// them, kept in a cache whose room is taken once and never grows. When the
// cache is full it is flushed and filled again; when flushes come soon
// after one another, again and again on one table, the cache gains nothing
// there and the simulation searches the rest of the table. A state entered
// often that moves to itself on all bytes but a few is accelerated: the
// search looks for the next of those bytes and skips the bytes before it.
#include "dfa.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace {

// Marks in the table of moves.
constexpr std::int32_t UNKNOWN = -1;     // not worked out yet
constexpr std::int32_t MATCHED = -2;     // the search ends with a match
constexpr std::int32_t NO_MATCH = -3;    // at the value's end: none
constexpr std::int32_t GIVE_UP = -4;     // not stored: the cache gave up
// The acceleration column: the index of the state's RX_ACCEL, or a count
// of entries down from ACCEL_FRESH until it is worked out, or none.
constexpr std::int32_t ACCEL_FRESH = -1;
constexpr std::int32_t ACCEL_AFTER = -3;   // entered this often, it is worked out
constexpr std::int32_t ACCEL_NONE = INT32_MIN;
// A flush after fewer bytes than this per state cached was too soon.
constexpr std::size_t BYTES_PER_STATE = 10;
// That many flushes too soon on one table, and the simulation takes over.
constexpr int THRASHING_FLUSHES = 3;
// Per state besides its moves: its threads' place and count, the kind
// before it, two hash slots and an acceleration.
constexpr std::size_t STATE_OVERHEAD = 2 * sizeof(std::uint32_t) + 1 + 2 * sizeof(std::int32_t) + sizeof(RX_ACCEL);
// The columns after the classes.
constexpr std::int32_t END_COLUMN = 2;      // from the row's end: the value's end
constexpr std::int32_t ACCEL_COLUMN = 1;    // from the row's end: the acceleration

std::size_t hash_of(RX_SIDE_KIND before, const std::int32_t *threads, std::size_t count)
{
    std::size_t h = 1469598103934665603ull ^ before;
    for (std::size_t i = 0; i < count; i++)
        h = (h ^ static_cast<std::uint32_t>(threads[i])) * 1099511628211ull;
    return h ^ (h >> 29);
}

std::size_t state_count(const RX_DFA &d)
{
    return d.state_count.size();
}

void flush(RX_DFA *d)
{
    if (d->bytes_since_flush < BYTES_PER_STATE * state_count(*d))
        d->thrashing_flushes++;
    if (d->thrashing_flushes >= THRASHING_FLUSHES) {
        d->simulating = true;
        d->give_ups++;
    }
    d->next.clear();
    d->state_threads.clear();
    d->state_count.clear();
    d->state_before.clear();
    d->threads.clear();
    d->accels.clear();
    std::fill(d->slots.begin(), d->slots.end(), 0);
    d->start = UNKNOWN;
    d->bytes_since_flush = 0;
    d->flushes++;
}

// The offset of the state, made where it is new; UNKNOWN where the cache is full.
std::int32_t state_of(RX_DFA *d, RX_SIDE_KIND before, const std::int32_t *threads, std::size_t count)
{
    const std::size_t mask = d->slots.size() - 1;
    std::size_t slot = hash_of(before, threads, count) & mask;
    for (; d->slots[slot] != 0; slot = (slot + 1) & mask) {
        const std::size_t s = static_cast<std::size_t>(d->slots[slot] - 1);
        if (d->state_before[s] == before && d->state_count[s] == count
            && std::equal(threads, threads + count, d->threads.data() + d->state_threads[s]))
            return static_cast<std::int32_t>(s) * d->stride;
    }
    const std::size_t s = state_count(*d);
    if (s == d->max_states || d->threads.size() + count > d->max_threads)
        return UNKNOWN;
    d->slots[slot] = static_cast<std::int32_t>(s) + 1;
    d->state_threads.push_back(static_cast<std::uint32_t>(d->threads.size()));
    d->state_count.push_back(static_cast<std::uint32_t>(count));
    d->state_before.push_back(before);
    d->threads.insert(d->threads.end(), threads, threads + count);
    d->next.resize(d->next.size() + static_cast<std::size_t>(d->stride), UNKNOWN);
    d->next[d->next.size() - ACCEL_COLUMN] = ACCEL_FRESH;
    return static_cast<std::int32_t>(s) * d->stride;
}

// The state, made after a flush where the cache is full; GIVE_UP where
// the flush handed the table to the simulation.
std::int32_t make_state(RX_DFA *d, RX_SIDE_KIND before, const std::int32_t *threads, std::size_t count,
                        bool may_flush, bool *flushed)
{
    std::int32_t s = state_of(d, before, threads, count);
    if (s != UNKNOWN || !may_flush)
        return s;
    flush(d);
    *flushed = true;
    if (d->simulating)
        return GIVE_UP;
    return state_of(d, before, threads, count);
}

// The start state, made where it is not; GIVE_UP where making it handed
// the table to the simulation (and it is made again on the next table).
std::int32_t start_state(RX_DFA *d)
{
    if (d->slots.empty())
        d->slots.assign(d->slot_count, 0);
    bool flushed = false;
    const std::int32_t s = make_state(d, d->nfa.start_before, nullptr, 0, true, &flushed);
    d->start = s == GIVE_UP ? UNKNOWN : s;
    return s;
}

// The move from state `from` (an offset) on class cls, or at the value's
// end for the end column, worked out and noted. Without may_flush, where
// the cache is full, UNKNOWN.
std::int32_t move(RX_DFA *d, std::int32_t from, int cls, bool may_flush = true)
{
    const std::size_t s = static_cast<std::size_t>(from / d->stride);
    const bool at_end = cls == d->stride - END_COLUMN;
    std::vector<std::int32_t> &out = d->work.threads[0];
    std::int32_t to;
    bool flushed = false;
    if (rx_nfa_step(d->nfa, d->work, d->threads.data() + d->state_threads[s], d->state_count[s], d->state_before[s],
                    at_end ? RX_NFA_END : cls, out)) {
        to = MATCHED;
    } else if (at_end) {
        to = NO_MATCH;
    } else {
        std::sort(out.begin(), out.end());
        to = make_state(d, d->nfa.class_before[static_cast<std::size_t>(cls)], out.data(), out.size(), may_flush,
                        &flushed);
    }
    if (!flushed && to != UNKNOWN)
        d->next[static_cast<std::size_t>(from + cls)] = to;
    return to;
}

// The state's acceleration, worked out once it has been entered often
// enough: all its moves made (without a flush, which would lose the state),
// the bytes that lead elsewhere counted.
std::int32_t accel_of(RX_DFA *d, std::int32_t s)
{
    std::int32_t &column = d->next[static_cast<std::size_t>(s + d->stride - ACCEL_COLUMN)];
    if (column > ACCEL_AFTER) {
        column--;
        return ACCEL_NONE;
    }
    column = ACCEL_NONE;
    const int classes = d->stride - END_COLUMN;
    for (int c = 0; c < classes; c++)
        if (d->next[static_cast<std::size_t>(s + c)] == UNKNOWN && move(d, s, c, false) == UNKNOWN)
            return ACCEL_NONE;
    RX_ACCEL accel{};
    for (int v = 1; v < RX_BYTE_VALUES; v++) {
        if (d->next[static_cast<std::size_t>(s + d->nfa.byte_class[v])] == s)
            continue;
        if (accel.count == RX_ACCEL_MAX_BYTES)
            return ACCEL_NONE;
        accel.bytes[accel.count++] = static_cast<unsigned char>(v);
    }
    d->accels.push_back(accel);
    column = static_cast<std::int32_t>(d->accels.size()) - 1;
    return column;
}

// Of eight bytes of the value as a word: the high bit of each byte that is
// one of the N bytes of the masks; bits above the first such byte may be
// set too, none below it.
template <int N> std::uint64_t found_in(const unsigned char *from, const std::uint64_t *masks)
{
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    std::uint64_t w;
    memcpy(&w, from, sizeof w);
    std::uint64_t hits = 0;
    for (int k = 0; k < N; k++) {
        const std::uint64_t x = w ^ masks[k];
        hits |= (x - ONES) & ~x;
    }
    return hits & HIGHS;
}

// The first place from `at` on whose byte is one of the N bytes, or the
// value's end: a word at a time, the last, short stretch as the word that
// ends the value.
template <int N>
std::size_t next_of(const unsigned char *bytes, const unsigned char *value, std::size_t at, std::size_t length)
{
    constexpr std::size_t WORD = sizeof(std::uint64_t);
    constexpr int BITS_PER_BYTE = 8;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ONES = 0x0101010101010101ull;
        std::uint64_t masks[N];
        for (int k = 0; k < N; k++)
            masks[k] = ONES * bytes[k];
        for (; at + WORD <= length; at += WORD)
            if (const std::uint64_t hits = found_in<N>(value + at, masks))
                return at + std::size_t(std::countr_zero(hits) / BITS_PER_BYTE);
        if (at == length)
            return length;
        if (length >= WORD) {
            // The word ending the value, its bytes before `at` left out.
            const std::size_t from = length - WORD;
            const std::uint64_t hits = found_in<N>(value + from, masks)
                                       & (~std::uint64_t{0} << (BITS_PER_BYTE * (at - from)));
            return hits ? from + std::size_t(std::countr_zero(hits) / BITS_PER_BYTE) : length;
        }
    }
    for (; at < length; at++)
        for (int k = 0; k < N; k++)
            if (value[at] == bytes[k])
                return at;
    return length;
}

// The first place from `at` on whose byte is one of the acceleration's, or
// the value's end.
std::size_t next_exit(const RX_ACCEL &a, const unsigned char *value, std::size_t at, std::size_t length)
{
    // A long stretch goes to the C library's search, a short one is not worth its call.
    constexpr std::size_t LONG_STRETCH = 32;
    switch (a.count) {
    case 0: return length;
    case 1:
        if (length - at >= LONG_STRETCH) {
            const void *found = memchr(value + at, a.bytes[0], length - at);
            return found ? std::size_t(static_cast<const unsigned char *>(found) - value) : length;
        }
        return next_of<1>(a.bytes, value, at, length);
    case 2: return next_of<2>(a.bytes, value, at, length);
    default: return next_of<RX_ACCEL_MAX_BYTES>(a.bytes, value, at, length);
    }
}

} // namespace

bool rx_dfa_build(RX_DFA *dfa, const RX_PROGRAM &program, std::size_t budget)
{
    if (!rx_nfa_build(&dfa->nfa, &dfa->work, program))
        return false;
    RX_DFA &d = *dfa;
    d.budget = budget;
    d.stride = d.nfa.classes + END_COLUMN;
    // Half the room for the states and their moves, half for their threads;
    // any one state fits.
    d.max_states = std::max<std::size_t>(1, budget / 2 / (sizeof(std::int32_t) * std::size_t(d.stride) + STATE_OVERHEAD));
    d.max_threads = std::max(budget / 2 / sizeof(std::int32_t), d.nfa.insts.size());
    // The hash table is taken when the first value is searched: a run whose
    // records the deciders decide never needs it.
    d.slot_count = 1;
    while (d.slot_count < 2 * d.max_states)
        d.slot_count *= 2;
    d.slots.clear();
    d.next.clear();
    d.next.reserve(d.max_states * std::size_t(d.stride));
    d.state_threads.clear();
    d.state_threads.reserve(d.max_states);
    d.state_count.clear();
    d.state_count.reserve(d.max_states);
    d.state_before.clear();
    d.state_before.reserve(d.max_states);
    d.accels.clear();
    d.accels.reserve(d.max_states);
    d.threads.clear();
    d.threads.reserve(d.max_threads);
    d.start = UNKNOWN;
    d.flushes = 0;
    d.give_ups = 0;
    rx_dfa_table(dfa);
    return true;
}

void rx_dfa_table(RX_DFA *dfa)
{
    dfa->bytes_since_flush = 0;
    dfa->thrashing_flushes = 0;
    dfa->simulating = false;
}

int rx_dfa_matches(RX_DFA *d, const unsigned char *value, std::size_t length)
{
    if (d->simulating)
        return rx_nfa_matches(d->nfa, d->work, value, length);
    d->bytes_since_flush += length + 1;
    std::int32_t s = d->start;
    if (s == UNKNOWN && (s = start_state(d)) == GIVE_UP)
        return rx_nfa_matches(d->nfa, d->work, value, length);
    // The room of the moves was taken once: it never moves.
    const std::int32_t *next = d->next.data();
    const unsigned char *byte_class = d->nfa.byte_class;
    const std::int32_t accel_column = d->stride - ACCEL_COLUMN;
    std::size_t i = 0;
    // Entering a state: where it is accelerated, on to the next byte that leaves it.
    auto entered = [&]() {
        std::int32_t a = next[s + accel_column];
        if (a == ACCEL_NONE)
            return;
        if (a < 0 && (a = accel_of(d, s)) < 0)
            return;
        i = next_exit(d->accels[static_cast<std::size_t>(a)], value, i, length);
    };
    entered();
    while (i < length) {
        const int cls = byte_class[value[i++]];
        std::int32_t to = next[s + cls];
        if (to < 0) {
            if (to == UNKNOWN)
                to = move(d, s, cls);
            if (to == MATCHED)
                return 1;
            if (to == GIVE_UP)
                return rx_nfa_matches(d->nfa, d->work, value, length);
        }
        if (to != s) {
            s = to;
            entered();
        }
    }
    const int end = d->stride - END_COLUMN;
    std::int32_t to = next[s + end];
    if (to == UNKNOWN)
        to = move(d, s, end);
    return to == MATCHED ? 1 : 0;
}
