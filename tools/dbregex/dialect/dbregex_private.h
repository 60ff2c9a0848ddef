// Private to dbregex: what each file of the dialect offers the others and
// the matcher. dialect.h holds the tree and the operations the tests use
// (compile.cpp: rx_rewrite, rx_compile and the limits on patterns;
// gnu_regex.cpp: rx_matches, rx_release).
#ifndef DBREGEX_PRIVATE_H
#define DBREGEX_PRIVATE_H

#include "dialect.h"

#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

using RX_BYTE_SET = std::bitset<RX_BYTE_VALUES>;

// Which end of a match an edge transform works at.
enum RX_SIDE : unsigned char { RX_START, RX_END };

// tree.cpp: the constructors simplify as they build (see RX_TREE); past the
// budget each gives the tree's never-matching node and sets too_big.
// Starts an empty tree with its never-matching node and empty sequence.
void rx_tree_start(RX_TREE *tree, std::size_t budget);
int rx_literal(RX_TREE &tree, unsigned char byte);
int rx_class(RX_TREE &tree, RX_BYTE_SET set);       // records the set even when it is empty
int rx_backref(RX_TREE &tree, int number);
int rx_assertion(RX_TREE &tree, RX_ASSERT assertion);
int rx_sequence(RX_TREE &tree, const std::vector<int> &parts);
int rx_alternation(RX_TREE &tree, const std::vector<int> &branches);
int rx_group(RX_TREE &tree, int number, int body);
int rx_repeat(RX_TREE &tree, int body, RX_REPEAT_KIND repeat);
bool rx_may_be_empty(const RX_TREE &tree, int t);
bool rx_may_consume(const RX_TREE &tree, int t);
// Whether t can be passed at the given end of a match without consuming a
// byte: at the start every group still holds the empty string, so a
// back-reference passes there.
bool rx_passes_empty(const RX_TREE &tree, int t, RX_SIDE side);
// Whether a back-reference to a group that may be empty is reachable from
// t's start with nothing consumed (where the library may take it as met
// when its group could have matched the empty string on a path not taken).
bool rx_leads_to_empty_backref(const RX_TREE &tree, int t);
// The branches of a top-level alternation, or the one branch that stands
// for itself; none for a tree that never matches.
std::vector<int> rx_branches(const RX_TREE &tree, int root);
// The items of a branch in order: the children of its sequence, or the
// branch itself.
std::vector<int> rx_items(const RX_TREE &tree, int branch);

// parse.cpp: reads a pattern into out's tree, root and group_count, its
// classes folded through `fold` (null without -i). nullptr, or the fault text.
const char *rx_parse(const unsigned char *text, std::size_t length, const unsigned char *fold,
                     RX_PROGRAM *out);

// edges.cpp: the dialect's \b and \B differ from the library's only at the
// two ends of the value. Returns the root with every branch rewritten so
// that the library decides each of them exactly; *inexact is set where an
// end-side decision on a back-reference cannot be made exactly. Past the
// tree's budget it stops, with too_big set.
int rx_exact_edges(RX_TREE &tree, int root, bool *inexact);

// emit.cpp: the tree as a pattern the library reads exactly as the dialect means it.
struct RX_EMITTED {
    std::string text;
    bool failed;    // a back-reference to a group copied by the rewrite cannot be written
    bool lossy;     // a reference that the library could have met was written as never matching
    bool too_long;  // the text would pass the limit; what was written is cut short
};
RX_EMITTED rx_emit(const RX_TREE &tree, int top, std::size_t limit);

// empty_paths.cpp: the library's automaton for the emitted tree, as far
// as its empty paths go.
// The automaton's nodes an empty path reaches.
struct RX_REACH {
    double nodes;
    double quiet;       // those that match no byte
    double loops;       // empty loops (repetitions whose body may match nothing) among them
};
RX_REACH operator+(const RX_REACH &a, const RX_REACH &b);
extern const RX_REACH RX_NOTHING;
extern const RX_REACH RX_BYTE_NODE;     // one node that matches a byte
extern const RX_REACH RX_QUIET_NODE;    // one that matches none
// What empty paths to a place pass.
struct RX_TRAIL {
    double operators;   // empty-string operators
    double paths;       // how many, each operator counting as two
    double loops;       // empty loops
    double lit_loops;   // those passed after an operator or where paths divide
};
extern const RX_TRAIL RX_NO_TRAIL;
// Whether loops passed after the trail are lit.
bool rx_live(const RX_TRAIL &t);
// base ** count for a whole count, without the C library's mathematics.
double rx_power(double base, double count);
// A node seen from outside.
struct RX_PATHS {
    bool passes;        // an empty path leads from its entry to its exit
    RX_REACH first;     // what an empty path from its entry reaches within it
    RX_TRAIL inside;    // the worst of its own points, by what their empty paths to its exit pass
    RX_TRAIL through;   // what the empty paths from its entry to its exit pass
};
// What the empty paths past a node pass, given what those to its entry pass.
RX_TRAIL rx_past(const RX_PATHS &s, const RX_TRAIL &before);
// Whether the emitter writes a group standing alone with its parentheses:
// when a back-reference names it or it holds several branches.
bool rx_written_as_group(const RX_TREE &tree, int t);
RX_PATHS rx_group_of(const RX_PATHS &body);    // with its opening and closing nodes
RX_PATHS rx_star_of(const RX_PATHS &body);     // repeated any number of times
// The paths of a tree's nodes, each worked out once.
struct RX_PATHS_MEMO {
    const RX_TREE *tree;
    std::vector<RX_PATHS> paths;
    std::vector<bool> known;
};
void rx_paths_start(RX_PATHS_MEMO *memo, const RX_TREE &tree);
const RX_PATHS &rx_paths(RX_PATHS_MEMO &memo, int t);
// The body of a repetition, as written: a group always with its parentheses.
RX_PATHS rx_repeated(RX_PATHS_MEMO &memo, int body);

// compile_cost.cpp: an estimate of what compiling the tree as emitted costs
// the library; it stops counting once past `ceiling_bytes`.
struct RX_COMPILE_COST {
    double bytes;
    double seconds;
    bool unbounded;     // time that grows by a factor with each further part
};
RX_COMPILE_COST rx_compile_cost(const RX_TREE &tree, int top, double ceiling_bytes);

// gnu_regex.cpp: the calls into the GNU C library's regex. Compiles the
// program's pattern with its translate table and builds the fastmap;
// nullptr, or the library's text.
const char *rx_library_compile(const RX_PROGRAM &program, char *fastmap, re_pattern_buffer *buffer);

// compile_bound.cpp: rx_library_compile, unless the compile is too costly
// by measurement: a pattern (of `length` bytes as written) that the
// estimate cannot vouch for is compiled first in a child process under a
// processor-time limit and memory limits. nullptr, RX_ERR_TOO_BIG where the
// child passed a limit, RX_ERR_MEMORY where the program's own memory limit
// stopped it, or the library's text.
const char *rx_bounded_compile(const RX_PROGRAM &program, std::size_t length, char *fastmap,
                               re_pattern_buffer *buffer);

#endif
