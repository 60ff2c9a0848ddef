// The emitter: the tree written as a pattern that the library, with syntax 0
// and our translate table, reads exactly as the dialect means it:
// - every set (., brackets, \w, \W) is written out byte by byte, so the
//   library's own bracket parsing (collating elements, ranges) never applies;
// - `^` and `$` are written only where the library reads them as anchors;
// - a part that never matches is written as the end of the value, then a byte;
// - groups are renumbered as they are written, since the edge rewrite may
//   write a group more than once, and each back-reference names the copy of
//   its group that the path to it wrote.
#include "dbregex_private.h"

#include <algorithm>
#include <array>

namespace {

constexpr char NEVER_TEXT[] = "\\'.";

// The emitted groups that may hold what a user's group last matched.
struct Copies {
    std::vector<int> numbers;
    bool ambiguous;   // a stale copy may be set beside the right one
    bool operator==(const Copies &) const = default;
};

using CopyMap = std::array<Copies, RX_MAX_BACKREF + 1>;

// Where a node stands in the branch that the library reads it in: first,
// where `^` is an anchor, and last, where `$` is.
struct Place {
    bool first;
    bool last;
};

constexpr Place WHOLE_BRANCH = {true, true};
constexpr Place INSIDE = {false, false};

struct Emitter {
    const RX_TREE &tree;
    std::string out;
    std::size_t limit;    // past this many bytes nothing more is written
    bool too_long;
    int next_group;
    bool failed;          // a back-reference to a copied group cannot be written
    bool lossy;           // a reference that a repetition could meet was written as never matching
    int repeat_depth;
};

// The copies after paths that all began with `before`.
CopyMap merge(const CopyMap &before, const std::vector<CopyMap> &paths)
{
    CopyMap result;
    for (int g = 0; g <= RX_MAX_BACKREF; g++) {
        const Copies &old = before[g];
        bool same = std::all_of(paths.begin(), paths.end(), [&](const CopyMap &m) { return m[g] == old; });
        if (same) {
            result[g] = old;
            continue;
        }
        Copies merged{{}, false};
        for (const CopyMap &m : paths) {
            merged.ambiguous = merged.ambiguous || m[g].ambiguous;
            for (int number : m[g].numbers) {
                if (std::find(merged.numbers.begin(), merged.numbers.end(), number) != merged.numbers.end())
                    continue;
                merged.numbers.push_back(number);
                bool stale = std::find(old.numbers.begin(), old.numbers.end(), number) != old.numbers.end();
                merged.ambiguous = merged.ambiguous || stale;
            }
        }
        result[g] = merged;
    }
    return result;
}

void emit(Emitter &e, int t, CopyMap &map, Place place);

void emit_byte(Emitter &e, unsigned char b)
{
    static const std::string specials = ".[*+?^$\\";
    if (specials.find(static_cast<char>(b)) != std::string::npos)
        e.out += '\\';
    e.out += static_cast<char>(b);
}

// Lists the set's bytes so that the library reads each one literally: `]`
// first, `[` where no `.`, `=` or `:` follows it, `^` not first, `-` last.
void emit_class(Emitter &e, const RX_BYTE_SET &set)
{
    RX_BYTE_SET dot;
    dot.set();
    dot.reset(0);
    dot.reset(RX_NEWLINE);
    if (set == dot) {
        e.out += '.';
        return;
    }
    if (set.count() == 1) {
        for (int b = 1; b < RX_BYTE_VALUES; b++)
            if (set[b])
                emit_byte(e, static_cast<unsigned char>(b));
        return;
    }
    std::string list;
    if (set[']'])
        list += ']';
    for (int b = 1; b < RX_BYTE_VALUES; b++)
        if (set[b] && b != ']' && b != '[' && b != '^' && b != '-')
            list += static_cast<char>(b);
    if (set['['])
        list += '[';
    if (set['^'] && list.empty())
        list += "-^";
    else {
        if (set['^'])
            list += '^';
        if (set['-'])
            list += '-';
    }
    e.out += '[';
    e.out += list;
    e.out += ']';
}

void open_group(Emitter &e)
{
    e.out += "\\(";
    e.next_group++;
}

// Whether a back-reference to these copies can be written: some copy, each
// within reach of a back-reference, none stale. Where it cannot, it never
// matches, and matches are lost when that is for want of a writable copy or
// when it names a group of another branch (which the library refuses) that
// an enclosing repetition could have set.
bool writable(Emitter &e, const Copies &copies)
{
    bool ok = !copies.numbers.empty() && !copies.ambiguous
              && std::all_of(copies.numbers.begin(), copies.numbers.end(),
                             [](int n) { return n <= RX_MAX_BACKREF; });
    if (!ok && !copies.numbers.empty())
        e.failed = true;
    if (!ok && (e.repeat_depth > 0 || !copies.numbers.empty()))
        e.lossy = true;
    return ok;
}

// A back-reference to any of the copies (writable).
void write_backref(Emitter &e, const Copies &copies)
{
    if (copies.numbers.size() > 1)
        open_group(e);
    for (std::size_t i = 0; i < copies.numbers.size(); i++) {
        if (i > 0)
            e.out += "\\|";
        e.out += '\\';
        e.out += static_cast<char>('0' + copies.numbers[i]);
    }
    if (copies.numbers.size() > 1)
        e.out += "\\)";
}

void emit_backref(Emitter &e, int number, const CopyMap &map)
{
    if (writable(e, map[number]))
        write_backref(e, map[number]);
    else
        e.out += NEVER_TEXT;
}

void emit_assertion(Emitter &e, RX_ASSERT a, Place place)
{
    switch (a) {
    case RX_LINE_START:
        // The library reads `^` as an anchor only first in a branch.
        e.out += place.first ? "^" : "\\(^\\)";
        if (!place.first)
            e.next_group++;
        break;
    case RX_LINE_END:
        // ... and `$` only last in one.
        e.out += place.last ? "$" : "\\($\\)";
        if (!place.last)
            e.next_group++;
        break;
    case RX_WORD_START: e.out += "\\<"; break;
    case RX_WORD_END: e.out += "\\>"; break;
    case RX_WORD_EDGE: e.out += "\\b"; break;
    case RX_NOT_WORD_EDGE: e.out += "\\B"; break;
    case RX_VALUE_START: e.out += "\\`"; break;
    case RX_VALUE_END: e.out += "\\'"; break;
    }
}

// A group written as one, its copy noted for the references after it.
void emit_group_atom(Emitter &e, int t, CopyMap &map)
{
    const RX_NODE &n = e.tree.nodes[t];
    int number = e.next_group;
    open_group(e);
    emit(e, n.children[0], map, WHOLE_BRANCH);
    e.out += "\\)";
    if (n.number <= RX_MAX_BACKREF)
        map[n.number] = Copies{{number}, false};
}

// A group that nothing refers to and that holds one branch is written as its body.
void emit_group(Emitter &e, int t, CopyMap &map, Place place)
{
    const RX_NODE &n = e.tree.nodes[t];
    bool referenced = n.number <= RX_MAX_BACKREF && e.tree.groups[n.number].referenced;
    if (!referenced && e.tree.nodes[n.children[0]].kind != RX_ALTERNATION)
        emit(e, n.children[0], map, place);
    else
        emit_group_atom(e, t, map);
}

void emit_repeat(Emitter &e, int t, CopyMap &map)
{
    const RX_NODE &n = e.tree.nodes[t];
    const RX_NODE &body = e.tree.nodes[n.children[0]];
    CopyMap before = map;
    e.repeat_depth++;
    switch (body.kind) {
    case RX_LITERAL:
    case RX_CLASS: emit(e, n.children[0], map, INSIDE); break;
    case RX_BACKREF:
        if (!writable(e, map[body.number])) {
            // Repeated no times, a reference that never matches matches.
            if (n.repeat == RX_PLUS)
                e.out += NEVER_TEXT;
            e.repeat_depth--;
            return;
        }
        write_backref(e, map[body.number]);
        break;
    case RX_GROUP: emit_group_atom(e, n.children[0], map); break;
    default:
        open_group(e);
        emit(e, n.children[0], map, WHOLE_BRANCH);
        e.out += "\\)";
    }
    e.repeat_depth--;
    e.out += n.repeat == RX_PLUS ? "+" : n.repeat == RX_OPTIONAL ? "?" : "*";
    if (n.repeat != RX_PLUS)
        map = merge(before, {before, map});
}

bool is_newline_item(const RX_TREE &tree, int t)
{
    const RX_NODE &n = tree.nodes[t];
    if (n.kind == RX_REPEAT && n.repeat == RX_PLUS)
        return is_newline_item(tree, n.children[0]);
    return n.kind == RX_LITERAL && n.byte == RX_NEWLINE;
}

bool is_assertion(const RX_TREE &tree, int t, RX_ASSERT a)
{
    return tree.nodes[t].kind == RX_ASSERTION && tree.nodes[t].assertion == a;
}

void emit_sequence(Emitter &e, int t, CopyMap &map, Place place)
{
    const RX_TREE &tree = e.tree;
    // Empty-string operators side by side hold at one place: `^` goes first, `$` last.
    std::vector<int> children = tree.nodes[t].children;
    for (std::size_t run = 0; run < children.size();) {
        std::size_t end = run;
        while (end < children.size() && tree.nodes[children[end]].kind == RX_ASSERTION)
            end++;
        auto first = children.begin() + static_cast<long>(run);
        auto last = children.begin() + static_cast<long>(end);
        std::stable_partition(first, last, [&](int k) { return is_assertion(tree, k, RX_LINE_START); });
        std::stable_partition(first, last, [&](int k) { return !is_assertion(tree, k, RX_LINE_END); });
        run = end == run ? run + 1 : end;
    }
    for (std::size_t i = 0; i < children.size(); i++) {
        int k = children[i];
        // Next to a newline just matched or about to be, the anchors hold.
        if (is_assertion(tree, k, RX_LINE_START) && i > 0 && is_newline_item(tree, children[i - 1]))
            continue;
        if (is_assertion(tree, k, RX_LINE_END) && i + 1 < children.size()
            && is_newline_item(tree, children[i + 1]))
            continue;
        if (tree.nodes[k].kind == RX_ALTERNATION) {
            open_group(e);
            emit(e, k, map, WHOLE_BRANCH);
            e.out += "\\)";
        } else {
            emit(e, k, map, Place{place.first && i == 0, place.last && i + 1 == children.size()});
        }
    }
}

void emit_alternation(Emitter &e, int t, CopyMap &map)
{
    const RX_NODE &n = e.tree.nodes[t];
    CopyMap before = map;
    std::vector<CopyMap> paths;
    for (std::size_t i = 0; i < n.children.size(); i++) {
        if (i > 0)
            e.out += "\\|";
        CopyMap path = before;
        emit(e, n.children[i], path, WHOLE_BRANCH);
        paths.push_back(path);
    }
    map = merge(before, paths);
}

void emit(Emitter &e, int t, CopyMap &map, Place place)
{
    if (e.out.size() > e.limit) {
        e.too_long = true;
        return;
    }
    const RX_NODE &n = e.tree.nodes[t];
    switch (n.kind) {
    case RX_NEVER: e.out += NEVER_TEXT; break;
    case RX_LITERAL: emit_byte(e, n.byte); break;
    case RX_CLASS: emit_class(e, e.tree.sets[n.set]); break;
    case RX_BACKREF: emit_backref(e, n.number, map); break;
    case RX_ASSERTION: emit_assertion(e, n.assertion, place); break;
    case RX_GROUP: emit_group(e, t, map, place); break;
    case RX_REPEAT: emit_repeat(e, t, map); break;
    case RX_SEQUENCE: emit_sequence(e, t, map, place); break;
    case RX_ALTERNATION: emit_alternation(e, t, map); break;
    }
}

} // namespace

RX_EMITTED rx_emit(const RX_TREE &tree, int top, std::size_t limit)
{
    Emitter e{tree, std::string(), limit, false, 1, false, false, 0};
    CopyMap map{};
    emit(e, top, map, WHOLE_BRANCH);
    if (e.out.size() > limit)
        e.too_long = true;
    return RX_EMITTED{std::move(e.out), e.failed, e.lossy, e.too_long};
}
