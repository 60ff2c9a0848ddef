// The lazy DFA: states made from the automaton's steps as the values need
// them, kept in a cache whose room is taken once and never grows. When the
// cache is full it is flushed and filled again; when flushes come soon
// after one another, again and again on one table, the cache gains nothing
// there and the simulation searches the rest of the table. A state entered
// often that moves to itself on all bytes but a few is accelerated: the
// search looks for the next of those bytes and skips the bytes before it.
// A record searched whole finds them on its marks (record_masks.h), where
// the bytes have a watch, and answers a value, or the whole record, from
// the marks where the state it reaches keeps every byte its watch does not
// mark.
#include "dfa.h"
#include "scan.h"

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
// A state is watched for ranges of bytes only where at least this many of
// its bytes keep it: a state that most bytes leave gains nothing.
constexpr int MIN_STAYING_BYTES = 16;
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
    d->shortcut_ready = false;
    d->records_since_flush = 0;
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

// The watch of an acceleration's bytes: one already made for the same
// bytes, else a new one while there is room, else none (-1). A watch keeps
// its bytes for the life of the DFA, so that a record's marks stay true
// through a flush.
int watch_of(RX_DFA *d, const RX_WATCH &watch)
{
    for (int k = 0; k < d->watches; k++) {
        const RX_WATCH &w = d->watch[k];
        if (!d->watch_given_up[k] && w.ranges == watch.ranges && w.outside == watch.outside
            && std::equal(watch.low, watch.low + watch.ranges, w.low)
            && std::equal(watch.high, watch.high + watch.ranges, w.high))
            return k;
    }
    if (d->watches == RX_WATCH_MAX)
        return -1;
    d->watch[d->watches] = watch;
    d->watch_given_up[d->watches] = false;
    d->watch_looks[d->watches] = 0;
    d->watch_passed[d->watches] = 0;
    return d->watches++;
}

// The runs of the bytes 1-255 that `in` holds (or, with `outside`, lacks)
// as a watch; false where they are more than a watch holds.
bool ranges_of(const bool *in, bool outside, RX_WATCH *watch)
{
    watch->ranges = 0;
    watch->outside = outside;
    for (int v = 1; v < RX_BYTE_VALUES;) {
        if (in[v] == outside) {
            v++;
            continue;
        }
        if (watch->ranges == RX_WATCH_RANGES)
            return false;
        int to = v;
        while (to + 1 < RX_BYTE_VALUES && in[to + 1] != outside)
            to++;
        watch->low[watch->ranges] = static_cast<unsigned char>(v);
        watch->high[watch->ranges] = static_cast<unsigned char>(to);
        watch->ranges++;
        v = to + 1;
    }
    return true;
}

// The state's acceleration, worked out once it has been entered often
// enough: all its moves made (without a flush, which would lose the state),
// the bytes that lead elsewhere found. Where they are a few, they are
// looked for in the value itself, and watched; where they or the bytes that
// stay are a few ranges, and many bytes stay, they are watched only.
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
    bool leaves[RX_BYTE_VALUES] = {};
    int leaving = 0;
    for (int v = 1; v < RX_BYTE_VALUES; v++) {
        leaves[v] = d->next[static_cast<std::size_t>(s + d->nfa.byte_class[v])] != s;
        leaving += leaves[v];
    }
    RX_ACCEL accel{};
    accel.count = RX_ACCEL_WATCHED_ONLY;
    if (leaving <= RX_ACCEL_MAX_BYTES) {
        accel.count = 0;
        for (int v = 1; v < RX_BYTE_VALUES; v++)
            if (leaves[v])
                accel.bytes[accel.count++] = static_cast<unsigned char>(v);
    }
    RX_WATCH watch;
    const bool few = leaving <= RX_ACCEL_MAX_BYTES || RX_BYTE_VALUES - 1 - leaving >= MIN_STAYING_BYTES;
    accel.watch = leaving > 0 && few && (ranges_of(leaves, false, &watch) || ranges_of(leaves, true, &watch))
                      ? watch_of(d, watch)
                      : -1;
    if (accel.count == RX_ACCEL_WATCHED_ONLY && accel.watch < 0)
        return ACCEL_NONE;
    accel.state = s;
    d->accels.push_back(accel);
    column = static_cast<std::int32_t>(d->accels.size()) - 1;
    return column;
}

// Looks at a watch's marks after which it is judged, and the fewest bytes a
// look must let the search pass over on average for the watch to stay.
constexpr std::uint32_t JUDGED_AFTER = 256;
constexpr std::uint32_t MIN_SKIPPED = 4;

// Gives the watch up: it marks nothing from the next record on, and the
// states that used it are no longer accelerated; the shortcuts are made again.
void give_up_watch(RX_DFA *d, int watch)
{
    d->watch_given_up[watch] = true;
    d->watch[watch].ranges = 0;
    d->watch[watch].outside = false;
    d->prepared_stale = true;
    for (RX_ACCEL &accel : d->accels) {
        if (accel.watch != watch)
            continue;
        accel.watch = -1;
        d->next[static_cast<std::size_t>(accel.state + d->stride - ACCEL_COLUMN)] = ACCEL_NONE;
    }
    d->shortcut_ready = false;
    d->records_since_flush = 0;
}

// Notes a look at a watch's marks that let the search pass over `passed`
// bytes, and gives the watch up where, judged over its looks, it passes
// over too few; false where it was given up.
inline bool judge_watch(RX_DFA *d, int watch, std::size_t passed)
{
    // A watch that was kept is not counted again.
    if (d->watch_looks[watch] > JUDGED_AFTER)
        return true;
    d->watch_passed[watch] += std::uint32_t(passed);
    if (++d->watch_looks[watch] <= JUDGED_AFTER)
        return true;
    if (d->watch_passed[watch] >= MIN_SKIPPED * JUDGED_AFTER)
        return true;
    give_up_watch(d, watch);
    return false;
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
    case RX_ACCEL_WATCHED_ONLY: return at;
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
    d.watches = 0;
    d.prepared_stale = true;
    d.shortcut_ready = false;
    d.records_since_flush = 0;
    // The marks take the blocks the scans take.
    const SCAN_PATH path = scan_path_in_use();
    d.mask_path = path == SCAN_PATH_WIDE && rx_mask_path_runs(RX_MASK_BLOCKS32)      ? RX_MASK_BLOCKS32
                  : path != SCAN_PATH_WORDS && rx_mask_path_runs(RX_MASK_BLOCKS16) ? RX_MASK_BLOCKS16
                                                                                   : RX_MASK_BYTEWISE;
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
    dfa->spans_ready = false;
    dfa->whole_tries = 0;
    dfa->whole_answers = 0;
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
    auto entered = [&]() __attribute__((always_inline)) {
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

namespace {

// Records searched after a flush before the shortcuts are made: by then
// the states values start in have been entered often enough to be accelerated.
constexpr std::size_t SHORTCUT_AFTER = 16;

// The shortcut through state t (an offset, or a mark): where t is
// accelerated and watched, its watch and its answer at the value's end.
RX_SHORTCUT shortcut_through(RX_DFA *d, std::int32_t t)
{
    RX_SHORTCUT none{RX_SHORTCUT_NONE, 0};
    if (t < 0)
        return none;
    std::int32_t a = d->next[static_cast<std::size_t>(t + d->stride - ACCEL_COLUMN)];
    if (a == ACCEL_NONE)
        return none;
    if (a < 0) {
        d->next[static_cast<std::size_t>(t + d->stride - ACCEL_COLUMN)] = ACCEL_AFTER;
        if ((a = accel_of(d, t)) < 0)
            return none;
    }
    const RX_ACCEL &accel = d->accels[static_cast<std::size_t>(a)];
    if (accel.watch < 0 && accel.count != 0)
        return none;
    const std::int32_t end = d->stride - END_COLUMN;
    std::int32_t at_end = d->next[static_cast<std::size_t>(t + end)];
    if (at_end == UNKNOWN)
        at_end = move(d, t, end, false);
    const int watch = accel.count == 0 ? RX_SHORTCUT_KEPT : accel.watch;
    return RX_SHORTCUT{static_cast<std::int8_t>(watch), static_cast<std::int8_t>(at_end == MATCHED)};
}

// Makes the shortcuts from the start state; false where the cache is too
// full to work them out.
bool make_shortcuts(RX_DFA *d)
{
    const std::int32_t s0 = d->start;
    if (s0 < 0)
        return false;
    const std::size_t flushes = d->flushes;
    const int classes = d->stride - END_COLUMN;
    d->after_first.assign(static_cast<std::size_t>(classes), RX_SHORTCUT{RX_SHORTCUT_NONE, 0});
    for (int c = 0; c < classes; c++) {
        std::int32_t t = d->next[static_cast<std::size_t>(s0 + c)];
        if (t == UNKNOWN)
            t = move(d, s0, c, false);
        if (t == MATCHED)
            continue;
        d->after_first[static_cast<std::size_t>(c)] = shortcut_through(d, t);
    }
    d->whole = shortcut_through(d, s0);
    // The shortcut of most byte values (NUL, which ends a value, never counts).
    const auto same = [](const RX_SHORTCUT &a, const RX_SHORTCUT &b) {
        return a.watch == b.watch && a.verdict == b.verdict;
    };
    int most = 0;
    d->common = RX_SHORTCUT{RX_SHORTCUT_NONE, 0};
    for (int v = 1; v < RX_BYTE_VALUES; v++) {
        const RX_SHORTCUT &candidate = d->after_first[d->nfa.byte_class[v]];
        if (candidate.watch == RX_SHORTCUT_NONE || same(candidate, d->common))
            continue;
        int count = 0;
        for (int u = 1; u < RX_BYTE_VALUES; u++)
            count += same(d->after_first[d->nfa.byte_class[u]], candidate);
        if (count > most) {
            most = count;
            d->common = candidate;
        }
    }
    d->common_first[0] = false;
    for (int v = 1; v < RX_BYTE_VALUES; v++)
        d->common_first[v] = d->common.watch != RX_SHORTCUT_NONE && same(d->after_first[d->nfa.byte_class[v]], d->common);
    std::int32_t at_end = d->next[static_cast<std::size_t>(s0 + classes)];
    if (at_end == UNKNOWN)
        at_end = move(d, s0, classes, false);
    d->empty_verdict = at_end == MATCHED ? 1 : at_end == NO_MATCH ? 0 : -1;
    return d->flushes == flushes;
}

// Records tried on their marks alone before the trying is judged: it goes
// on where at least half of them were answered so.
constexpr std::uint32_t WHOLE_JUDGED_AFTER = 256;

// Whether the watch marks none of the fields' bytes.
bool unmarked_fields(const RX_DFA *d, int watch, std::size_t length)
{
    std::uint64_t any = 0;
    for (std::size_t w = 0; w * RX_MASK_WORD_BITS < length; w++)
        any |= d->masks.watched[watch][w] & d->field_bits[w];
    return any == 0;
}

// The record's answer from its marks alone, where they tell it: every value
// is empty, or reaches (from the start state itself or after its first
// byte) a state whose watch marks none of the fields' bytes, and the state
// does not match at the value's end. Else -1: the fields are searched.
int record_from_marks(const RX_DFA *d, const unsigned char *bytes, std::size_t length, int field_count, int marked)
{
    const RX_RECORD_MASKS &masks = d->masks;
    const bool by_whole = d->whole.watch != RX_SHORTCUT_NONE;
    const RX_SHORTCUT &through = by_whole ? d->whole : d->common;
    if (through.watch == RX_SHORTCUT_NONE || through.verdict != 0 || masks.any_nul)
        return -1;
    if (through.watch != RX_SHORTCUT_KEPT && (through.watch >= marked || !unmarked_fields(d, through.watch, length)))
        return -1;
    int verdict = 0;
    for (int k = 0; k < field_count; k++) {
        const RX_FIELD_SPAN &span = d->spans[std::size_t(k)];
        if (rx_value_end(masks, span) == span.from) {
            if (d->empty_verdict < 0)
                return -1;
            verdict |= d->empty_verdict;
        } else if (!by_whole && !d->common_first[bytes[span.from]]) {
            return -1;
        }
    }
    return verdict;
}

// The fields from k on, by the simulation.
int simulate_fields(RX_DFA *d, const unsigned char *bytes, const DB_FIELD *fields, int k, int field_count)
{
    for (; k < field_count; k++) {
        const std::size_t from = static_cast<std::size_t>(fields[k].offset);
        if (rx_nfa_matches(d->nfa, d->work, bytes + from, rx_value_end(d->masks, d->spans[std::size_t(k)]) - from))
            return 1;
    }
    return 0;
}

} // namespace

int rx_dfa_record_matches(RX_DFA *d, const unsigned char *bytes, std::size_t length, const DB_FIELD *fields,
                          int field_count)
{
    if (!d->spans_ready) {
        d->spans.clear();
        std::fill(std::begin(d->field_bits), std::end(d->field_bits), 0);
        for (int k = 0; k < field_count; k++) {
            d->spans.push_back(rx_field_span(std::size_t(fields[k].offset), fields[k].length));
            for (std::size_t i = 0; i < fields[k].length; i++) {
                const std::size_t at = std::size_t(fields[k].offset) + i;
                d->field_bits[at / RX_MASK_WORD_BITS] |= std::uint64_t{1} << (at % RX_MASK_WORD_BITS);
            }
        }
        d->spans_ready = true;
    }
    // The watches marked in this record: those made before it.
    const int marked = d->watches;
    if (d->prepared_stale || d->prepared.count != marked) {
        rx_prepare_watches(d->watch, marked, &d->prepared);
        d->prepared_stale = false;
    }
    rx_mark_record(d->mask_path, bytes, length, d->prepared, &d->masks);
    if (d->simulating)
        return simulate_fields(d, bytes, fields, 0, field_count);
    d->bytes_since_flush += length + std::size_t(field_count);
    if (!d->shortcut_ready && ++d->records_since_flush > SHORTCUT_AFTER)
        d->shortcut_ready = make_shortcuts(d);
    const RX_RECORD_MASKS &masks = d->masks;
    const RX_FIELD_SPAN *spans = d->spans.data();
    // The room of the moves, of the accelerations and of the shortcuts was
    // taken once: none moves. What a move may change (the start state,
    // whether the shortcuts stand) is read again after each.
    const std::int32_t *next = d->next.data();
    const RX_ACCEL *accels = d->accels.data();
    const unsigned char *byte_class = d->nfa.byte_class;
    const std::int32_t accel_column = d->stride - ACCEL_COLUMN;
    const std::int32_t end_column = d->stride - END_COLUMN;
    const RX_SHORTCUT whole = d->whole;
    const RX_SHORTCUT *after_first = d->after_first.data();
    const int empty_verdict = d->empty_verdict;
    bool shortcuts = d->shortcut_ready;
    if (shortcuts && (d->whole_tries < WHOLE_JUDGED_AFTER || 2 * d->whole_answers >= d->whole_tries)) {
        const int verdict = record_from_marks(d, bytes, length, field_count, marked);
        if (d->whole_tries < WHOLE_JUDGED_AFTER) {
            d->whole_tries++;
            d->whole_answers += verdict >= 0;
        }
        if (verdict >= 0)
            return verdict;
    }
    std::int32_t start = d->start;
    for (int k = 0; k < field_count; k++) {
        const RX_FIELD_SPAN &span = spans[k];
        std::size_t i = span.from;
        const std::size_t end = rx_value_end(masks, span);
        if (shortcuts) {
            // The answer read off the marks, where they tell it.
            int verdict = -1;
            if (end == i) {
                verdict = empty_verdict;
            } else if (whole.watch != RX_SHORTCUT_NONE) {
                if (whole.watch == RX_SHORTCUT_KEPT)
                    verdict = whole.verdict;
                else if (whole.watch < marked && rx_first_marked_in(masks.watched[whole.watch], span, i, end) == end)
                    verdict = judge_watch(d, whole.watch, end - i) ? whole.verdict : -1;
            } else {
                const RX_SHORTCUT after = after_first[byte_class[bytes[i]]];
                if (after.watch == RX_SHORTCUT_KEPT)
                    verdict = after.verdict;
                else if (after.watch >= 0 && after.watch < marked
                         && rx_first_marked_in(masks.watched[after.watch], span, i + 1, end) == end)
                    verdict = judge_watch(d, after.watch, end - i) ? after.verdict : -1;
            }
            shortcuts = d->shortcut_ready;
            if (verdict == 1)
                return 1;
            if (verdict == 0)
                continue;
        }
        std::int32_t s = start;
        if (s == UNKNOWN && (s = start = start_state(d)) == GIVE_UP)
            return simulate_fields(d, bytes, fields, k, field_count);
        for (;;) {
            // Entering s: where it is accelerated, on to the next byte that leaves it.
            std::int32_t a = next[s + accel_column];
            if (a != ACCEL_NONE && (a >= 0 || (a = accel_of(d, s)) >= 0)) {
                const RX_ACCEL &accel = accels[a];
                if (accel.watch >= 0 && accel.watch < marked) {
                    const std::size_t from = i;
                    i = rx_first_marked_in(masks.watched[accel.watch], span, i, end);
                    if (!judge_watch(d, accel.watch, i - from))
                        shortcuts = false;
                } else {
                    i = next_exit(accel, bytes, i, end);
                }
            }
            std::int32_t to = s;
            int cls = 0;
            while (to == s && i < end) {
                cls = byte_class[bytes[i++]];
                to = next[s + cls];
            }
            if (to == s)
                break;
            if (to == UNKNOWN) {
                to = move(d, s, cls);
                shortcuts = d->shortcut_ready;
                start = d->start;
            }
            if (to == MATCHED)
                return 1;
            if (to == GIVE_UP)
                return simulate_fields(d, bytes, fields, k, field_count);
            s = to;
        }
        std::int32_t to = next[s + end_column];
        if (to == UNKNOWN)
            to = move(d, s, end_column);
        if (to == MATCHED)
            return 1;
    }
    return 0;
}
