// What compiling the emitted pattern will cost the library, estimated on the
// tree before it is written, with the library's automaton as empty_paths.cpp
// has it. The library's compile is not linear in the pattern: for every
// node of its automaton it lists the nodes an empty path leads to (the
// node's closure), and measured on this machine its memory and time grow with
// - the sum of the closure sizes: a long stretch of items that may match
//   nothing (`a*a*a*...`) or a long alternation is quadratic;
// - the empty-string operators an empty path passes before a node, which
//   make it copy the closures behind them (`\b\<\b\<...`, `\ba*a*...`);
// - empty loops: it works out again the closure of each node whose closure
//   holds one, in time of the square of its size (`a*a*...a*\(a*\)*`,
//   `\(a*\)*\(a*\)*...`);
// - the number of empty paths into an empty loop, which doubles with each
//   operator or optional part before it and with each loop passed after
//   one (`\(\)?\(\)?...\(\)*`, `\B.*\B.*...\(\)*`, `\(\b\|x\)*\(\b\|x\)*...`):
//   its time grows by a factor with each, and beyond a few the estimate
//   gives up;
// - the nodes that match no byte behind an empty-string operator or a
//   back-reference that may match nothing, which it copies (once more for
//   each loop passed after an operator) and looks for among all nodes, so
//   that their number times the number of nodes is its time
//   (`\(\bfoo\b\|\bbar\b\)\(\bfoo\b\|...`, `\(\)\1\(\)\1...`).
// Closures are weighted by a power of the operators before the node (a
// steeper one for an operator, which is copied with what follows it) and by
// a power of the loops passed after an operator. The sums turn into bytes
// and seconds at rates measured on this machine, rounded up.
#include "dbregex_private.h"

namespace {

// How the operators before a node weigh: (1 + weight * count) ** exponent,
// for an ordinary node and for an operator.
constexpr double NODE_OPERATOR_WEIGHT = 1;
constexpr double NODE_OPERATOR_EXPONENT = 2;
constexpr double OPERATOR_OPERATOR_WEIGHT = 1.5;
constexpr double OPERATOR_OPERATOR_EXPONENT = 3;
// What each empty loop passed after an operator multiplies by.
constexpr double LIT_LOOP_FACTOR = 6;
// At most this many empty paths may lead into an empty loop.
constexpr double MAX_LOOP_PATHS = 256;
// The copies behind a back-reference that may match nothing count this many times.
constexpr double BACKREF_COPY_WEIGHT = 4;
// What a closure entry takes, and the share of the copies' closure entries that does.
constexpr double BYTES_PER_ENTRY = 16;
constexpr double COPY_ENTRY_SHARE = 1.0 / 8;
// The time per closure entry, per entry of the work on closures that hold
// empty loops, and per copy for each node it is looked for among.
constexpr double SECONDS_PER_ENTRY = 2.5e-8;
constexpr double SECONDS_PER_LOOP_ENTRY = 3.5e-10;
constexpr double SECONDS_PER_COPY_SEARCH = 1.2e-9;

// The sums the estimate gathers.
struct Sums {
    double closures;        // weighted closure entries
    double copy_entries;    // closure entries of the copies
    double loop_work;       // weighted squares of the closures that hold empty loops
    double nodes;           // nodes of the library's automaton
    double copies;          // nodes copied behind empty-string operators
    bool unbounded;         // too many empty paths into an empty loop
};

// Where a node stands: what an empty path reaches past its exit, and what
// the empty paths to its entry pass.
struct Context {
    RX_REACH after;
    RX_TRAIL before;
};

struct Estimate {
    RX_PATHS_MEMO memo;
    double ceiling;     // past this many closure entries the estimate stops counting
    Sums sums;
};

const RX_NODE &node(const Estimate &e, int t)
{
    return e.memo.tree->nodes[t];
}

// One node of the library's automaton, whose closure is `closure`.
void add(Estimate &e, const RX_REACH &closure, const RX_TRAIL &before, bool is_operator = false)
{
    double weight = is_operator ? OPERATOR_OPERATOR_WEIGHT : NODE_OPERATOR_WEIGHT;
    double exponent = is_operator ? OPERATOR_OPERATOR_EXPONENT : NODE_OPERATOR_EXPONENT;
    double hazard = rx_power(1 + weight * before.operators, exponent) * rx_power(LIT_LOOP_FACTOR, before.lit_loops);
    e.sums.closures += closure.nodes * hazard;
    if (closure.loops > 0)
        e.sums.loop_work += closure.nodes * closure.nodes * hazard;
    e.sums.nodes++;
}

// A node that empty paths may pass copies what lies behind it, when it is an
// operator or a back-reference that may match nothing.
void add_copies(Estimate &e, const RX_NODE &n, const RX_PATHS &s, const Context &at)
{
    double copies = at.after.quiet * rx_power(LIT_LOOP_FACTOR, at.before.lit_loops);
    if (n.kind == RX_BACKREF && s.passes)
        copies *= BACKREF_COPY_WEIGHT;
    else if (n.kind != RX_ASSERTION)
        return;
    e.sums.copies += copies;
    e.sums.copy_entries += copies * at.after.nodes;
}

void walk(Estimate &e, int t, Context at);

// A group written with its parentheses: the opening node, the body, the closing node.
void walk_group(Estimate &e, int t, Context at)
{
    int body = node(e, t).children[0];
    RX_PATHS b = rx_paths(e.memo, body);
    RX_PATHS g = rx_group_of(b);
    add(e, g.first + (g.passes ? at.after : RX_NOTHING), at.before);
    walk(e, body, Context{RX_QUIET_NODE + at.after, at.before});
    add(e, RX_QUIET_NODE + at.after, rx_past(b, at.before));
}

// The body of a repetition, as written.
void walk_repeated(Estimate &e, int body, Context at)
{
    if (node(e, body).kind == RX_GROUP)
        walk_group(e, body, at);
    else
        walk(e, body, at);
}

// A `*` on `body`: its loop node, then the body, which leads back to it.
void walk_star(Estimate &e, int body, Context at)
{
    RX_PATHS b = rx_repeated(e.memo, body);
    RX_PATHS loop = rx_star_of(b);
    if (b.passes && (rx_live(at.before) || rx_live(b.inside) || rx_live(b.through))
        && at.before.paths * b.inside.paths * b.through.paths > MAX_LOOP_PATHS)
        e.sums.unbounded = true;
    Context inside{loop.first + at.after, rx_past(loop, at.before)};
    add(e, inside.after, inside.before);
    walk_repeated(e, body, inside);
}

void walk_repeat(Estimate &e, const RX_NODE &n, Context at)
{
    int body = n.children[0];
    RX_PATHS b = rx_repeated(e.memo, body);
    switch (n.repeat) {
    case RX_STAR: walk_star(e, body, at); break;
    case RX_OPTIONAL:
        add(e, RX_QUIET_NODE + b.first + at.after, at.before);
        walk_repeated(e, body, at);
        break;
    case RX_PLUS:
        walk_repeated(e, body, Context{rx_star_of(b).first + at.after, at.before});
        walk_star(e, body, Context{at.after, rx_past(b, at.before)});
        break;
    }
}

void walk_sequence(Estimate &e, const std::vector<int> &children, Context at)
{
    // What lies past each child, gathered from the end.
    std::vector<RX_REACH> beyond(children.size());
    RX_REACH rest = at.after;
    for (std::size_t i = children.size(); i-- > 0;) {
        beyond[i] = rest;
        const RX_PATHS &c = rx_paths(e.memo, children[i]);
        rest = c.first + (c.passes ? rest : RX_NOTHING);
    }
    RX_TRAIL before = at.before;
    for (std::size_t i = 0; i < children.size(); i++) {
        walk(e, children[i], Context{beyond[i], before});
        before = rx_past(rx_paths(e.memo, children[i]), before);
    }
}

void walk_alternation(Estimate &e, const std::vector<int> &branches, Context at)
{
    // The library nests the branches two at a time: the k-th nested node
    // leads to the first k + 1 branches and the k - 1 nodes inside it.
    RX_REACH reached = RX_NOTHING;
    bool passes = false;
    for (std::size_t k = 0; k < branches.size(); k++) {
        const RX_PATHS &b = rx_paths(e.memo, branches[k]);
        reached = reached + b.first;
        passes = passes || b.passes;
        if (k > 0) {
            double nested = static_cast<double>(k);
            add(e, RX_REACH{nested, nested, 0} + reached + (passes ? at.after : RX_NOTHING), at.before);
        }
    }
    for (int branch : branches)
        walk(e, branch, at);
}

void walk(Estimate &e, int t, Context at)
{
    if (e.sums.closures + COPY_ENTRY_SHARE * e.sums.copy_entries > e.ceiling || e.sums.unbounded)
        return;
    const RX_NODE &n = node(e, t);
    switch (n.kind) {
    case RX_NEVER:
    case RX_LITERAL:
    case RX_CLASS:
    case RX_BACKREF:
    case RX_ASSERTION: {
        const RX_PATHS &s = rx_paths(e.memo, t);
        add(e, s.first + (s.passes ? at.after : RX_NOTHING), at.before, n.kind == RX_ASSERTION);
        add_copies(e, n, s, at);
        break;
    }
    case RX_GROUP:
        if (rx_written_as_group(*e.memo.tree, t))
            walk_group(e, t, at);
        else
            walk(e, n.children[0], at);
        break;
    case RX_SEQUENCE: walk_sequence(e, n.children, at); break;
    case RX_ALTERNATION: walk_alternation(e, n.children, at); break;
    case RX_REPEAT: walk_repeat(e, n, at); break;
    }
}

} // namespace

RX_COMPILE_COST rx_compile_cost(const RX_TREE &tree, int top, double ceiling_bytes)
{
    Estimate e{RX_PATHS_MEMO{}, ceiling_bytes / BYTES_PER_ENTRY, Sums{0, 0, 0, 0, 0, false}};
    rx_paths_start(&e.memo, tree);
    walk(e, top, Context{RX_QUIET_NODE, RX_NO_TRAIL});
    const Sums &s = e.sums;
    return RX_COMPILE_COST{BYTES_PER_ENTRY * (s.closures + COPY_ENTRY_SHARE * s.copy_entries),
                           SECONDS_PER_ENTRY * s.closures + SECONDS_PER_LOOP_ENTRY * s.loop_work
                               + SECONDS_PER_COPY_SEARCH * s.copies * s.nodes,
                           s.unbounded};
}
