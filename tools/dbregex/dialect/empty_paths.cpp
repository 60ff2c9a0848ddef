// The library's automaton for the emitted tree, as far as its empty paths
// go: for each node, what the empty paths from its entry reach and what the
// empty paths through it pass: empty-string operators, places where paths
// divide, empty loops (repetitions whose body may match nothing). Groups are
// as the emitter writes them, `+` as its body and then a `*`, an
// alternation as the library nests it, two branches at a time.
#include "dbregex_private.h"

#include <algorithm>

namespace {

// Past this a power is as good as infinite.
constexpr double POWER_CEILING = 1e100;

} // namespace

const RX_REACH RX_NOTHING = {0, 0, 0};
const RX_REACH RX_BYTE_NODE = {1, 0, 0};
const RX_REACH RX_QUIET_NODE = {1, 1, 0};
const RX_TRAIL RX_NO_TRAIL = {0, 1, 0, 0};

RX_REACH operator+(const RX_REACH &a, const RX_REACH &b)
{
    return RX_REACH{a.nodes + b.nodes, a.quiet + b.quiet, a.loops + b.loops};
}

double rx_power(double base, double count)
{
    double result = 1;
    for (double i = 0; i < count && result < POWER_CEILING; i++)
        result *= base;
    return result;
}

bool rx_live(const RX_TRAIL &t)
{
    return t.operators > 0 || t.paths > 1;
}

namespace {

constexpr RX_TRAIL OPERATOR_TRAIL = {1, 2, 0, 0};
// Passing a lit loop doubles the paths.
constexpr double LIT_LOOP_PATHS = 2;

// `before`, then a passing node whose entry-to-exit paths are `through` and
// which holds `inside` from its own points to its exit.
RX_TRAIL pass(const RX_TRAIL &before, const RX_TRAIL &through, const RX_TRAIL &inside)
{
    double lit = rx_live(before) ? through.loops - through.lit_loops : 0;
    return RX_TRAIL{before.operators + inside.operators,
                    std::max(inside.paths, before.paths * through.paths * rx_power(LIT_LOOP_PATHS, lit)),
                    before.loops + inside.loops, before.lit_loops + inside.lit_loops + lit};
}

// `a` then `b` along one path.
RX_TRAIL join(const RX_TRAIL &a, const RX_TRAIL &b)
{
    double lit = rx_live(a) ? b.loops - b.lit_loops : 0;
    return RX_TRAIL{a.operators + b.operators, a.paths * b.paths * rx_power(LIT_LOOP_PATHS, lit), a.loops + b.loops,
                    a.lit_loops + b.lit_loops + lit};
}

// A repetition at most once: skipping it is one more path.
RX_PATHS optional_of(const RX_PATHS &body)
{
    RX_TRAIL through = RX_NO_TRAIL;
    if (body.passes) {
        through = body.through;
        through.paths = 1 + body.through.paths;
    }
    return RX_PATHS{true, RX_QUIET_NODE + body.first, body.inside, through};
}

// `second` right after `first`.
RX_PATHS then(const RX_PATHS &first, const RX_PATHS &second)
{
    bool both = first.passes && second.passes;
    return RX_PATHS{both, first.first + (first.passes ? second.first : RX_NOTHING),
                    rx_past(second, first.inside), both ? join(first.through, second.through) : RX_NO_TRAIL};
}

RX_PATHS alternation_of(RX_PATHS_MEMO &memo, const std::vector<int> &branches)
{
    // One nested node for each branch but the first.
    double nested = static_cast<double>(branches.size()) - 1;
    RX_PATHS result{false, RX_REACH{nested, nested, 0}, RX_NO_TRAIL, RX_NO_TRAIL};
    double paths = 0;   // of the branches that pass
    for (int branch : branches) {
        const RX_PATHS &b = rx_paths(memo, branch);
        RX_TRAIL &in = result.inside;
        result.first = result.first + b.first;
        in = RX_TRAIL{in.operators + b.inside.operators, std::max(in.paths, b.inside.paths),
                      in.loops + b.inside.loops, in.lit_loops + b.inside.lit_loops};
        if (b.passes) {
            RX_TRAIL &th = result.through;
            result.passes = true;
            paths += b.through.paths;
            th = RX_TRAIL{th.operators + b.through.operators, 0, th.loops + b.through.loops,
                          th.lit_loops + b.through.lit_loops};
        }
    }
    if (result.passes)
        result.through.paths = paths;
    return result;
}

RX_PATHS compute_paths(RX_PATHS_MEMO &memo, int t)
{
    const RX_TREE &tree = *memo.tree;
    const RX_NODE &n = tree.nodes[t];
    switch (n.kind) {
    case RX_NEVER:
    case RX_LITERAL:
    case RX_CLASS: return RX_PATHS{false, RX_BYTE_NODE, RX_NO_TRAIL, RX_NO_TRAIL};
    case RX_BACKREF: {
        bool empty = tree.groups[n.number].may_be_empty;
        return RX_PATHS{empty, empty ? RX_QUIET_NODE : RX_BYTE_NODE, RX_NO_TRAIL, RX_NO_TRAIL};
    }
    case RX_ASSERTION: return RX_PATHS{true, RX_QUIET_NODE, OPERATOR_TRAIL, OPERATOR_TRAIL};
    case RX_GROUP: {
        const RX_PATHS &body = rx_paths(memo, n.children[0]);
        return rx_written_as_group(tree, t) ? rx_group_of(body) : body;
    }
    case RX_SEQUENCE: {
        RX_PATHS result{true, RX_NOTHING, RX_NO_TRAIL, RX_NO_TRAIL};
        for (std::size_t i = n.children.size(); i-- > 0;)
            result = then(rx_paths(memo, n.children[i]), result);
        return result;
    }
    case RX_ALTERNATION: return alternation_of(memo, n.children);
    case RX_REPEAT: {
        RX_PATHS body = rx_repeated(memo, n.children[0]);
        switch (n.repeat) {
        case RX_STAR: return rx_star_of(body);
        case RX_OPTIONAL: return optional_of(body);
        case RX_PLUS: return then(body, rx_star_of(body));
        }
    }
    }
    return RX_PATHS{false, RX_BYTE_NODE, RX_NO_TRAIL, RX_NO_TRAIL};
}

} // namespace

RX_TRAIL rx_past(const RX_PATHS &s, const RX_TRAIL &before)
{
    return s.passes ? pass(before, s.through, s.inside) : s.inside;
}

bool rx_written_as_group(const RX_TREE &tree, int t)
{
    const RX_NODE &n = tree.nodes[t];
    return (n.number <= RX_MAX_BACKREF && tree.groups[n.number].referenced)
           || tree.nodes[n.children[0]].kind == RX_ALTERNATION;
}

RX_PATHS rx_group_of(const RX_PATHS &body)
{
    RX_REACH first = RX_QUIET_NODE + body.first + (body.passes ? RX_QUIET_NODE : RX_NOTHING);
    return RX_PATHS{body.passes, first, body.inside, body.through};
}

RX_PATHS rx_star_of(const RX_PATHS &body)
{
    RX_REACH loop_node{1, 1, body.passes ? 1.0 : 0.0};
    if (!body.passes)
        return RX_PATHS{true, loop_node + body.first, body.inside, RX_NO_TRAIL};
    bool lit = rx_live(body.through) || rx_live(body.inside);
    RX_TRAIL round{0, lit ? LIT_LOOP_PATHS : 1, 1, lit ? 1.0 : 0.0};
    return RX_PATHS{true, loop_node + body.first, join(body.inside, round), join(body.through, round)};
}

void rx_paths_start(RX_PATHS_MEMO *memo, const RX_TREE &tree)
{
    memo->tree = &tree;
    memo->paths.assign(tree.nodes.size(), RX_PATHS{});
    memo->known.assign(tree.nodes.size(), false);
}

const RX_PATHS &rx_paths(RX_PATHS_MEMO &memo, int t)
{
    if (!memo.known[t]) {
        RX_PATHS s = compute_paths(memo, t);
        memo.paths[t] = s;
        memo.known[t] = true;
    }
    return memo.paths[t];
}

RX_PATHS rx_repeated(RX_PATHS_MEMO &memo, int body)
{
    const RX_NODE &n = memo.tree->nodes[body];
    return n.kind == RX_GROUP ? rx_group_of(rx_paths(memo, n.children[0])) : rx_paths(memo, body);
}
