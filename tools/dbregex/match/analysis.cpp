// The analyses of a parsed pattern: each top-level branch is read once, for
// the literal every match holds, its required set and class sequence,
// whether it consumes, how
// it starts and its items as the shapes see them; the shapes are cut from
// those items.
#include "analysis.h"
#include "scan.h"
#include "dbregex_private.h"

#include <algorithm>
#include <cmath>

namespace {

// A required set (analysis.h); empty where none is known.
typedef std::vector<std::string> Set;

std::size_t shortest(const Set &set)
{
    auto shorter = [](const std::string &a, const std::string &b) { return a.size() < b.size(); };
    return set.empty() ? 0 : std::min_element(set.begin(), set.end(), shorter)->size();
}

// Whether set a is better than set b: its shortest literal is longer, or as
// long with fewer literals. Any set is better than none.
bool better(const Set &a, const Set &b)
{
    if (a.empty() || b.empty())
        return b.empty() && !a.empty();
    const std::size_t sa = shortest(a), sb = shortest(b);
    return sa > sb || (sa == sb && a.size() < b.size());
}

// The set without a literal twice or one that holds another (a match that
// holds the longer holds the shorter), in the order of the rest; none where
// it then holds more than one pass of the scan looks for.
Set trimmed(const Set &set)
{
    Set kept;
    for (std::size_t i = 0; i < set.size(); i++) {
        bool needed = true;
        for (std::size_t j = 0; j < set.size() && needed; j++) {
            const bool holds = j != i && set[i].find(set[j]) != std::string::npos;
            // Of equal literals the first stays.
            needed = !holds || (set[i] == set[j] && i < j);
        }
        if (needed)
            kept.push_back(set[i]);
    }
    if (kept.size() > SCAN_WIDE_LITERALS)
        kept.clear();
    return kept;
}

// The value bytes that meet the ordinary character c: those whose fold is
// c's (a NUL is in no value).
RX_ITEM character_bytes(unsigned char c, const unsigned char *fold)
{
    RX_ITEM bytes{};
    for (int b = 1; b < RX_BYTE_VALUES; b++)
        bytes[b] = fold[b] == fold[c];
    return bytes;
}

// The value bytes a set meets.
RX_ITEM set_bytes(const RX_TREE &tree, int set)
{
    RX_ITEM bytes{};
    for (int b = 1; b < RX_BYTE_VALUES; b++)
        bytes[b] = tree.sets[set][b];
    return bytes;
}

// An item serves in a class sequence where it meets at least one byte and
// at most this many, and the class scan's blocks can look it up.
constexpr int CLASS_MOST_BYTES = 64;
// The weight of an item that does not serve; those that do weigh less than 0.
constexpr double NOT_SERVING = 1;

// The log2 of the share of byte values the item meets: the less, the rarer
// a byte it meets; NOT_SERVING where it does not serve.
double item_weight(const RX_ITEM &item)
{
    const auto bytes = std::count(item.begin(), item.end(), true);
    if (bytes == 0 || bytes > CLASS_MOST_BYTES || !scan_set_fits(item))
        return NOT_SERVING;
    return std::log2(static_cast<double>(bytes) / RX_BYTE_VALUES);
}

// The items every match of a branch consumes, in order, as far as the tree tells.
struct Required {
    const RX_TREE &tree;
    const unsigned char *fold;
    std::string run;      // the ordinary characters read since the last break
    std::string longest;  // the longest run so far
    std::vector<std::string> runs;   // every run so far
    Set best;             // the best required set so far
    bool consumes;        // an ordinary character or a set was read
    std::vector<RX_ITEM> items;     // the one-byte items read since the last break
    std::vector<RX_ITEM> classes;   // the best class sequence so far, or none
    double class_weight;            // its weight, the sum of its items' (0 for none)
};

void offer(Required &r, const Set &set)
{
    if (better(set, r.best))
        r.best = set;
}

// Ends the run of ordinary characters (a set does).
void end_literal_run(Required &r)
{
    if (r.run.size() > r.longest.size())
        r.longest = r.run;
    if (!r.run.empty()) {
        offer(r, Set{r.run});
        r.runs.push_back(r.run);
    }
    r.run.clear();
}

// Of the runs of up to SCAN_CLASS_ITEMS serving items among those read,
// the lightest, if lighter than the best so far (the first of equals).
void end_items(Required &r)
{
    std::vector<double> weights;
    for (const RX_ITEM &item : r.items)
        weights.push_back(item_weight(item));
    for (std::size_t i = 0; i < r.items.size(); i++) {
        double weight = 0;
        for (std::size_t k = i; k < r.items.size() && k < i + SCAN_CLASS_ITEMS && weights[k] < 0; k++) {
            weight += weights[k];
            if (weight < r.class_weight) {
                r.class_weight = weight;
                r.classes.assign(r.items.begin() + std::ptrdiff_t(i), r.items.begin() + std::ptrdiff_t(k + 1));
            }
        }
    }
    r.items.clear();
}

// Ends both runs: the characters and the one-byte items.
void end_run(Required &r)
{
    end_literal_run(r);
    end_items(r);
}

Required read_branch_required(const RX_TREE &tree, const unsigned char *fold, int branch);

// The required set of the branches of an alternation: the union of theirs.
Set union_of_branches(const Required &r, int alternation)
{
    Set all;
    for (int branch : r.tree.nodes[alternation].children) {
        const Set set = read_branch_required(r.tree, r.fold, branch).best;
        if (set.empty())
            return {};
        all.insert(all.end(), set.begin(), set.end());
    }
    return trimmed(all);
}

void read_required(Required &r, int t)
{
    const RX_NODE &node = r.tree.nodes[t];
    switch (node.kind) {
    case RX_LITERAL:
        r.run += static_cast<char>(r.fold[node.byte]);
        r.items.push_back(character_bytes(node.byte, r.fold));
        r.consumes = true;
        break;
    case RX_ASSERTION: break;
    case RX_SEQUENCE:
        for (int child : node.children)
            read_required(r, child);
        break;
    case RX_GROUP:
        if (r.tree.nodes[node.children[0]].kind == RX_ALTERNATION) {
            end_run(r);
            offer(r, union_of_branches(r, node.children[0]));
        } else {
            read_required(r, node.children[0]);
        }
        break;
    case RX_REPEAT:
        end_run(r);
        if (node.repeat == RX_PLUS) {
            read_required(r, node.children[0]);
            end_run(r);
        }
        break;
    case RX_CLASS:
        end_literal_run(r);
        r.items.push_back(set_bytes(r.tree, node.set));
        r.consumes = true;
        break;
    case RX_ALTERNATION:
        end_run(r);
        offer(r, union_of_branches(r, t));
        break;
    case RX_NEVER:
    case RX_BACKREF: end_run(r); break;
    }
}

// A branch read whole, its last run ended.
Required read_branch_required(const RX_TREE &tree, const unsigned char *fold, int branch)
{
    Required r{tree, fold, std::string(), std::string(), {}, Set(), false, {}, {}, 0};
    read_required(r, branch);
    end_run(r);
    return r;
}

// An item of a branch as the shapes see it: one byte (an ordinary
// character, `literal`, or a set), a repetition of one byte, or neither.
struct Item {
    bool one_byte;             // one byte, or a repetition of one
    RX_ITEM bytes;             // one_byte: the value bytes it meets (for a repetition, its body)
    bool literal;
    unsigned char byte;        // literal: the character, folded under -i
    bool repeated;
    RX_REPEAT_KIND repeat;
};

// A top-level branch: the empty-string operators before its first item,
// then its items.
struct Branch {
    std::vector<RX_ASSERT> leading;
    std::vector<Item> items;   // an empty-string operator among them is neither kind
    bool simple;               // every item is one byte or a repetition of one
};

bool same_byte(const Item &a, const Item &b)
{
    return a.bytes == b.bytes;
}

// The one-byte item t, or false where t is not one.
bool one_byte(const RX_TREE &tree, int t, const unsigned char *fold, Item *item)
{
    const RX_NODE &node = tree.nodes[t];
    *item = Item{};
    if (node.kind == RX_LITERAL && node.byte != 0) {
        item->one_byte = true;
        item->literal = true;
        item->byte = fold[node.byte];
        item->bytes = character_bytes(node.byte, fold);
        return true;
    }
    if (node.kind == RX_CLASS) {
        item->one_byte = true;
        item->bytes = set_bytes(tree, node.set);
        return true;
    }
    return false;
}

Branch read_branch(const RX_TREE &tree, int branch, const unsigned char *fold)
{
    Branch b{};
    b.simple = true;
    for (int part : rx_items(tree, branch)) {
        const RX_NODE &p = tree.nodes[part];
        Item item;
        if (p.kind == RX_ASSERTION && b.items.empty()) {
            b.leading.push_back(p.assertion);
            continue;
        }
        if (p.kind == RX_REPEAT && one_byte(tree, p.children[0], fold, &item)) {
            item.repeated = true;
            item.repeat = p.repeat;
        } else if (!one_byte(tree, part, fold, &item)) {
            b.simple = false;
        }
        b.items.push_back(item);
    }
    return b;
}

bool is_start_anchor(RX_ASSERT a)
{
    return a == RX_LINE_START || a == RX_VALUE_START;
}

// Cuts the repetitions at the branch's end (its start too where
// `at_start`) as the ends rule of decide.h allows; every item left is one
// byte, else false.
bool cut_ends(std::vector<Item> *items, bool at_start)
{
    // The items left are v[first..]: cut at the front in place, each cut a
    // step, then erased at once.
    std::vector<Item> &v = *items;
    std::size_t first = 0;
    for (bool cut = true; cut && first < v.size();) {
        cut = false;
        const std::size_t left = v.size() - first;
        if (at_start && v[first].repeated) {
            if (v[first].repeat == RX_PLUS)
                v[first].repeated = false;
            else
                first++;
            cut = true;
        } else if (at_start && left >= 2 && v[first + 1].repeated && v[first + 1].repeat != RX_PLUS
                   && !v[first].repeated && same_byte(v[first], v[first + 1])) {
            v[first + 1] = v[first];
            first++;
            cut = true;
        } else if (v.back().repeated) {
            if (v.back().repeat == RX_PLUS)
                v.back().repeated = false;
            else
                v.pop_back();
            cut = true;
        } else if (left >= 2 && v[v.size() - 2].repeated && v[v.size() - 2].repeat != RX_PLUS
                   && same_byte(v[v.size() - 2], v.back())) {
            v[v.size() - 2] = v.back();
            v.pop_back();
            cut = true;
        }
    }
    v.erase(v.begin(), v.begin() + std::ptrdiff_t(first));
    return std::none_of(v.begin(), v.end(), [](const Item &i) { return i.repeated; });
}

// The literal shape of a branch: its longest run of ordinary characters
// (the first of equals), with the items around it.
bool literal_shape(const Branch &branch, RX_SHAPE *shape)
{
    if (!branch.simple || !branch.leading.empty())
        return false;
    std::vector<Item> items = branch.items;
    if (!cut_ends(&items, true))
        return false;
    std::size_t best = 0, best_size = 0;
    for (std::size_t i = 0; i < items.size();) {
        std::size_t j = i;
        while (j < items.size() && items[j].literal)
            j++;
        if (j - i > best_size) {
            best = i;
            best_size = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    if (best_size == 0)
        return false;
    *shape = RX_SHAPE{};
    for (std::size_t i = 0; i < items.size(); i++) {
        if (i < best)
            shape->before.push_back(items[i].bytes);
        else if (i < best + best_size)
            shape->literal += static_cast<char>(items[i].byte);
        else
            shape->after.push_back(items[i].bytes);
    }
    return true;
}

// The anchored shape of a branch: ^ or \`, then one one-byte item (which
// meets the bytes of the branch's first item).
bool anchor_shape(const Branch &branch)
{
    if (!branch.simple || branch.leading.size() != 1 || !is_start_anchor(branch.leading[0]))
        return false;
    std::vector<Item> items = branch.items;
    return cut_ends(&items, false) && items.size() == 1;
}

// An anchor among the operators before the branch's first item, and that
// item one byte.
bool anchored_start(const Branch &branch)
{
    return std::any_of(branch.leading.begin(), branch.leading.end(), is_start_anchor) && !branch.items.empty()
           && branch.items[0].one_byte && !branch.items[0].repeated;
}

void add_bytes(RX_ITEM *to, const RX_ITEM &bytes)
{
    for (int b = 0; b < RX_BYTE_VALUES; b++)
        (*to)[b] = (*to)[b] || bytes[b];
}

} // namespace

// The runs that no other run holds (the first of equals), longest first,
// at most RX_EVERY_RUN_MOST of them.
std::vector<std::string> every_run_of(const std::vector<std::string> &runs)
{
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < runs.size(); i++) {
        bool held = false;
        for (std::size_t j = 0; j < runs.size() && !held; j++)
            held = j != i && runs[j].find(runs[i]) != std::string::npos
                   && (runs[j].size() > runs[i].size() || j < i);
        if (!held)
            kept.push_back(runs[i]);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    if (kept.size() > RX_EVERY_RUN_MOST)
        kept.resize(RX_EVERY_RUN_MOST);
    return kept;
}

void rx_analyse(RX_ANALYSIS *analysis, const RX_PROGRAM &program, const unsigned char *fold)
{
    RX_ANALYSIS &a = *analysis;
    const RX_TREE &tree = program.tree;
    const unsigned char *by = fold ? fold : identity_table.data();
    const std::vector<int> branches = rx_branches(tree, program.root);
    a = RX_ANALYSIS{};
    a.anchored = true;
    a.literal_shaped = !branches.empty();
    a.anchor_shaped = !branches.empty();
    bool every_literal = true;
    bool every_set = true;
    bool every_class_sequence = branches.size() <= SCAN_CLASS_SEQUENCES;
    for (int b : branches) {
        Required required = read_branch_required(tree, by, b);
        every_literal = every_literal && !required.longest.empty();
        every_set = every_set && !required.best.empty();
        a.literals.push_back(std::move(required.longest));
        a.required.insert(a.required.end(), required.best.begin(), required.best.end());
        a.may_match_empty = a.may_match_empty || !required.consumes;
        every_class_sequence = every_class_sequence && !required.classes.empty();
        a.classes.push_back(std::move(required.classes));

        const Branch branch = read_branch(tree, b, by);
        if (!branch.items.empty() && branch.items[0].one_byte)
            add_bytes(&a.first, branch.items[0].bytes);
        a.anchored = a.anchored && anchored_start(branch);
        RX_SHAPE shape;
        if (a.literal_shaped && literal_shape(branch, &shape))
            a.shapes.push_back(std::move(shape));
        else
            a.literal_shaped = false;
        a.anchor_shaped = a.anchor_shaped && anchor_shape(branch);
        if (a.anchor_shaped && branch.leading[0] == RX_LINE_START)
            add_bytes(&a.after_newline, branch.items[0].bytes);
    }
    if (!every_literal)
        a.literals.clear();
    if (!every_class_sequence)
        a.classes.clear();
    a.required = every_set ? trimmed(a.required) : Set();
    if (!a.literal_shaped)
        a.shapes.clear();
    if (branches.size() == 1)
        a.every_run = every_run_of(read_branch_required(tree, by, branches[0]).runs);
}
