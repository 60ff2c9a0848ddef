// What the prefilter reads off the parsed tree: the literals every match
// holds, whether a match may be empty, where a match may start.
#include "dbregex_private.h"

#include <algorithm>

namespace {

// The items every match of a branch consumes, in order, as far as the tree tells.
struct Required {
    const RX_TREE &tree;
    const unsigned char *fold;
    std::string run;      // the ordinary characters read since the last break
    std::string longest;  // the longest run so far
    bool consumes;        // an ordinary character or a set was read
};

void end_run(Required &r)
{
    if (r.run.size() > r.longest.size())
        r.longest = r.run;
    r.run.clear();
}

void read_required(Required &r, int t)
{
    const RX_NODE &node = r.tree.nodes[t];
    switch (node.kind) {
    case RX_LITERAL:
        r.run += static_cast<char>(r.fold ? r.fold[node.byte] : node.byte);
        r.consumes = true;
        break;
    case RX_ASSERTION: break;
    case RX_SEQUENCE:
        for (int child : node.children)
            read_required(r, child);
        break;
    case RX_GROUP:
        if (r.tree.nodes[node.children[0]].kind == RX_ALTERNATION)
            end_run(r);
        else
            read_required(r, node.children[0]);
        break;
    case RX_REPEAT:
        end_run(r);
        if (node.repeat == RX_PLUS) {
            read_required(r, node.children[0]);
            end_run(r);
        }
        break;
    case RX_CLASS:
        end_run(r);
        r.consumes = true;
        break;
    case RX_NEVER:
    case RX_BACKREF:
    case RX_ALTERNATION: end_run(r); break;
    }
}

Required required_of(const RX_TREE &tree, const unsigned char *fold, int branch)
{
    Required r{tree, fold, std::string(), std::string(), false};
    read_required(r, branch);
    end_run(r);
    return r;
}

// The items of a branch in order.
std::vector<int> items_of(const RX_TREE &tree, int branch)
{
    if (tree.nodes[branch].kind == RX_SEQUENCE)
        return tree.nodes[branch].children;
    return {branch};
}

} // namespace

bool rx_branch_literals(const RX_PROGRAM &program, const unsigned char *fold,
                        std::vector<std::string> *literals)
{
    literals->clear();
    for (int branch : rx_branches(program.tree, program.root)) {
        Required r = required_of(program.tree, fold, branch);
        if (r.longest.empty()) {
            literals->clear();
            return false;
        }
        literals->push_back(std::move(r.longest));
    }
    return true;
}

bool rx_may_match_empty(const RX_PROGRAM &program)
{
    const std::vector<int> branches = rx_branches(program.tree, program.root);
    return std::any_of(branches.begin(), branches.end(),
                       [&](int b) { return !required_of(program.tree, nullptr, b).consumes; });
}

bool rx_anchored_at_start(const RX_PROGRAM &program, const unsigned char *fold, RX_BYTE_SET *first)
{
    const RX_TREE &tree = program.tree;
    first->reset();
    for (int branch : rx_branches(tree, program.root)) {
        const std::vector<int> items = items_of(tree, branch);
        std::size_t i = 0;
        bool anchored = false;
        for (; i < items.size() && tree.nodes[items[i]].kind == RX_ASSERTION; i++) {
            RX_ASSERT a = tree.nodes[items[i]].assertion;
            anchored = anchored || a == RX_LINE_START || a == RX_VALUE_START;
        }
        if (!anchored || i == items.size()) {
            first->reset();
            return false;
        }
        const RX_NODE &item = tree.nodes[items[i]];
        if (item.kind == RX_CLASS) {
            *first |= tree.sets[item.set];
        } else if (item.kind == RX_LITERAL) {
            unsigned char c = fold ? fold[item.byte] : item.byte;
            for (int b = 0; b < RX_BYTE_VALUES; b++)
                if ((fold ? fold[b] : b) == c)
                    first->set(b);
        } else {
            first->reset();
            return false;
        }
    }
    return true;
}
