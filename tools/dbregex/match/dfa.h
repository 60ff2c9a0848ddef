// dfa: the matcher that decides dbregex's per-value question without the
// regex library: does some part of the value match the pattern as the
// dialect reads it. The parsed tree is compiled once into a Thompson
// automaton over the byte classes the pattern tells apart (nfa.cpp); a lazy
// DFA builds its states from it on demand in a cache of fixed size
// (dfa.cpp); where that cache keeps filling up on a table, the same
// automaton is simulated directly for the rest of that table, in memory that
// does not grow (nfa_sim.cpp). A record of up to RX_MASK_BYTES bytes is
// searched whole on one pass of marks over its bytes (record_masks.h).
//
// The value is the field's bytes up to its first NUL, trailing blanks
// removed; it holds no NUL. Under -i an ordinary character meets the value
// bytes whose translation (the library's table: the case fold, `_` sent to
// NUL) equals its own, and the sets of the tree already hold the value bytes
// they meet. The word characters are A to Z, a to z and 0 to 9.
//
// The empty-string operators hold or not by the bytes on either side of a
// place. A DFA state is the automaton's threads just after a byte, with the
// kind of that byte (or the value's start); its move on a byte class
// follows the empty paths with both sides of the place known, then moves
// the threads over the byte. A move that reaches the match ends the search.
#ifndef DFA_H
#define DFA_H

#include "dbtable.h"
#include "dialect.h"
#include "record_masks.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

// The most a DFA's state cache holds.
constexpr std::size_t RX_DFA_CACHE_BYTES = std::size_t{4} << 20;
// Automata of more instructions are not built: the library keeps such patterns.
constexpr std::size_t RX_NFA_MAX_INSTRUCTIONS = std::size_t{1} << 18;

// What stands on one side of a place in the value.
enum RX_SIDE_KIND : std::uint8_t {
    RX_KIND_EDGE,       // the value's start (before) or end (after)
    RX_KIND_NEWLINE,
    RX_KIND_WORD,       // A-Z, a-z, 0-9
    RX_KIND_OTHER
};
constexpr int RX_SIDE_KINDS = 4;

enum RX_NFA_OP : std::uint8_t {
    RX_OP_MATCH,    // the pattern has matched
    RX_OP_FAIL,     // no way on
    RX_OP_BYTE,     // one byte of the classes in class_sets[set], then next
    RX_OP_SPLIT,    // next or alt
    RX_OP_ASSERT    // next, where `assertion` holds
};

struct RX_NFA_INST {
    RX_NFA_OP op;
    RX_ASSERT assertion;
    std::int32_t next;
    std::int32_t alt;       // RX_OP_SPLIT: the other way; RX_OP_BYTE: the set
};

using RX_CLASS_SET = std::bitset<RX_BYTE_VALUES>;

// The pattern's automaton; read-only once built.
struct RX_NFA {
    std::vector<RX_NFA_INST> insts;
    std::int32_t start;                             // where a match may begin, at every place
    unsigned char byte_class[RX_BYTE_VALUES];       // value byte -> its class
    int classes;
    std::vector<RX_CLASS_SET> class_sets;           // by set: the classes a byte instruction takes
    std::vector<RX_SIDE_KIND> class_kind;           // by class
    // By class: the kind a state after such a byte keeps, and the kind at
    // the value's start: kinds that no operator of the pattern tells apart
    // are one, so that states differing only there are one.
    std::vector<RX_SIDE_KIND> class_before;
    RX_SIDE_KIND start_before;
    bool holds[RX_VALUE_END + 1][RX_SIDE_KINDS][RX_SIDE_KINDS];   // assertion, before, after
};

// Room for one step over the automaton, taken once when it is built.
struct RX_NFA_WORK {
    std::vector<std::int32_t> seen_dense;
    std::vector<std::int32_t> seen_sparse;
    std::int32_t seen_count;
    std::vector<std::int32_t> moved_dense;
    std::vector<std::int32_t> moved_sparse;
    std::int32_t moved_count;
    std::vector<std::int32_t> stack;
    std::vector<std::int32_t> threads[2];   // the simulation's threads at this place and the next
};

// One step at a place whose sides are `before` and the class `cls` (or
// rx_nfa_end for the value's end): follows the empty paths from the
// threads and from the automaton's start; true when they reach the match.
// Otherwise `out` gets the threads after a byte of the class (none at the end).
constexpr int RX_NFA_END = -1;
bool rx_nfa_step(const RX_NFA &nfa, RX_NFA_WORK &work, const std::int32_t *threads, std::size_t count,
                 RX_SIDE_KIND before, int cls, std::vector<std::int32_t> &out);

// Compiles the parsed tree (program.root); false where it holds a
// back-reference or is too large, and the library must decide.
bool rx_nfa_build(RX_NFA *nfa, RX_NFA_WORK *work, const RX_PROGRAM &program);

// The simulation: 1 when some part of the value matches, else 0.
int rx_nfa_matches(const RX_NFA &nfa, RX_NFA_WORK &work, const unsigned char *value, std::size_t length);

// Where a state moves to itself on all bytes but a few, the DFA looks for
// the next of those bytes a word at a time rather than step by step; in a
// record searched whole, it finds them on the record's marks, where the
// bytes have a watch: the first states whose leaving or staying bytes are
// a few ranges get one.
constexpr int RX_ACCEL_MAX_BYTES = 3;
constexpr int RX_ACCEL_WATCHED_ONLY = -1;   // count: too many bytes to look for, a watch
struct RX_ACCEL {
    int count;
    unsigned char bytes[RX_ACCEL_MAX_BYTES];
    int watch;      // the watch of its bytes, or -1
    std::int32_t state;
};

// A value's answer known from the record's marks: where the state reached
// is watched and its watch has no mark in the rest of the value, the
// answer is that state's at the value's end.
// A state that every byte keeps needs no watch.
constexpr std::int8_t RX_SHORTCUT_NONE = -1;
constexpr std::int8_t RX_SHORTCUT_KEPT = -2;
struct RX_SHORTCUT {
    std::int8_t watch;      // a watch, or one of the two above
    std::int8_t verdict;    // 1 where the state matches at the value's end, else 0
};

// The lazy DFA. State s lives at offset s * stride of `next`: one column
// per class, then the value's end, then what is known of its acceleration.
// Entries are the offsets of the states a class leads to, or marks.
struct RX_DFA {
    RX_NFA nfa;
    RX_NFA_WORK work;
    std::size_t budget;                 // bytes the cache may hold
    std::int32_t stride;                // classes, the value's end, the acceleration
    std::vector<RX_ACCEL> accels;
    std::vector<std::int32_t> next;
    std::vector<std::uint32_t> state_threads;   // by state: where its threads start in `threads`
    std::vector<std::uint32_t> state_count;     // by state: how many
    std::vector<RX_SIDE_KIND> state_before;     // by state
    std::vector<std::int32_t> threads;
    std::vector<std::int32_t> slots;            // open addressing: state + 1, or 0
    std::size_t slot_count;                     // the slots, once the first value is searched
    std::size_t max_states;
    std::size_t max_threads;
    std::int32_t start;                 // offset of the start state, or -1 until it is made
    // The watches of accelerated states (each keeps its bytes until the
    // DFA is built again), and where the records searched whole are marked.
    RX_WATCH watch[RX_WATCH_MAX];
    bool watch_given_up[RX_WATCH_MAX];   // marks nothing, never taken again
    // By watch: how often its marks were looked at, and the bytes they let
    // the search pass over; a watch that passes over too few is given up.
    std::uint32_t watch_looks[RX_WATCH_MAX];
    std::uint32_t watch_passed[RX_WATCH_MAX];
    int watches;
    RX_WATCHES prepared;                 // as the marks compare them
    bool prepared_stale;
    RX_MASK_PATH mask_path;
    RX_RECORD_MASKS masks;
    // Per table, once its first record is searched whole: each field's
    // place among the marks.
    std::vector<RX_FIELD_SPAN> spans;
    bool spans_ready;
    // Made once the states a value starts in are known, until the next
    // flush: from the start state over the whole value, and by the class of
    // the first byte over the rest of it; the answer of an empty value.
    bool shortcut_ready;
    std::size_t records_since_flush;
    RX_SHORTCUT whole;
    std::vector<RX_SHORTCUT> after_first;
    int empty_verdict;
    // The shortcut most first bytes share, and by byte whether it is the
    // byte's: a record whose fields all start with such bytes and whose
    // fields hold no mark of its watch is answered without a field's search.
    RX_SHORTCUT common;
    bool common_first[RX_BYTE_VALUES];
    RX_MASK field_bits;                 // per table: the bytes of the fields
    // Per table: how often a record was answered from its marks alone, of
    // how many tried; where it seldom is, it is no longer tried.
    std::uint32_t whole_tries;
    std::uint32_t whole_answers;
    // Per table: how the cache fares.
    std::size_t bytes_since_flush;
    int thrashing_flushes;              // flushes after which little was searched
    bool simulating;                    // the cache gave up: the simulation runs instead
    // For the tests: flushes and give-ups since the DFA was built.
    std::size_t flushes;
    std::size_t give_ups;
};

// Builds the automaton and an empty cache of `budget` bytes; false where
// rx_nfa_build is.
bool rx_dfa_build(RX_DFA *dfa, const RX_PROGRAM &program, std::size_t budget = RX_DFA_CACHE_BYTES);
// A new table: the cache is given its chance again.
void rx_dfa_table(RX_DFA *dfa);
// 1 when some part of the value matches, else 0.
int rx_dfa_matches(RX_DFA *dfa, const unsigned char *value, std::size_t length);
// 1 when the value of some field of the record matches, else 0: `bytes`
// are the record's `length` bytes after its flag, at most RX_MASK_BYTES.
// The record is marked once; the fields' values are measured and the
// waits of watched states skipped on its marks.
int rx_dfa_record_matches(RX_DFA *dfa, const unsigned char *bytes, std::size_t length, const DB_FIELD *fields,
                          int field_count);

#endif
