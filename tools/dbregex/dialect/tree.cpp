// The tree's constructors, which simplify as they build, and what can be
// read off a node: whether it may match the empty string or consume a byte.
#include "dbregex_private.h"

#include <algorithm>
#include <utility>

namespace {

// Each node is charged 1 plus its number of children, so a sequence of three costs 4. The charge
// is made before the check and never taken back.
int add_node(RX_TREE &tree, RX_NODE node)
{
    tree.size += 1 + node.children.size();
    if (tree.size > tree.budget) {
        // Once this is set, the tree no longer stands for the pattern: a `*` over the `never`
        // returned here becomes `empty`, for instance. Callers must look at too_big before using
        // the result.
        tree.too_big = true;
        return tree.never;
    }
    tree.nodes.push_back(std::move(node));
    return static_cast<int>(tree.nodes.size()) - 1;
}

RX_NODE make_node(RX_KIND kind)
{
    RX_NODE node{};
    node.kind = kind;
    return node;
}

bool is_kind(const RX_TREE &tree, int t, RX_KIND kind)
{
    return tree.nodes[t].kind == kind;
}

} // namespace

// The two shared nodes cost 1 each, so the budget must be at least 2 for both to be stored.
void rx_tree_start(RX_TREE *tree, std::size_t budget)
{
    *tree = RX_TREE{};
    tree->budget = budget;
    tree->never = add_node(*tree, make_node(RX_NEVER));
    tree->empty = add_node(*tree, make_node(RX_SEQUENCE));
    // Groups are looked up by their number; this entry takes index 0, so the next one added is
    // group 1.
    tree->groups.push_back(RX_GROUP_FACTS{});
}

int rx_literal(RX_TREE &tree, unsigned char byte)
{
    // No value holds a NUL, so a literal NUL can match nothing.
    if (byte == '\0')
        return tree.never;
    RX_NODE node = make_node(RX_LITERAL);
    node.byte = byte;
    return add_node(tree, std::move(node));
}

int rx_class(RX_TREE &tree, std::bitset<RX_BYTE_VALUES> set)
{
    set.reset('\0');
    tree.sets.push_back(set);
    if (set.none())
        return tree.never;
    RX_NODE node = make_node(RX_CLASS);
    node.set = static_cast<int>(tree.sets.size()) - 1;
    return add_node(tree, std::move(node));
}

int rx_backref(RX_TREE &tree, int number)
{
    RX_NODE node = make_node(RX_BACKREF);
    node.number = number;
    return add_node(tree, std::move(node));
}

int rx_assertion(RX_TREE &tree, RX_ASSERT assertion)
{
    RX_NODE node = make_node(RX_ASSERTION);
    node.assertion = assertion;
    return add_node(tree, std::move(node));
}

// Children of a sequence part are spliced in, so a, `empty` and the sequence bc give one node with
// a, b and c. One level is enough, as sequences built here are already flat.
int rx_sequence(RX_TREE &tree, const std::vector<int> &parts)
{
    // Copied children are charged only in add_node, so stopping here spares the copying once the
    // budget is gone.
    if (tree.too_big)
        return tree.never;
    RX_NODE node = make_node(RX_SEQUENCE);
    for (int part : parts) {
        const RX_NODE &p = tree.nodes[part];
        if (p.kind == RX_NEVER)
            return tree.never;
        if (p.kind == RX_SEQUENCE)
            node.children.insert(node.children.end(), p.children.begin(), p.children.end());
        else
            node.children.push_back(part);
    }
    if (node.children.empty())
        return tree.empty;
    if (node.children.size() == 1)
        return node.children[0];
    return add_node(tree, std::move(node));
}

int rx_alternation(RX_TREE &tree, const std::vector<int> &branches)
{
    if (tree.too_big)
        return tree.never;
    RX_NODE node = make_node(RX_ALTERNATION);
    for (int branch : branches) {
        const RX_NODE &b = tree.nodes[branch];
        // An `empty` branch is kept, unlike a `never` one: it lets the whole alternation match
        // nothing.
        if (b.kind == RX_ALTERNATION)
            node.children.insert(node.children.end(), b.children.begin(), b.children.end());
        else if (b.kind != RX_NEVER)
            node.children.push_back(branch);
    }
    if (node.children.empty())
        return tree.never;
    if (node.children.size() == 1)
        return node.children[0];
    return add_node(tree, std::move(node));
}

int rx_group(RX_TREE &tree, int number, int body)
{
    if (is_kind(tree, body, RX_NEVER))
        return tree.never;
    RX_NODE node = make_node(RX_GROUP);
    node.number = number;
    node.children.push_back(body);
    return add_node(tree, std::move(node));
}

int rx_repeat(RX_TREE &tree, int body, RX_REPEAT_KIND repeat)
{
    // `*` and `?` can still match zero times; `+` needs its body once.
    if (is_kind(tree, body, RX_NEVER))
        return repeat == RX_PLUS ? tree.never : tree.empty;
    // Comparing indexes works because rx_sequence returns the shared node whenever no children are
    // left.
    if (body == tree.empty)
        return tree.empty;
    RX_NODE node = make_node(RX_REPEAT);
    node.repeat = repeat;
    node.children.push_back(body);
    return add_node(tree, std::move(node));
}

// Back-references are answered from the group's facts, so those must be filled in first.
bool rx_may_be_empty(const RX_TREE &tree, int t)
{
    const RX_NODE &n = tree.nodes[t];
    auto empty = [&](int k) { return rx_may_be_empty(tree, k); };
    switch (n.kind) {
    case RX_NEVER:
    case RX_LITERAL:
    case RX_CLASS: return false;
    case RX_BACKREF: return tree.groups[n.number].may_be_empty;
    case RX_ASSERTION: return true;
    case RX_GROUP: return empty(n.children[0]);
    case RX_REPEAT: return n.repeat != RX_PLUS || empty(n.children[0]);
    case RX_ALTERNATION: return std::any_of(n.children.begin(), n.children.end(), empty);
    case RX_SEQUENCE: return std::all_of(n.children.begin(), n.children.end(), empty);
    }
    return false;
}

// Not the opposite of rx_may_be_empty: for `a*` both are true.
bool rx_may_consume(const RX_TREE &tree, int t)
{
    const RX_NODE &n = tree.nodes[t];
    auto consume = [&](int k) { return rx_may_consume(tree, k); };
    switch (n.kind) {
    case RX_NEVER:
    case RX_ASSERTION: return false;
    case RX_LITERAL:
    case RX_CLASS: return true;
    case RX_BACKREF: return tree.groups[n.number].may_consume;
    case RX_GROUP:
    case RX_REPEAT: return consume(n.children[0]);
    case RX_ALTERNATION:
    // One consuming item is enough for a sequence, since rx_sequence leaves no `never` among its
    // children.
    case RX_SEQUENCE: return std::any_of(n.children.begin(), n.children.end(), consume);
    }
    return false;
}

bool rx_passes_empty(const RX_TREE &tree, int t, RX_SIDE side)
{
    // Only a bare back-reference passes here whatever its group matches; one inside a group or
    // repetition is judged by rx_may_be_empty.
    if (side == RX_START && is_kind(tree, t, RX_BACKREF))
        return true;
    return rx_may_be_empty(tree, t);
}

// Looks for a possibly empty back-reference reachable from the start of t. With a group 1 that may
// be empty, `a*\1` gives true, while in `a\1` the literal stops the walk.
bool rx_leads_to_empty_backref(const RX_TREE &tree, int t)
{
    const RX_NODE &n = tree.nodes[t];
    auto leads = [&](int k) { return rx_leads_to_empty_backref(tree, k); };
    switch (n.kind) {
    case RX_BACKREF: return tree.groups[n.number].may_be_empty;
    case RX_GROUP:
    case RX_REPEAT: return leads(n.children[0]);
    case RX_ALTERNATION: return std::any_of(n.children.begin(), n.children.end(), leads);
    case RX_SEQUENCE:
        for (int k : n.children) {
            if (leads(k))
                return true;
            if (!rx_passes_empty(tree, k, RX_START))
                break;
        }
        return false;
    default: return false;
    }
}

// A root that can't match has no branches, whereas `empty` is one branch, for which rx_items gives
// no items.
std::vector<int> rx_branches(const RX_TREE &tree, int root)
{
    if (is_kind(tree, root, RX_NEVER))
        return {};
    if (is_kind(tree, root, RX_ALTERNATION))
        return tree.nodes[root].children;
    return {root};
}

std::vector<int> rx_items(const RX_TREE &tree, int branch)
{
    if (is_kind(tree, branch, RX_SEQUENCE))
        return tree.nodes[branch].children;
    return {branch};
}
