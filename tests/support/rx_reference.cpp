// The reference matcher: a recursive-descent parser of the dialect and a
// backtracking search that hands each way a node can match on to the rest.
#include "rx_reference.h"

#include "dialect.h"

#include <array>
#include <cctype>
#include <functional>

namespace {

// Decides by plain backtracking whether a pattern matches somewhere in a value. ref_parse has
// ref_alternation and ref_branch call each other over one shared RefParse cursor to build a tree
// of RefNode; the first error stops them. ref_search then tries ref_match at each start offset,
// where a node passes the position it reached to a continuation standing for the rest of the
// pattern, and a false answer makes it try its next way. Group spans are copied when changed, so
// backtracking has nothing to undo.
struct RefParse {
    const std::string &s;
    const unsigned char *fold;
    std::size_t i = 0;
    int groups = 0;
    int open = 0;
    std::vector<bool> closed = std::vector<bool>(1, false);
    const char *error = nullptr;
};

unsigned char ref_fold(const unsigned char *fold, unsigned char c)
{
    return fold ? fold[c] : c;
}

bool ref_word(unsigned char c)
{
    return std::isalnum(c) && c < 0x80;
}

RefNode ref_alternation(RefParse &p);

// Parses one alternative and stops at \| or \) without consuming it. item_before stays true once
// something other than an empty-string operator was read, while last_empty_op looks at the last
// node only; together they decide whether *, + or ? repeats or is a literal. In ^* and in a\b* the
// star is literal.
RefNode ref_branch(RefParse &p)
{
    RefNode seq;
    bool item_before = false;
    bool last_empty_op = false;
    const std::string &s = p.s;
    while (p.i < s.size()) {
        if (s[p.i] == '\\' && p.i + 1 < s.size() && (s[p.i + 1] == '|' || s[p.i + 1] == ')'))
            break;
        unsigned char c = static_cast<unsigned char>(s[p.i]);
        RefNode r;
        bool item = true;
        if (c == '\\') {
            if (p.i + 1 == s.size()) {
                p.error = RX_ERR_INVALID;
                return seq;
            }
            unsigned char d = static_cast<unsigned char>(s[p.i + 1]);
            p.i += 2;
            if (d == '(') {
                // Bounds nesting depth, not the number of groups: open drops again at each close.
                if (p.open == RX_MAX_OPEN_GROUPS) {
                    p.error = RX_ERR_NESTING;
                    return seq;
                }
                r.kind = RefNode::GROUP;
                r.number = ++p.groups;
                p.closed.push_back(false);
                p.open++;
                r.kids.push_back(ref_alternation(p));
                if (p.error)
                    return seq;
                if (p.i == s.size()) {
                    p.error = RX_ERR_OPEN_GROUP;
                    return seq;
                }
                p.i += 2;
                p.open--;
                // Set only after the body, so \1 inside group 1 itself is read as a literal 1.
                p.closed[r.number] = true;
            } else if (std::string("<>bB`'").find(static_cast<char>(d)) != std::string::npos) {
                r.kind = RefNode::EDGE;
                r.byte = d;
                item = false;
            } else if (d == 'w' || d == 'W') {
                r.kind = RefNode::SET;
                for (int b = 0; b < RX_BYTE_VALUES; b++)
                    r.set[b] = ref_word(static_cast<unsigned char>(b)) == (d == 'w');
            } else if (d >= '1' && d <= '9' && d - '0' <= p.groups && p.closed[d - '0']) {
                r.kind = RefNode::BACKREF;
                r.number = d - '0';
            } else {
                r.kind = RefNode::LIT;
                r.byte = d;
            }
        } else if (c == '[') {
            if (p.i + 1 == s.size()) {
                p.error = RX_ERR_INVALID;
                return seq;
            }
            std::size_t j = p.i + 1;
            bool negate = j < s.size() && s[j] == '^';
            if (negate)
                j++;
            std::bitset<RX_BYTE_VALUES> members;
            bool first = true;
            for (;;) {
                if (j == s.size()) {
                    p.error = RX_ERR_PREMATURE;
                    return seq;
                }
                unsigned char m = static_cast<unsigned char>(s[j]);
                // A ] in first place, also after ^, is a member: []a] holds ] and a.
                if (m == ']' && !first) {
                    j++;
                    break;
                }
                first = false;
                if (j + 1 < s.size() && s[j + 1] == '-' && j + 2 == s.size()) {
                    p.error = RX_ERR_PREMATURE;
                    return seq;
                }
                // With ] after the hyphen there is no range: [a-] holds a and the hyphen. A range
                // that runs backwards adds nothing.
                if (j + 2 < s.size() && s[j + 1] == '-' && s[j + 2] != ']') {
                    unsigned char lo = ref_fold(p.fold, m);
                    unsigned char hi = ref_fold(p.fold, static_cast<unsigned char>(s[j + 2]));
                    for (int b = lo; b <= hi; b++)
                        members.set(b);
                    j += 3;
                } else {
                    members.set(ref_fold(p.fold, m));
                    j++;
                }
            }
            p.i = j;
            r.kind = RefNode::SET;
            // Folding is settled here, so ref_match can test the raw byte. A negated set holds
            // newline unless it is listed, unlike the dot.
            for (int b = 0; b < RX_BYTE_VALUES; b++)
                r.set[b] = members[ref_fold(p.fold, static_cast<unsigned char>(b))] != negate;
        } else if ((c == '*' || c == '+' || c == '?') && item_before && !last_empty_op) {
            // A run of operators merges into one: plus means at least one pass, query at most one,
            // neither any number. For a+? the + clears query and the ? clears plus, which leaves
            // zero or more.
            RefNode rep;
            rep.kind = RefNode::REPEAT;
            rep.plus = true;
            rep.query = true;
            while (p.i < s.size() && (s[p.i] == '*' || s[p.i] == '+' || s[p.i] == '?')) {
                rep.plus = rep.plus && s[p.i] == '+';
                rep.query = rep.query && s[p.i] == '?';
                p.i++;
            }
            rep.kids.push_back(seq.kids.back());
            seq.kids.back() = rep;
            continue;
        } else if (c == '^' && (!item_before || (p.i > 0 && s[p.i - 1] == '\n'))) {
            r.kind = RefNode::EDGE;
            r.byte = '^';
            item = false;
            p.i++;
        } else if (c == '$') {
            // Looks past empty-string operators to see what follows: in a$\> the $ is an anchor,
            // in a$b a literal. Only the $ is consumed; the operators are parsed on the next
            // turns.
            std::size_t j = p.i + 1;
            while (j + 1 < s.size() && s[j] == '\\' && std::string("<>bB`'").find(s[j + 1]) != std::string::npos)
                j += 2;
            bool anchor = j == s.size() || s[j] == '\n'
                          || (j + 1 < s.size() && s[j] == '\\' && (s[j + 1] == ')' || s[j + 1] == '|'));
            r.kind = anchor ? RefNode::EDGE : RefNode::LIT;
            r.byte = '$';
            item = !anchor;
            p.i++;
        } else if (c == '.') {
            r.kind = RefNode::SET;
            r.set.set();
            r.set.reset('\n');
            p.i++;
        } else {
            r.kind = RefNode::LIT;
            r.byte = c;
            p.i++;
        }
        seq.kids.push_back(r);
        item_before = item_before || item;
        last_empty_op = !item;
    }
    return seq;
}

RefNode ref_alternation(RefParse &p)
{
    RefNode alt;
    alt.kind = RefNode::ALT;
    for (;;) {
        alt.kids.push_back(ref_branch(p));
        if (p.error || p.i == p.s.size())
            return alt;
        // Without an error or the end, ref_branch stopped at a backslash, so the next byte exists.
        // A \) is left for the group that opened it to skip.
        if (p.s[p.i + 1] == ')') {
            if (p.open == 0)
                p.error = RX_ERR_CLOSE_GROUP;
            return alt;
        }
        p.i += 2;
    }
}

struct Span {
    int start = -1;
    int end = -1;
};
using Spans = std::array<Span, 10>;
using Then = std::function<bool(int, const Spans &)>;

struct RefSearch {
    const std::string &v;
    const unsigned char *fold;
    long max_steps;     // 0: no limit
    long steps = 0;
    bool gave_up = false;
};

bool ref_edge(const RefSearch &r, unsigned char op, int pos)
{
    int n = static_cast<int>(r.v.size());
    auto word_at = [&](int i) { return i >= 0 && i < n && ref_word(static_cast<unsigned char>(r.v[i])); };
    switch (op) {
    case '^': return pos == 0 || r.v[pos - 1] == '\n';
    case '$': return pos == n || r.v[pos] == '\n';
    case '<': return word_at(pos) && !word_at(pos - 1);
    case '>': return word_at(pos - 1) && !word_at(pos);
    // True at both ends whatever the bytes there, even in an empty value, where \B is false.
    case 'b': return pos == 0 || pos == n || word_at(pos - 1) != word_at(pos);
    case 'B': return pos > 0 && pos < n && word_at(pos - 1) == word_at(pos);
    case '`': return pos == 0;
    default: return pos == n;
    }
}

bool ref_match(RefSearch &r, const RefNode &node, int pos, const Spans &spans, const Then &then);

bool ref_seq(RefSearch &r, const RefNode &node, std::size_t k, int pos, const Spans &spans, const Then &then)
{
    if (k == node.kids.size())
        return then(pos, spans);
    return ref_match(r, node.kids[k], pos, spans,
                     [&](int p, const Spans &s) { return ref_seq(r, node, k + 1, p, s, then); });
}

bool ref_repeat(RefSearch &r, const RefNode &node, int done, int pos, const Spans &spans, const Then &then)
{
    if ((!node.plus || done > 0) && then(pos, spans))
        return true;
    if (node.query && done > 0)
        return false;
    // A pass that consumed nothing goes on to the rest instead of repeating, otherwise \(a*\)*
    // could recurse at one position without end. It also counts as the pass that plus asks for.
    return ref_match(r, node.kids[0], pos, spans, [&](int p, const Spans &s) {
        if (p == pos)   // an empty repetition ends the loop
            return then(p, s);
        return ref_repeat(r, node, done + 1, p, s, then);
    });
}

bool ref_match(RefSearch &r, const RefNode &node, int pos, const Spans &spans, const Then &then)
{
    // The count runs on over all start offsets; once past the limit each further call fails at
    // once and the search unwinds.
    if (r.max_steps && ++r.steps > r.max_steps) {
        r.gave_up = true;
        return false;
    }
    int n = static_cast<int>(r.v.size());
    switch (node.kind) {
    case RefNode::LIT:
        return pos < n && ref_fold(r.fold, static_cast<unsigned char>(r.v[pos])) == ref_fold(r.fold, node.byte)
               && then(pos + 1, spans);
    case RefNode::SET: return pos < n && node.set[static_cast<unsigned char>(r.v[pos])] && then(pos + 1, spans);
    case RefNode::EDGE: return ref_edge(r, node.byte, pos) && then(pos, spans);
    case RefNode::BACKREF: {
        // A group not set on this path has start -1 and fails; an empty span matches without
        // consuming.
        Span g = spans[node.number];
        if (g.start < 0 || pos + (g.end - g.start) > n)
            return false;
        for (int i = 0; i < g.end - g.start; i++)
            if (ref_fold(r.fold, static_cast<unsigned char>(r.v[g.start + i]))
                != ref_fold(r.fold, static_cast<unsigned char>(r.v[pos + i])))
                return false;
        return then(pos + g.end - g.start, spans);
    }
    case RefNode::GROUP:
        return ref_match(r, node.kids[0], pos, spans, [&](int p, const Spans &s) {
            // The span is recorded in a copy once the body has ended, so only the rest sees it and
            // a repeated group keeps its last pass. Numbers above 9 are dropped, as no \1 to \9
            // can name them.
            Spans with = s;
            if (node.number < static_cast<int>(with.size()))
                with[node.number] = Span{pos, p};
            return then(p, with);
        });
    case RefNode::ALT:
        for (const RefNode &k : node.kids)
            if (ref_match(r, k, pos, spans, then))
                return true;
        return false;
    case RefNode::SEQ: return ref_seq(r, node, 0, pos, spans, then);
    case RefNode::REPEAT: return ref_repeat(r, node, 0, pos, spans, then);
    }
    return false;
}

} // namespace

// root is written even on an error and then holds a partial tree, so check the result for null
// before using it.
const char *ref_parse(const std::string &pattern, const unsigned char *fold, RefNode *root)
{
    RefParse p{pattern, fold};
    *root = ref_alternation(p);
    return p.error;
}

// Pass the fold table that ref_parse had, since bracket sets were folded with it. Returns 1 for a
// match, 0 when the search ended without one, -1 when max_steps cut it short and the answer is
// open.
int ref_search(const RefNode &root, const std::string &value, const unsigned char *fold, long max_steps)
{
    RefSearch r{value, fold, max_steps};
    // The end offset is included: $ on ab matches only at 2.
    for (int s = 0; s <= static_cast<int>(value.size()); s++)
        if (ref_match(r, root, s, Spans{}, [](int, const Spans &) { return true; }))
            return 1;
    return r.gave_up ? -1 : 0;
}
