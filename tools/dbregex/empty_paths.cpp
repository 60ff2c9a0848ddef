// The library's automaton for the emitted tree, as far as its empty paths
// go: for each node, what the empty paths from its entry reach and what the
// empty paths through it pass: empty-string operators, places where paths
// divide, empty loops (repetitions whose body may match nothing). Groups are
// as the emitter writes them, `+` as its body and then a `*`, an
// alternation as the library nests it, two branches at a time.
#include "dbregex_private.h"

#include <algorithm>
#include <cmath>

const RX_REACH RX_NOTHING = {0, 0, 0};
const RX_REACH RX_BYTE_NODE = {1, 0, 0};
const RX_REACH RX_QUIET_NODE = {1, 1, 0};
const RX_TRAIL RX_NO_TRAIL = {0, 0, 0, 0};

RX_REACH operator+(const RX_REACH &a, const RX_REACH &b)
{
    return RX_REACH{a.nodes + b.nodes, a.quiet + b.quiet, a.loops + b.loops};
}

bool rx_live(const RX_TRAIL &t)
{
    return t.operators > 0 || t.bits > 0;
}

namespace {

constexpr RX_TRAIL OPERATOR_TRAIL = {1, 1, 0, 0};

// `before`, then a passing node whose entry-to-exit paths are `through` and
// which holds `inside` from its own points to its exit.
RX_TRAIL pass(const RX_TRAIL &before, const RX_TRAIL &through, const RX_TRAIL &inside)
{
    double lit = rx_live(before) ? through.loops - through.lit_loops : 0;
    return RX_TRAIL{before.operators + inside.operators, std::max(inside.bits, before.bits + through.bits + lit),
                    before.loops + inside.loops, before.lit_loops + inside.lit_loops + lit};
}

// `a` then `b` along one path.
RX_TRAIL join(const RX_TRAIL &a, const RX_TRAIL &b)
{
    double lit = rx_live(a) ? b.loops - b.lit_loops : 0;
    return RX_TRAIL{a.operators + b.operators, a.bits + b.bits + lit, a.loops + b.loops,
                    a.lit_loops + b.lit_loops + lit};
}

// A repetition at most once: skipping it is one more path.
RX_SHAPE optional_of(const RX_SHAPE &body)
{
    RX_TRAIL through = RX_NO_TRAIL;
    if (body.passes) {
        through = body.through;
        through.bits = std::log2(1 + std::exp2(body.through.bits));
    }
    return RX_SHAPE{true, RX_QUIET_NODE + body.first, body.inside, through};
}

// `second` right after `first`.
RX_SHAPE then(const RX_SHAPE &first, const RX_SHAPE &second)
{
    bool both = first.passes && second.passes;
    return RX_SHAPE{both, first.first + (first.passes ? second.first : RX_NOTHING),
                    rx_past(second, first.inside), both ? join(first.through, second.through) : RX_NO_TRAIL};
}

RX_SHAPE alternation_of(RX_SHAPES &shapes, const std::vector<int> &branches)
{
    // One nested node for each branch but the first.
    double nested = static_cast<double>(branches.size()) - 1;
    RX_SHAPE result{false, RX_REACH{nested, nested, 0}, RX_NO_TRAIL, RX_NO_TRAIL};
    double paths = 0;
    for (int branch : branches) {
        const RX_SHAPE &b = rx_shape(shapes, branch);
        RX_TRAIL &in = result.inside;
        result.first = result.first + b.first;
        in = RX_TRAIL{in.operators + b.inside.operators, std::max(in.bits, b.inside.bits),
                      in.loops + b.inside.loops, in.lit_loops + b.inside.lit_loops};
        if (b.passes) {
            RX_TRAIL &th = result.through;
            result.passes = true;
            paths += std::exp2(b.through.bits);
            th = RX_TRAIL{th.operators + b.through.operators, 0, th.loops + b.through.loops,
                          th.lit_loops + b.through.lit_loops};
        }
    }
    if (result.passes)
        result.through.bits = std::log2(paths);
    return result;
}

RX_SHAPE compute_shape(RX_SHAPES &shapes, int t)
{
    const RX_TREE &tree = *shapes.tree;
    const RX_NODE &n = tree.nodes[t];
    switch (n.kind) {
    case RX_NEVER:
    case RX_LITERAL:
    case RX_CLASS: return RX_SHAPE{false, RX_BYTE_NODE, RX_NO_TRAIL, RX_NO_TRAIL};
    case RX_BACKREF: {
        bool empty = tree.groups[n.number].may_be_empty;
        return RX_SHAPE{empty, empty ? RX_QUIET_NODE : RX_BYTE_NODE, RX_NO_TRAIL, RX_NO_TRAIL};
    }
    case RX_ASSERTION: return RX_SHAPE{true, RX_QUIET_NODE, OPERATOR_TRAIL, OPERATOR_TRAIL};
    case RX_GROUP: {
        const RX_SHAPE &body = rx_shape(shapes, n.children[0]);
        return rx_written_as_group(tree, t) ? rx_group_of(body) : body;
    }
    case RX_SEQUENCE: {
        RX_SHAPE result{true, RX_NOTHING, RX_NO_TRAIL, RX_NO_TRAIL};
        for (std::size_t i = n.children.size(); i-- > 0;)
            result = then(rx_shape(shapes, n.children[i]), result);
        return result;
    }
    case RX_ALTERNATION: return alternation_of(shapes, n.children);
    case RX_REPEAT: {
        RX_SHAPE body = rx_repeated(shapes, n.children[0]);
        switch (n.repeat) {
        case RX_STAR: return rx_star_of(body);
        case RX_OPTIONAL: return optional_of(body);
        case RX_PLUS: return then(body, rx_star_of(body));
        }
    }
    }
    return RX_SHAPE{false, RX_BYTE_NODE, RX_NO_TRAIL, RX_NO_TRAIL};
}

} // namespace

RX_TRAIL rx_past(const RX_SHAPE &s, const RX_TRAIL &before)
{
    return s.passes ? pass(before, s.through, s.inside) : s.inside;
}

bool rx_written_as_group(const RX_TREE &tree, int t)
{
    const RX_NODE &n = tree.nodes[t];
    return (n.number <= RX_MAX_BACKREF && tree.groups[n.number].referenced)
           || tree.nodes[n.children[0]].kind == RX_ALTERNATION;
}

RX_SHAPE rx_group_of(const RX_SHAPE &body)
{
    RX_REACH first = RX_QUIET_NODE + body.first + (body.passes ? RX_QUIET_NODE : RX_NOTHING);
    return RX_SHAPE{body.passes, first, body.inside, body.through};
}

RX_SHAPE rx_star_of(const RX_SHAPE &body)
{
    RX_REACH loop_node{1, 1, body.passes ? 1.0 : 0.0};
    if (!body.passes)
        return RX_SHAPE{true, loop_node + body.first, body.inside, RX_NO_TRAIL};
    bool lit = rx_live(body.through) || rx_live(body.inside);
    RX_TRAIL round{0, lit ? 1.0 : 0.0, 1, lit ? 1.0 : 0.0};
    return RX_SHAPE{true, loop_node + body.first, join(body.inside, round), join(body.through, round)};
}

void rx_shapes_start(RX_SHAPES *shapes, const RX_TREE &tree)
{
    shapes->tree = &tree;
    shapes->shapes.assign(tree.nodes.size(), RX_SHAPE{});
    shapes->known.assign(tree.nodes.size(), false);
}

const RX_SHAPE &rx_shape(RX_SHAPES &shapes, int t)
{
    if (!shapes.known[t]) {
        RX_SHAPE s = compute_shape(shapes, t);
        shapes.shapes[t] = s;
        shapes.known[t] = true;
    }
    return shapes.shapes[t];
}

RX_SHAPE rx_repeated(RX_SHAPES &shapes, int body)
{
    const RX_NODE &n = shapes.tree->nodes[body];
    return n.kind == RX_GROUP ? rx_group_of(rx_shape(shapes, n.children[0])) : rx_shape(shapes, body);
}
