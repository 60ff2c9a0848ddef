// The edge rewrite. The dialect's `\b` holds at both ends of the value and
// its `\B` at neither, whatever byte stands next to them; the library's look
// at that byte. They agree everywhere else. So the part of a branch that can
// put one of them at an end of the match is written twice: once consuming
// a byte beyond that end of the match, where the library is exact, and once
// tied to the value's end with those operators decided here.
//
// A node "at the edge" starts (RX_START) or ends (RX_END) where the match
// does, and that place is the value's own end: position 0 or its length.
#include "dbregex_private.h"

#include <algorithm>
#include <array>

namespace {

constexpr int SIDES = 2;

// What the empty-string operators of a node do while it is rewritten: stay
// for the library, or stand at the value's end and be decided here.
enum Operators : unsigned char { KEEP_OPERATORS, DECIDE_OPERATORS };

struct Edges {
    RX_TREE &tree;
    int any_byte;       // one byte, whatever it is; made when first needed
    bool inexact;       // an end-side transform met a back-reference it cannot split
    std::array<std::vector<signed char>, SIDES> sensitive_memo;
};

int any_byte(Edges &e)
{
    if (e.any_byte < 0)
        e.any_byte = rx_class(e.tree, RX_BYTE_SET().set());
    return e.any_byte;
}

bool is_never(const Edges &e, int t)
{
    return e.tree.nodes[t].kind == RX_NEVER;
}

// A sequence from parts listed from the given side's end inwards.
int sequence_from(Edges &e, RX_SIDE side, std::vector<int> parts)
{
    if (side == RX_END)
        std::reverse(parts.begin(), parts.end());
    return rx_sequence(e.tree, parts);
}

// Children listed from the given side's end inwards.
std::vector<int> children_from(const Edges &e, int t, RX_SIDE side)
{
    std::vector<int> children = e.tree.nodes[t].children;
    if (side == RX_END)
        std::reverse(children.begin(), children.end());
    return children;
}

// The parts of one way through a sequence: the children before matched
// empty at the edge, then `middle`, then the children from `rest` on.
std::vector<int> path_through(const std::vector<int> &edge, int middle, const std::vector<int> &children,
                              std::size_t rest)
{
    std::vector<int> path = edge;
    path.push_back(middle);
    path.insert(path.end(), children.begin() + static_cast<long>(rest), children.end());
    return path;
}

int star(Edges &e, int body)
{
    return rx_repeat(e.tree, body, RX_STAR);
}

// Whether a \b or \B in t can stand at t's edge end.
bool sensitive(Edges &e, int t, RX_SIDE side)
{
    std::vector<signed char> &memo = e.sensitive_memo[side];
    if (memo.size() < e.tree.nodes.size())
        memo.resize(e.tree.nodes.size(), -1);
    if (memo[t] >= 0)
        return memo[t] != 0;
    const RX_NODE &n = e.tree.nodes[t];
    bool result = false;
    switch (n.kind) {
    case RX_ASSERTION:
        result = n.assertion == RX_WORD_EDGE || n.assertion == RX_NOT_WORD_EDGE;
        break;
    case RX_GROUP:
    case RX_REPEAT: result = sensitive(e, n.children[0], side); break;
    case RX_ALTERNATION:
        for (int k : n.children)
            result = result || sensitive(e, k, side);
        break;
    case RX_SEQUENCE:
        for (int k : children_from(e, t, side)) {
            if (sensitive(e, k, side)) {
                result = true;
                break;
            }
            if (!rx_passes_empty(e.tree, k, side))
                break;
        }
        break;
    default: break;
    }
    e.sensitive_memo[side][t] = result ? 1 : 0;
    return result;
}

// An empty-string operator standing at the value's end on the given side.
int decide_at_edge(Edges &e, int t, RX_SIDE side)
{
    const RX_TREE &tree = e.tree;
    switch (tree.nodes[t].assertion) {
    case RX_WORD_EDGE: return tree.empty;
    case RX_NOT_WORD_EDGE: return tree.never;
    case RX_LINE_START:
    case RX_VALUE_START: return side == RX_START ? tree.empty : t;
    case RX_WORD_END: return side == RX_START ? tree.never : t;
    case RX_LINE_END:
    case RX_VALUE_END: return side == RX_END ? tree.empty : t;
    case RX_WORD_START: return side == RX_END ? tree.never : t;
    }
    return t;
}

// The ways t matches the empty string at its edge end.
int edge_empty(Edges &e, int t, RX_SIDE side, Operators operators)
{
    const RX_NODE n = e.tree.nodes[t];
    std::vector<int> parts;
    switch (n.kind) {
    case RX_NEVER:
    case RX_LITERAL:
    case RX_CLASS: return e.tree.never;
    case RX_BACKREF: {
        const RX_GROUP_FACTS &group = e.tree.groups[n.number];
        if (side == RX_START)
            return t;
        if (!group.may_be_empty)
            return e.tree.never;
        e.inexact = e.inexact || group.may_consume;
        return t;
    }
    case RX_ASSERTION: return operators == DECIDE_OPERATORS ? decide_at_edge(e, t, side) : t;
    case RX_GROUP: return rx_group(e.tree, n.number, edge_empty(e, n.children[0], side, operators));
    case RX_REPEAT: return rx_repeat(e.tree, edge_empty(e, n.children[0], side, operators), n.repeat);
    case RX_ALTERNATION:
    case RX_SEQUENCE:
        for (int k : n.children)
            parts.push_back(edge_empty(e, k, side, operators));
        return n.kind == RX_ALTERNATION ? rx_alternation(e.tree, parts) : rx_sequence(e.tree, parts);
    }
    return e.tree.never;
}

int sequence_consuming(Edges &e, int t, RX_SIDE side, Operators operators);
int repeat_consuming(Edges &e, int t, RX_SIDE side, Operators operators);

// The ways t matches at least one byte starting (RX_START) or ending (RX_END) at its edge end.
int edge_consuming(Edges &e, int t, RX_SIDE side, Operators operators)
{
    const RX_NODE n = e.tree.nodes[t];
    std::vector<int> parts;
    switch (n.kind) {
    case RX_NEVER:
    case RX_ASSERTION: return e.tree.never;
    case RX_LITERAL:
    case RX_CLASS: return t;
    case RX_BACKREF: {
        const RX_GROUP_FACTS &group = e.tree.groups[n.number];
        if (side == RX_START || !group.may_consume)
            return e.tree.never;
        e.inexact = e.inexact || group.may_be_empty;
        return t;
    }
    case RX_GROUP: return rx_group(e.tree, n.number, edge_consuming(e, n.children[0], side, operators));
    case RX_ALTERNATION:
        for (int k : n.children)
            parts.push_back(edge_consuming(e, k, side, operators));
        return rx_alternation(e.tree, parts);
    case RX_SEQUENCE: return sequence_consuming(e, t, side, operators);
    case RX_REPEAT: return repeat_consuming(e, t, side, operators);
    }
    return e.tree.never;
}

int sequence_consuming(Edges &e, int t, RX_SIDE side, Operators operators)
{
    // The first consuming child is child i; the ones before it are empty.
    std::vector<int> children = children_from(e, t, side);
    std::vector<int> parts;
    std::vector<int> edge;
    for (std::size_t i = 0; i < children.size() && !e.tree.too_big; i++) {
        int consuming = edge_consuming(e, children[i], side, operators);
        if (!is_never(e, consuming))
            parts.push_back(sequence_from(e, side, path_through(edge, consuming, children, i + 1)));
        int empty = edge_empty(e, children[i], side, operators);
        if (is_never(e, empty))
            break;
        edge.push_back(empty);
    }
    return rx_alternation(e.tree, parts);
}

int repeat_consuming(Edges &e, int t, RX_SIDE side, Operators operators)
{
    const RX_NODE n = e.tree.nodes[t];
    int body = n.children[0];
    if (n.repeat == RX_OPTIONAL)
        return edge_consuming(e, body, side, operators);
    if (!sensitive(e, body, side)) {
        // Let the repetition farthest from the edge be the consuming one.
        return sequence_from(e, side, {star(e, body), edge_consuming(e, body, side, KEEP_OPERATORS)});
    }
    return sequence_from(e, side, {star(e, edge_empty(e, body, side, operators)),
                                   edge_consuming(e, body, side, operators), star(e, body)});
}

// The sequence's children standing at the value's end on the given side:
// each way that a child nearer the edge is the first to consume, up to the
// first child past which no \b or \B can reach the edge.
int sequence_at_edge(Edges &e, int t, RX_SIDE side);
int repeat_at_edge(Edges &e, int t, RX_SIDE side);

// t standing at the value's end on the given side, its edge operators decided.
int at_edge(Edges &e, int t, RX_SIDE side)
{
    if (!sensitive(e, t, side))
        return t;
    const RX_NODE n = e.tree.nodes[t];
    std::vector<int> parts;
    switch (n.kind) {
    case RX_ASSERTION: return decide_at_edge(e, t, side);
    case RX_GROUP: return rx_group(e.tree, n.number, at_edge(e, n.children[0], side));
    case RX_ALTERNATION:
        for (int k : n.children)
            parts.push_back(at_edge(e, k, side));
        return rx_alternation(e.tree, parts);
    case RX_SEQUENCE: return sequence_at_edge(e, t, side);
    case RX_REPEAT: return repeat_at_edge(e, t, side);
    default: return t;
    }
}

// A repetition at the edge: the repetitions nearest the edge match empty
// there, then one consumes (its operators decided), then the rest as they are.
int repeat_at_edge(Edges &e, int t, RX_SIDE side)
{
    const RX_NODE n = e.tree.nodes[t];
    int body = n.children[0];
    if (n.repeat == RX_OPTIONAL)
        return rx_repeat(e.tree, at_edge(e, body, side), RX_OPTIONAL);
    int empties = star(e, edge_empty(e, body, side, DECIDE_OPERATORS));
    int consuming = sequence_from(e, side, {edge_consuming(e, body, side, DECIDE_OPERATORS), star(e, body)});
    if (n.repeat == RX_STAR)
        return sequence_from(e, side, {empties, rx_alternation(e.tree, {e.tree.empty, consuming})});
    return rx_alternation(e.tree, {rx_repeat(e.tree, edge_empty(e, body, side, DECIDE_OPERATORS), RX_PLUS),
                                   sequence_from(e, side, {empties, consuming})});
}

int sequence_at_edge(Edges &e, int t, RX_SIDE side)
{
    std::vector<int> children = children_from(e, t, side);
    std::vector<bool> rest_sensitive(children.size() + 1, false);
    for (std::size_t i = children.size(); i-- > 0;)
        rest_sensitive[i] = sensitive(e, children[i], side)
                            || (rx_passes_empty(e.tree, children[i], side) && rest_sensitive[i + 1]);
    std::vector<int> parts;
    std::vector<int> edge;
    for (std::size_t i = 0; i < children.size() && !e.tree.too_big; i++) {
        if (!rest_sensitive[i + 1]) {
            int last = at_edge(e, children[i], side);
            parts.push_back(sequence_from(e, side, path_through(edge, last, children, i + 1)));
            break;
        }
        int consuming = edge_consuming(e, children[i], side, DECIDE_OPERATORS);
        if (!is_never(e, consuming))
            parts.push_back(sequence_from(e, side, path_through(edge, consuming, children, i + 1)));
        int empty = edge_empty(e, children[i], side, DECIDE_OPERATORS);
        if (is_never(e, empty))
            break;
        edge.push_back(empty);
    }
    return rx_alternation(e.tree, parts);
}

// How many of a branch's children, counted from the given end, reach to the
// last one that can put a \b or \B at that end of the match.
std::size_t reach_from_edge(Edges &e, const std::vector<int> &children, RX_SIDE side)
{
    std::size_t reach = 0;
    for (std::size_t i = 0; i < children.size(); i++) {
        int child = side == RX_START ? children[i] : children[children.size() - 1 - i];
        if (sensitive(e, child, side))
            reach = i + 1;
        if (!rx_passes_empty(e.tree, child, side))
            break;
    }
    return reach;
}

// The branch rewritten so that the library decides every \b and \B in it. The
// children that can put one at the match's start (the head) become: any byte,
// then the head; or the value's start, then the head with those operators
// decided. The tail at the match's end likewise. Where head and tail overlap,
// the whole branch takes the four combinations.
int rewrite_branch(Edges &e, int branch)
{
    RX_TREE &tree = e.tree;
    const std::vector<int> children = rx_items(tree, branch);
    std::size_t head_end = reach_from_edge(e, children, RX_START);
    std::size_t tail_start = children.size() - reach_from_edge(e, children, RX_END);
    if (head_end == 0 && tail_start == children.size())
        return branch;
    int value_start = rx_assertion(tree, RX_VALUE_START);
    int value_end = rx_assertion(tree, RX_VALUE_END);
    int any = any_byte(e);
    if (head_end > tail_start) {
        int to_end = at_edge(e, branch, RX_END);
        return rx_alternation(tree, {rx_sequence(tree, {any, branch, any}),
                                     rx_sequence(tree, {value_start, at_edge(e, branch, RX_START), any}),
                                     rx_sequence(tree, {any, to_end, value_end}),
                                     rx_sequence(tree, {value_start, at_edge(e, to_end, RX_START), value_end})});
    }
    auto from = [&](std::size_t first, std::size_t last) {
        return rx_sequence(tree, std::vector<int>(children.begin() + static_cast<long>(first),
                                                  children.begin() + static_cast<long>(last)));
    };
    std::vector<int> parts;
    if (head_end > 0) {
        int head = from(0, head_end);
        parts.push_back(rx_alternation(tree, {rx_sequence(tree, {any, head}),
                                              rx_sequence(tree, {value_start, at_edge(e, head, RX_START)})}));
    }
    parts.push_back(from(head_end, tail_start));
    if (tail_start < children.size()) {
        int tail = from(tail_start, children.size());
        parts.push_back(rx_alternation(tree, {rx_sequence(tree, {tail, any}),
                                              rx_sequence(tree, {at_edge(e, tail, RX_END), value_end})}));
    }
    return rx_sequence(tree, parts);
}

} // namespace

int rx_exact_edges(RX_TREE &tree, int root, bool *inexact)
{
    Edges e{tree, -1, false, {}};
    std::vector<int> variants;
    for (int branch : rx_branches(tree, root))
        variants.push_back(rewrite_branch(e, branch));
    *inexact = e.inexact;
    return rx_alternation(tree, variants);
}
