// The dialect is parsed into RX_NODEs, converted into rewrite terms, and
// emitted as a pattern that the library, with syntax 0 and our translate
// table, reads exactly as the dialect means it:
// - every set (., brackets, \w, \W) is written out byte by byte, so the
//   library's own bracket parsing (collating elements, ranges) never applies;
// - the translate table sends `_` to NUL, so the library no longer takes it
//   for a word character (a value never holds a NUL);
// - `^` and `$` are written only where the library reads them as anchors;
// - the dialect's `\b` and `\B` differ from the library's only at the two ends
//   of the value, so the part of a branch that can put one of them at an end
//   of the match is emitted twice: once consuming a byte beyond that end of
//   the match (the library is exact there), once tied to the value's end with
//   those operators decided here;
// - groups are renumbered, back-references follow their group's copy.
#include "dialect.h"

#include <regex.h>

#include <algorithm>
#include <array>
#include <utility>

const char RX_ERR_INVALID[] = "Invalid regular expression";
const char RX_ERR_OPEN_GROUP[] = "Unmatched \\(";
const char RX_ERR_CLOSE_GROUP[] = "Unmatched \\)";
const char RX_ERR_PREMATURE[] = "Premature end of regular expression";
const char RX_ERR_NESTING[] = "Nesting too deep";
const char RX_ERR_TOO_BIG[] = "Regular expression too big";
const char RX_ERR_MEMORY[] = "Memory exhausted";

namespace {

using ByteSet = std::bitset<RX_BYTE_VALUES>;

constexpr unsigned char NEWLINE = '\n';
constexpr unsigned char UNDERSCORE = '_';
// Where the translate table sends `_`: a byte no value holds, and no word character.
constexpr unsigned char WORD_BLIND = 0;

// Limits of the rewrite. Patterns within the dialect's 16384-byte compiled
// form stay below them, except where a \b or \B that can stand at an end of
// the match follows (or precedes) a long run of optional items: splitting on
// the first item that consumes grows with the square of the run, and so does
// the library's work on the result.
constexpr std::size_t MAX_PATTERN_BYTES = std::size_t{1} << 20;
constexpr std::size_t MAX_TERM_ENTRIES = 2 * MAX_PATTERN_BYTES;
// What edge transforms may add: a few copies of the pattern, and a little more.
constexpr std::size_t EDGE_COPIES = 8;
constexpr std::size_t MAX_EDGE_ENTRIES = std::size_t{1} << 14;

// Emitted when nothing can match: the end of the value, then a byte.
constexpr char NEVER_TEXT[] = "\\'.";

unsigned char plain_table[RX_BYTE_VALUES];
unsigned char folded_table[RX_BYTE_VALUES];

const unsigned char *translate_table(const unsigned char *fold)
{
    unsigned char *table = fold ? folded_table : plain_table;
    for (int i = 0; i < RX_BYTE_VALUES; i++) {
        unsigned char b = fold ? fold[i] : static_cast<unsigned char>(i);
        table[i] = b == UNDERSCORE ? WORD_BLIND : b;
    }
    return table;
}

bool is_word_byte(int b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

bool is_repeat_operator(unsigned char c)
{
    return c == '*' || c == '+' || c == '?';
}

// The second bytes of the two-byte empty-string operators.
bool is_edge_operator(unsigned char c)
{
    return c == '<' || c == '>' || c == 'b' || c == 'B' || c == '`' || c == '\'';
}

RX_NODE make_node(RX_KIND kind)
{
    RX_NODE node{};
    node.kind = kind;
    return node;
}

// Parsing

struct Parser {
    const unsigned char *text;
    std::size_t length;
    std::size_t pos;
    const unsigned char *fold;
    RX_PROGRAM *out;
    int open_groups;
    std::vector<bool> closed;   // by group number
    const char *error;
};

unsigned char folded(const Parser &p, unsigned char c)
{
    return p.fold ? p.fold[c] : c;
}

int add_node(Parser &p, RX_NODE node)
{
    p.out->nodes.push_back(std::move(node));
    return static_cast<int>(p.out->nodes.size()) - 1;
}

int add_class(Parser &p, const ByteSet &set)
{
    RX_NODE node = make_node(RX_CLASS);
    node.set = static_cast<int>(p.out->sets.size());
    p.out->sets.push_back(set);
    return add_node(p, std::move(node));
}

int add_literal(Parser &p, unsigned char c)
{
    RX_NODE node = make_node(RX_LITERAL);
    node.byte = c;
    return add_node(p, std::move(node));
}

int add_assertion(Parser &p, RX_ASSERT a)
{
    RX_NODE node = make_node(RX_ASSERTION);
    node.assertion = a;
    return add_node(p, std::move(node));
}

ByteSet word_set()
{
    ByteSet set;
    for (int b = 0; b < RX_BYTE_VALUES; b++)
        set[b] = is_word_byte(b);
    return set;
}

// Reads a bracket expression; p.pos stands on its `[`.
int parse_bracket(Parser &p)
{
    if (p.pos + 1 == p.length) {
        p.error = RX_ERR_INVALID;
        return -1;
    }
    std::size_t q = p.pos + 1;
    bool negated = false;
    if (p.text[q] == '^') {
        negated = true;
        q++;
    }
    ByteSet members;
    for (bool first = true;; first = false) {
        if (q == p.length) {
            p.error = RX_ERR_PREMATURE;
            return -1;
        }
        unsigned char low = p.text[q++];
        if (low == ']' && !first)
            break;
        unsigned char high = low;
        if (q < p.length && p.text[q] == '-') {
            if (q + 1 == p.length) {
                p.error = RX_ERR_PREMATURE;
                return -1;
            }
            if (p.text[q + 1] != ']') {
                high = p.text[q + 1];
                q += 2;
            }
        }
        for (int b = folded(p, low); b <= folded(p, high); b++)
            members.set(b);
    }
    p.pos = q;
    ByteSet set;
    for (int b = 0; b < RX_BYTE_VALUES; b++)
        set[b] = members[folded(p, static_cast<unsigned char>(b))] != negated;
    return add_class(p, set);
}

// `$` at p.pos is an anchor when, past any two-byte empty-string operators, the
// pattern ends or goes on with a newline, `\)` or `\|`.
bool dollar_is_anchor(const Parser &p)
{
    std::size_t q = p.pos + 1;
    while (q + 1 < p.length && p.text[q] == '\\' && is_edge_operator(p.text[q + 1]))
        q += 2;
    if (q == p.length || p.text[q] == NEWLINE)
        return true;
    return q + 1 < p.length && p.text[q] == '\\' && (p.text[q + 1] == ')' || p.text[q + 1] == '|');
}

int parse_alternation(Parser &p);

// Reads a group; p.pos stands just past its `\(`.
int parse_group(Parser &p)
{
    if (p.open_groups == RX_MAX_OPEN_GROUPS) {
        p.error = RX_ERR_NESTING;
        return -1;
    }
    int number = ++p.out->group_count;
    p.closed.push_back(false);
    p.open_groups++;
    int body = parse_alternation(p);
    if (p.error)
        return -1;
    if (p.pos == p.length) {
        p.error = RX_ERR_OPEN_GROUP;
        return -1;
    }
    p.pos += 2;
    p.open_groups--;
    p.closed[number] = true;
    RX_NODE node = make_node(RX_GROUP);
    node.number = number;
    node.children.push_back(body);
    return add_node(p, std::move(node));
}

// Reads one branch, up to the end of the pattern, `\|` or `\)`. A repetition
// operator right after an empty-string operator is an ordinary character, as
// it is where no item stands before it.
int parse_branch(Parser &p)
{
    RX_NODE seq = make_node(RX_SEQUENCE);
    bool have_item = false;       // an item stands before, in this branch
    bool after_operator = false;  // the last thing read was an empty-string operator
    while (p.pos < p.length) {
        unsigned char c = p.text[p.pos];
        int node = -1;
        bool item = true;
        if (c == '\\') {
            if (p.pos + 1 == p.length) {
                p.error = RX_ERR_INVALID;
                return -1;
            }
            unsigned char next = p.text[p.pos + 1];
            if (next == '|' || next == ')')
                break;
            p.pos += 2;
            switch (next) {
            case '(': node = parse_group(p); break;
            case 'w': node = add_class(p, word_set()); break;
            case 'W': node = add_class(p, ~word_set()); break;
            case '<': node = add_assertion(p, RX_WORD_START); break;
            case '>': node = add_assertion(p, RX_WORD_END); break;
            case 'b': node = add_assertion(p, RX_WORD_EDGE); break;
            case 'B': node = add_assertion(p, RX_NOT_WORD_EDGE); break;
            case '`': node = add_assertion(p, RX_VALUE_START); break;
            case '\'': node = add_assertion(p, RX_VALUE_END); break;
            default:
                if (next >= '1' && next <= '0' + RX_MAX_BACKREF && next - '0' <= p.out->group_count
                    && p.closed[next - '0']) {
                    RX_NODE ref = make_node(RX_BACKREF);
                    ref.number = next - '0';
                    node = add_node(p, std::move(ref));
                } else {
                    node = add_literal(p, next);
                }
            }
            if (p.error)
                return -1;
            item = p.out->nodes[node].kind != RX_ASSERTION;
        } else if (c == '[') {
            node = parse_bracket(p);
            if (p.error)
                return -1;
        } else if (is_repeat_operator(c) && have_item && !after_operator) {
            bool all_plus = true;
            bool all_query = true;
            while (p.pos < p.length && is_repeat_operator(p.text[p.pos])) {
                all_plus = all_plus && p.text[p.pos] == '+';
                all_query = all_query && p.text[p.pos] == '?';
                p.pos++;
            }
            RX_NODE repeat = make_node(RX_REPEAT);
            repeat.at_least_one = all_plus;
            repeat.at_most_one = all_query;
            repeat.children.push_back(seq.children.back());
            seq.children.back() = add_node(p, std::move(repeat));
            continue;
        } else if (c == '^' && (!have_item || (p.pos > 0 && p.text[p.pos - 1] == NEWLINE))) {
            node = add_assertion(p, RX_LINE_START);
            item = false;
            p.pos++;
        } else if (c == '$' && dollar_is_anchor(p)) {
            node = add_assertion(p, RX_LINE_END);
            item = false;
            p.pos++;
        } else if (c == '.') {
            ByteSet dot;
            dot.set();
            dot.reset(NEWLINE);
            node = add_class(p, dot);
            p.pos++;
        } else {
            node = add_literal(p, c);
            p.pos++;
        }
        seq.children.push_back(node);
        have_item = have_item || item;
        after_operator = !item;
    }
    return add_node(p, std::move(seq));
}

// Reads branches up to the end of the pattern or, inside a group, its `\)`.
int parse_alternation(Parser &p)
{
    RX_NODE alt = make_node(RX_ALTERNATION);
    for (;;) {
        int branch = parse_branch(p);
        if (p.error)
            return -1;
        alt.children.push_back(branch);
        if (p.pos == p.length)
            break;
        if (p.text[p.pos + 1] == '|') {
            p.pos += 2;
            continue;
        }
        if (p.open_groups == 0) {
            p.error = RX_ERR_CLOSE_GROUP;
            return -1;
        }
        break;
    }
    return add_node(p, std::move(alt));
}

// Rewrite terms: the parse tree's shape, plus a term that never matches.
// Terms are never changed once made; transforms build new ones.

enum class Op : unsigned char { Never, Byte, Class, Backref, Group, Alt, Seq, Repeat, Assert };

struct Term {
    Op op;
    unsigned char byte;       // Byte
    RX_ASSERT assertion;      // Assert
    bool plus;                // Repeat: at least once
    bool opt;                 // Repeat: at most once
    int number;               // Group, Backref: the user's group number
    int set;                  // Class: index into Rewriter::sets
    std::vector<int> kids;
};

// Which end of the match an edge transform works at.
enum Side { START = 0, END = 1 };
constexpr int SIDES = 2;

struct Rewriter {
    std::vector<Term> terms;
    std::vector<ByteSet> sets;
    int never;
    int empty;
    int any_byte;               // one byte, whatever it is
    std::size_t entries;        // terms and their kids made so far
    std::size_t budget;         // the most entries allowed
    bool too_big;
    bool inexact;               // an end-side transform met a back-reference it cannot split
    std::vector<bool> group_nullable;   // by group number
    std::vector<bool> group_consumes;
    std::array<bool, RX_MAX_BACKREF + 1> referenced;
    std::array<std::vector<signed char>, SIDES> sensitive_memo;
};

int add_term(Rewriter &rw, Term t)
{
    rw.entries += 1 + t.kids.size();
    if (rw.entries > rw.budget) {
        rw.too_big = true;
        return rw.never;
    }
    rw.terms.push_back(std::move(t));
    return static_cast<int>(rw.terms.size()) - 1;
}

Term make_term(Op op)
{
    Term t{};
    t.op = op;
    return t;
}

bool is_never(const Rewriter &rw, int t)
{
    return rw.terms[t].op == Op::Never;
}

bool is_empty(const Rewriter &rw, int t)
{
    return rw.terms[t].op == Op::Seq && rw.terms[t].kids.empty();
}

// The constructors below simplify as they build: nested sequences and
// alternations flatten, a never-matching part sinks what needs it.

int seq(Rewriter &rw, const std::vector<int> &parts)
{
    Term t = make_term(Op::Seq);
    for (int part : parts) {
        const Term &p = rw.terms[part];
        if (p.op == Op::Never)
            return rw.never;
        if (p.op == Op::Seq)
            t.kids.insert(t.kids.end(), p.kids.begin(), p.kids.end());
        else
            t.kids.push_back(part);
    }
    if (t.kids.empty())
        return rw.empty;
    if (t.kids.size() == 1)
        return t.kids[0];
    return add_term(rw, std::move(t));
}

int alt(Rewriter &rw, const std::vector<int> &parts)
{
    Term t = make_term(Op::Alt);
    for (int part : parts) {
        const Term &p = rw.terms[part];
        if (p.op == Op::Alt)
            t.kids.insert(t.kids.end(), p.kids.begin(), p.kids.end());
        else if (p.op != Op::Never)
            t.kids.push_back(part);
    }
    if (t.kids.empty())
        return rw.never;
    if (t.kids.size() == 1)
        return t.kids[0];
    return add_term(rw, std::move(t));
}

int group(Rewriter &rw, int number, int body)
{
    if (is_never(rw, body))
        return rw.never;
    Term t = make_term(Op::Group);
    t.number = number;
    t.kids.push_back(body);
    return add_term(rw, std::move(t));
}

int repeat(Rewriter &rw, int body, bool plus, bool opt)
{
    if (is_never(rw, body))
        return plus ? rw.never : rw.empty;
    if (is_empty(rw, body))
        return rw.empty;
    Term t = make_term(Op::Repeat);
    t.plus = plus;
    t.opt = opt;
    t.kids.push_back(body);
    return add_term(rw, std::move(t));
}

int star(Rewriter &rw, int body)
{
    return repeat(rw, body, false, false);
}

int assertion(Rewriter &rw, RX_ASSERT a)
{
    Term t = make_term(Op::Assert);
    t.assertion = a;
    return add_term(rw, std::move(t));
}

// A sequence from parts listed from the given side's end inwards.
int seq_from(Rewriter &rw, Side side, std::vector<int> parts)
{
    if (side == END)
        std::reverse(parts.begin(), parts.end());
    return seq(rw, parts);
}

// Children listed from the given side's end inwards.
std::vector<int> kids_from(const Rewriter &rw, int t, Side side)
{
    std::vector<int> kids = rw.terms[t].kids;
    if (side == END)
        std::reverse(kids.begin(), kids.end());
    return kids;
}

bool nullable(const Rewriter &rw, int t)
{
    const Term &n = rw.terms[t];
    switch (n.op) {
    case Op::Never:
    case Op::Byte:
    case Op::Class: return false;
    case Op::Backref: return rw.group_nullable[n.number];
    case Op::Assert: return true;
    case Op::Group: return nullable(rw, n.kids[0]);
    case Op::Repeat: return !n.plus || nullable(rw, n.kids[0]);
    case Op::Alt:
        return std::any_of(n.kids.begin(), n.kids.end(), [&](int k) { return nullable(rw, k); });
    case Op::Seq:
        return std::all_of(n.kids.begin(), n.kids.end(), [&](int k) { return nullable(rw, k); });
    }
    return false;
}

bool consumes(const Rewriter &rw, int t)
{
    const Term &n = rw.terms[t];
    switch (n.op) {
    case Op::Never:
    case Op::Assert: return false;
    case Op::Byte:
    case Op::Class: return true;
    case Op::Backref: return rw.group_consumes[n.number];
    case Op::Group:
    case Op::Repeat: return consumes(rw, n.kids[0]);
    case Op::Alt:
    case Op::Seq:
        return std::any_of(n.kids.begin(), n.kids.end(), [&](int k) { return consumes(rw, k); });
    }
    return false;
}

int convert(Rewriter &rw, const RX_PROGRAM &prog, int index)
{
    const RX_NODE &node = prog.nodes[index];
    std::vector<int> kids;
    for (int child : node.children)
        kids.push_back(convert(rw, prog, child));
    switch (node.kind) {
    case RX_LITERAL: {
        if (node.byte == 0)
            return rw.never;    // a value never holds a NUL
        Term t = make_term(Op::Byte);
        t.byte = node.byte;
        return add_term(rw, std::move(t));
    }
    case RX_CLASS: {
        ByteSet set = prog.sets[node.set];
        set.reset(0);   // a value never holds a NUL
        if (set.none())
            return rw.never;
        Term t = make_term(Op::Class);
        t.set = static_cast<int>(rw.sets.size());
        rw.sets.push_back(set);
        return add_term(rw, std::move(t));
    }
    case RX_BACKREF: {
        rw.referenced[node.number] = true;
        Term t = make_term(Op::Backref);
        t.number = node.number;
        return add_term(rw, std::move(t));
    }
    case RX_GROUP:
        rw.group_nullable[node.number] = nullable(rw, kids[0]);
        rw.group_consumes[node.number] = consumes(rw, kids[0]);
        return group(rw, node.number, kids[0]);
    case RX_ALTERNATION: return alt(rw, kids);
    case RX_SEQUENCE: return seq(rw, kids);
    case RX_REPEAT: return repeat(rw, kids[0], node.at_least_one, node.at_most_one);
    case RX_ASSERTION: return assertion(rw, node.assertion);
    }
    return rw.never;
}

// Edge transforms. A term "at the edge" starts (START) or ends (END) where the
// match does, and that place is the value's own end: position 0 or its length.

// Whether t can pass its edge end without consuming a byte. At the start of the
// match every group so far holds the empty string, so back-references pass.
bool transparent(const Rewriter &rw, int t, Side side)
{
    if (rw.terms[t].op == Op::Backref && side == START)
        return true;
    return nullable(rw, t);
}

// Whether a \b or \B in t can stand at t's edge end.
bool sensitive(Rewriter &rw, int t, Side side)
{
    std::vector<signed char> &memo = rw.sensitive_memo[side];
    if (memo.size() < rw.terms.size())
        memo.resize(rw.terms.size(), -1);
    if (memo[t] >= 0)
        return memo[t] != 0;
    const Term &n = rw.terms[t];
    bool result = false;
    switch (n.op) {
    case Op::Assert:
        result = n.assertion == RX_WORD_EDGE || n.assertion == RX_NOT_WORD_EDGE;
        break;
    case Op::Group:
    case Op::Repeat: result = sensitive(rw, n.kids[0], side); break;
    case Op::Alt:
        for (int k : n.kids)
            result = result || sensitive(rw, k, side);
        break;
    case Op::Seq:
        for (int k : kids_from(rw, t, side)) {
            if (sensitive(rw, k, side)) {
                result = true;
                break;
            }
            if (!transparent(rw, k, side))
                break;
        }
        break;
    default: break;
    }
    rw.sensitive_memo[side][t] = result ? 1 : 0;
    return result;
}

// An empty-string operator standing at the value's end on the given side.
int resolve_at_edge(Rewriter &rw, int t, Side side)
{
    switch (rw.terms[t].assertion) {
    case RX_WORD_EDGE: return rw.empty;
    case RX_NOT_WORD_EDGE: return rw.never;
    case RX_LINE_START:
    case RX_VALUE_START: return side == START ? rw.empty : t;
    case RX_WORD_END: return side == START ? rw.never : t;
    case RX_LINE_END:
    case RX_VALUE_END: return side == END ? rw.empty : t;
    case RX_WORD_START: return side == END ? rw.never : t;
    }
    return t;
}

// The ways t matches the empty string at its edge end. With `resolve`, its
// empty-string operators stand at the value's end and are decided here.
int edge_empty(Rewriter &rw, int t, Side side, bool resolve)
{
    const Term n = rw.terms[t];
    std::vector<int> parts;
    switch (n.op) {
    case Op::Never:
    case Op::Byte:
    case Op::Class: return rw.never;
    case Op::Backref:
        if (side == START)
            return t;
        if (!rw.group_nullable[n.number])
            return rw.never;
        rw.inexact = rw.inexact || rw.group_consumes[n.number];
        return t;
    case Op::Assert: return resolve ? resolve_at_edge(rw, t, side) : t;
    case Op::Group: return group(rw, n.number, edge_empty(rw, n.kids[0], side, resolve));
    case Op::Repeat: return repeat(rw, edge_empty(rw, n.kids[0], side, resolve), n.plus, n.opt);
    case Op::Alt:
    case Op::Seq:
        for (int k : n.kids)
            parts.push_back(edge_empty(rw, k, side, resolve));
        return n.op == Op::Alt ? alt(rw, parts) : seq(rw, parts);
    }
    return rw.never;
}

// The ways t matches at least one byte starting (START) or ending (END) at its edge end.
int edge_consuming(Rewriter &rw, int t, Side side, bool resolve)
{
    const Term n = rw.terms[t];
    std::vector<int> parts;
    switch (n.op) {
    case Op::Never:
    case Op::Assert: return rw.never;
    case Op::Byte:
    case Op::Class: return t;
    case Op::Backref:
        if (side == START || !rw.group_consumes[n.number])
            return rw.never;
        rw.inexact = rw.inexact || rw.group_nullable[n.number];
        return t;
    case Op::Group: return group(rw, n.number, edge_consuming(rw, n.kids[0], side, resolve));
    case Op::Alt:
        for (int k : n.kids)
            parts.push_back(edge_consuming(rw, k, side, resolve));
        return alt(rw, parts);
    case Op::Seq: {
        // The first consuming child is kid i; the ones before it are empty.
        std::vector<int> kids = kids_from(rw, t, side);
        std::vector<int> edge;
        for (std::size_t i = 0; i < kids.size(); i++) {
            std::vector<int> path = edge;
            path.push_back(edge_consuming(rw, kids[i], side, resolve));
            path.insert(path.end(), kids.begin() + static_cast<long>(i) + 1, kids.end());
            parts.push_back(seq_from(rw, side, path));
            int e = edge_empty(rw, kids[i], side, resolve);
            if (is_never(rw, e))
                break;
            edge.push_back(e);
        }
        return alt(rw, parts);
    }
    case Op::Repeat: {
        int body = n.kids[0];
        if (n.opt)
            return edge_consuming(rw, body, side, resolve);
        if (!sensitive(rw, body, side)) {
            // Let the repetition farthest from the edge be the consuming one.
            return seq_from(rw, side, {star(rw, body), edge_consuming(rw, body, side, false)});
        }
        return seq_from(rw, side, {star(rw, edge_empty(rw, body, side, resolve)),
                                   edge_consuming(rw, body, side, resolve), star(rw, body)});
    }
    }
    return rw.never;
}

// t standing at the value's end on the given side, its edge operators decided.
int at_edge(Rewriter &rw, int t, Side side)
{
    if (!sensitive(rw, t, side))
        return t;
    const Term n = rw.terms[t];
    std::vector<int> parts;
    switch (n.op) {
    case Op::Assert: return resolve_at_edge(rw, t, side);
    case Op::Group: return group(rw, n.number, at_edge(rw, n.kids[0], side));
    case Op::Alt:
        for (int k : n.kids)
            parts.push_back(at_edge(rw, k, side));
        return alt(rw, parts);
    case Op::Seq: {
        std::vector<int> kids = kids_from(rw, t, side);
        std::vector<bool> rest_sensitive(kids.size() + 1, false);
        for (std::size_t i = kids.size(); i-- > 0;)
            rest_sensitive[i] = sensitive(rw, kids[i], side)
                                || (transparent(rw, kids[i], side) && rest_sensitive[i + 1]);
        std::vector<int> edge;
        for (std::size_t i = 0; i < kids.size(); i++) {
            auto rest = kids.begin() + static_cast<long>(i) + 1;
            std::vector<int> path = edge;
            if (!rest_sensitive[i + 1]) {
                path.push_back(at_edge(rw, kids[i], side));
                path.insert(path.end(), rest, kids.end());
                parts.push_back(seq_from(rw, side, path));
                break;
            }
            path.push_back(edge_consuming(rw, kids[i], side, true));
            path.insert(path.end(), rest, kids.end());
            parts.push_back(seq_from(rw, side, path));
            int e = edge_empty(rw, kids[i], side, true);
            if (is_never(rw, e))
                break;
            edge.push_back(e);
        }
        return alt(rw, parts);
    }
    case Op::Repeat: {
        int body = n.kids[0];
        if (n.opt)
            return repeat(rw, at_edge(rw, body, side), false, true);
        int empties = star(rw, edge_empty(rw, body, side, true));
        int consuming = seq_from(rw, side, {edge_consuming(rw, body, side, true), star(rw, body)});
        if (!n.plus)
            return seq_from(rw, side, {empties, alt(rw, {rw.empty, consuming})});
        return alt(rw, {repeat(rw, edge_empty(rw, body, side, true), true, false),
                        seq_from(rw, side, {empties, consuming})});
    }
    default: return t;
    }
}

// Whether t holds a back-reference to a group that can match the empty string,
// reachable from t's start without consuming. With nothing consumed since the
// match began, the library takes such a reference as met when its group could
// have matched there on a path not taken.
bool leading_empty_backref(const Rewriter &rw, int t)
{
    const Term &n = rw.terms[t];
    switch (n.op) {
    case Op::Backref: return rw.group_nullable[n.number];
    case Op::Group:
    case Op::Repeat: return leading_empty_backref(rw, n.kids[0]);
    case Op::Alt:
        return std::any_of(n.kids.begin(), n.kids.end(), [&](int k) { return leading_empty_backref(rw, k); });
    case Op::Seq:
        for (int k : n.kids) {
            if (leading_empty_backref(rw, k))
                return true;
            if (!transparent(rw, k, START))
                break;
        }
        return false;
    default: return false;
    }
}

// The branch rewritten so that the library decides every \b and \B in it. The
// kids that can put one at the match's start (the head) become: any byte, then
// the head; or the value's start, then the head with those operators decided.
// The tail at the match's end likewise. Where head and tail overlap, the whole
// branch takes the four combinations.
int rewrite_branch(Rewriter &rw, int branch)
{
    std::vector<int> kids{branch};
    if (rw.terms[branch].op == Op::Seq)
        kids = rw.terms[branch].kids;
    std::size_t head_end = 0;
    for (std::size_t i = 0; i < kids.size(); i++) {
        if (sensitive(rw, kids[i], START))
            head_end = i + 1;
        if (!transparent(rw, kids[i], START))
            break;
    }
    std::size_t tail_start = kids.size();
    for (std::size_t i = kids.size(); i-- > 0;) {
        if (sensitive(rw, kids[i], END))
            tail_start = i;
        if (!transparent(rw, kids[i], END))
            break;
    }
    if (head_end == 0 && tail_start == kids.size())
        return branch;
    int value_start = assertion(rw, RX_VALUE_START);
    int value_end = assertion(rw, RX_VALUE_END);
    if (head_end > tail_start) {
        int to_end = at_edge(rw, branch, END);
        return alt(rw, {seq(rw, {rw.any_byte, branch, rw.any_byte}),
                        seq(rw, {value_start, at_edge(rw, branch, START), rw.any_byte}),
                        seq(rw, {rw.any_byte, to_end, value_end}),
                        seq(rw, {value_start, at_edge(rw, to_end, START), value_end})});
    }
    auto from = [&](std::size_t first, std::size_t last) {
        return seq(rw, std::vector<int>(kids.begin() + static_cast<long>(first),
                                        kids.begin() + static_cast<long>(last)));
    };
    std::vector<int> parts;
    if (head_end > 0) {
        int head = from(0, head_end);
        parts.push_back(alt(rw, {seq(rw, {rw.any_byte, head}),
                                 seq(rw, {value_start, at_edge(rw, head, START)})}));
    }
    parts.push_back(from(head_end, tail_start));
    if (tail_start < kids.size()) {
        int tail = from(tail_start, kids.size());
        parts.push_back(alt(rw, {seq(rw, {tail, rw.any_byte}),
                                 seq(rw, {at_edge(rw, tail, END), value_end})}));
    }
    return seq(rw, parts);
}

// Emission

// The emitted groups that may hold what a user's group last matched.
struct Copies {
    std::vector<int> numbers;
    bool ambiguous;   // a stale copy may be set beside the right one
    bool operator==(const Copies &) const = default;
};

using CopyMap = std::array<Copies, RX_MAX_BACKREF + 1>;

struct Emitter {
    const Rewriter &rw;
    std::string out;
    int next_group;
    bool failed;          // a back-reference cannot be written
    bool drop_failures;   // write such back-references as never matching instead
    bool lossy;           // a reference that a repetition could meet was dropped
    int repeat_depth;
};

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

void emit(Emitter &e, int t, CopyMap &map, bool at_open, bool before_close);

void emit_byte(Emitter &e, unsigned char b)
{
    static const std::string specials = ".[*+?^$\\";
    if (specials.find(static_cast<char>(b)) != std::string::npos)
        e.out += '\\';
    e.out += static_cast<char>(b);
}

// Lists the set's bytes so that the library reads each one literally: `]`
// first, `[` where no `.`, `=` or `:` follows it, `^` not first, `-` last.
void emit_class(Emitter &e, const ByteSet &set)
{
    ByteSet dot;
    dot.set();
    dot.reset(0);
    dot.reset(NEWLINE);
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

// A back-reference to the copy of its group on this path; false when it never matches.
bool emit_backref(Emitter &e, int number, const CopyMap &map)
{
    const Copies &copies = map[number];
    bool writable = !copies.numbers.empty() && !copies.ambiguous
                    && std::all_of(copies.numbers.begin(), copies.numbers.end(),
                                   [](int n) { return n <= RX_MAX_BACKREF; });
    if (!copies.numbers.empty() && !writable && !e.drop_failures)
        e.failed = true;
    // Matches are lost when a reference is dropped for want of a writable
    // copy, or when it names a group of another branch (which the library
    // refuses) that an enclosing repetition could have set.
    if (!writable && (e.repeat_depth > 0 || !copies.numbers.empty()))
        e.lossy = true;
    if (!writable) {
        e.out += NEVER_TEXT;
        return false;
    }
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
    return true;
}

void emit_assertion(Emitter &e, RX_ASSERT a, bool at_open, bool before_close)
{
    switch (a) {
    case RX_LINE_START:
        // The library reads `^` as an anchor only first in a branch.
        e.out += at_open ? "^" : "\\(^\\)";
        if (!at_open)
            e.next_group++;
        break;
    case RX_LINE_END:
        // ... and `$` only last in one.
        e.out += before_close ? "$" : "\\($\\)";
        if (!before_close)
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

void emit_group(Emitter &e, int t, CopyMap &map, bool at_open, bool before_close, bool as_atom)
{
    const Term &n = e.rw.terms[t];
    bool referenced = n.number <= RX_MAX_BACKREF && e.rw.referenced[n.number];
    if (!as_atom && !referenced && e.rw.terms[n.kids[0]].op != Op::Alt) {
        emit(e, n.kids[0], map, at_open, before_close);
        return;
    }
    int number = e.next_group;
    open_group(e);
    emit(e, n.kids[0], map, true, true);
    e.out += "\\)";
    if (n.number <= RX_MAX_BACKREF)
        map[n.number] = Copies{{number}, false};
}

void emit_repeat(Emitter &e, int t, CopyMap &map)
{
    const Term &n = e.rw.terms[t];
    const Term &body = e.rw.terms[n.kids[0]];
    CopyMap before = map;
    e.repeat_depth++;
    switch (body.op) {
    case Op::Byte:
    case Op::Class: emit(e, n.kids[0], map, false, false); break;
    case Op::Backref:
        if (!emit_backref(e, body.number, map)) {
            if (!n.plus)
                e.out.resize(e.out.size() - (sizeof NEVER_TEXT - 1));
            e.repeat_depth--;
            return;
        }
        break;
    case Op::Group: emit_group(e, n.kids[0], map, false, false, true); break;
    default:
        open_group(e);
        emit(e, n.kids[0], map, true, true);
        e.out += "\\)";
    }
    e.repeat_depth--;
    e.out += n.plus ? "+" : n.opt ? "?" : "*";
    if (!n.plus)
        map = merge(before, {before, map});
}

bool is_newline_item(const Rewriter &rw, int t)
{
    const Term &n = rw.terms[t];
    if (n.op == Op::Repeat && n.plus)
        return is_newline_item(rw, n.kids[0]);
    return n.op == Op::Byte && n.byte == NEWLINE;
}

bool is_assertion(const Rewriter &rw, int t, RX_ASSERT a)
{
    return rw.terms[t].op == Op::Assert && rw.terms[t].assertion == a;
}

void emit_seq(Emitter &e, int t, CopyMap &map, bool at_open, bool before_close)
{
    const Rewriter &rw = e.rw;
    // Empty-string operators side by side hold at one place: `^` goes first, `$` last.
    std::vector<int> kids = rw.terms[t].kids;
    for (std::size_t run = 0; run < kids.size();) {
        std::size_t end = run;
        while (end < kids.size() && rw.terms[kids[end]].op == Op::Assert)
            end++;
        auto first = kids.begin() + static_cast<long>(run);
        auto last = kids.begin() + static_cast<long>(end);
        std::stable_partition(first, last, [&](int k) { return is_assertion(rw, k, RX_LINE_START); });
        std::stable_partition(first, last, [&](int k) { return !is_assertion(rw, k, RX_LINE_END); });
        run = end == run ? run + 1 : end;
    }
    for (std::size_t i = 0; i < kids.size(); i++) {
        int k = kids[i];
        // Next to a newline just matched or about to be, the anchors hold.
        if (is_assertion(rw, k, RX_LINE_START) && i > 0 && is_newline_item(rw, kids[i - 1]))
            continue;
        if (is_assertion(rw, k, RX_LINE_END) && i + 1 < kids.size() && is_newline_item(rw, kids[i + 1]))
            continue;
        bool open = at_open && i == 0;
        bool close = before_close && i + 1 == kids.size();
        if (rw.terms[k].op == Op::Alt) {
            open_group(e);
            emit(e, k, map, true, true);
            e.out += "\\)";
        } else {
            emit(e, k, map, open, close);
        }
    }
}

void emit(Emitter &e, int t, CopyMap &map, bool at_open, bool before_close)
{
    const Term &n = e.rw.terms[t];
    switch (n.op) {
    case Op::Never: e.out += NEVER_TEXT; break;
    case Op::Byte: emit_byte(e, n.byte); break;
    case Op::Class: emit_class(e, e.rw.sets[n.set]); break;
    case Op::Backref: emit_backref(e, n.number, map); break;
    case Op::Assert: emit_assertion(e, n.assertion, at_open, before_close); break;
    case Op::Group: emit_group(e, t, map, at_open, before_close, false); break;
    case Op::Repeat: emit_repeat(e, t, map); break;
    case Op::Seq: emit_seq(e, t, map, at_open, before_close); break;
    case Op::Alt: {
        CopyMap before = map;
        std::vector<CopyMap> paths;
        for (std::size_t i = 0; i < n.kids.size(); i++) {
            if (i > 0)
                e.out += "\\|";
            CopyMap path = before;
            emit(e, n.kids[i], path, true, true);
            paths.push_back(path);
        }
        map = merge(before, paths);
        break;
    }
    }
}

// The pattern text; `failed` when a back-reference could not be written.
struct Emitted {
    std::string text;
    bool failed;
    bool lossy;
};

Emitted emit_pattern(const Rewriter &rw, int top, bool drop_failures)
{
    Emitter e{rw, std::string(), 1, false, drop_failures, false, 0};
    CopyMap map{};
    emit(e, top, map, true, true);
    return Emitted{std::move(e.out), e.failed, e.lossy};
}

} // namespace

const char *rx_rewrite(const char *pattern, std::size_t length, const unsigned char *fold,
                       RX_PROGRAM *out)
{
    out->pattern.clear();
    out->translate = translate_table(fold);
    out->ignore_case = fold != nullptr;
    out->nodes.clear();
    out->sets.clear();
    out->group_count = 0;
    out->exact = true;
    Parser p{reinterpret_cast<const unsigned char *>(pattern), length, 0, fold, out, 0, {false}, nullptr};
    out->root = parse_alternation(p);
    if (p.error)
        return p.error;

    Rewriter rw{};
    rw.budget = MAX_TERM_ENTRIES;
    rw.never = add_term(rw, make_term(Op::Never));
    rw.empty = add_term(rw, make_term(Op::Seq));
    ByteSet all;
    all.set();
    all.reset(0);
    Term any = make_term(Op::Class);
    any.set = 0;
    rw.sets.push_back(all);
    rw.any_byte = add_term(rw, std::move(any));
    rw.group_nullable.assign(static_cast<std::size_t>(out->group_count) + 1, false);
    rw.group_consumes.assign(static_cast<std::size_t>(out->group_count) + 1, false);

    std::vector<int> plain;
    for (int branch : out->nodes[out->root].children)
        plain.push_back(convert(rw, *out, branch));
    rw.budget = std::min(rw.budget, EDGE_COPIES * rw.entries + MAX_EDGE_ENTRIES);
    std::vector<int> variants;
    for (int b : plain)
        variants.push_back(rewrite_branch(rw, b));
    if (rw.too_big)
        return RX_ERR_TOO_BIG;

    Emitted e = emit_pattern(rw, alt(rw, variants), false);
    out->exact = !e.failed && !rw.inexact;
    if (!out->exact) {
        // The library's own \b and \B at the value's ends, rather than a wrong reference.
        e = emit_pattern(rw, alt(rw, plain), false);
        if (e.failed)
            e = emit_pattern(rw, alt(rw, plain), true);
    }
    if (rw.too_big || e.text.size() > MAX_PATTERN_BYTES)
        return RX_ERR_TOO_BIG;
    out->exact = out->exact && !e.lossy
                 && std::none_of(plain.begin(), plain.end(), [&](int b) { return leading_empty_backref(rw, b); });
    out->pattern = std::move(e.text);
    return nullptr;
}

const char *rx_compile(const char *pattern, std::size_t length, const unsigned char *fold,
                       char *fastmap, re_pattern_buffer *buffer, RX_PROGRAM *program)
{
    const char *error = rx_rewrite(pattern, length, fold, program);
    if (error)
        return error;
    // The library only reads the table; its member type just lacks the const.
    buffer->translate = const_cast<unsigned char *>(program->translate);
    buffer->fastmap = fastmap;
    error = re_compile_pattern(program->pattern.data(), program->pattern.size(), buffer);
    if (error)
        return error;
    if (re_compile_fastmap(buffer) != 0)
        return RX_ERR_MEMORY;
    return nullptr;
}

int rx_matches(re_pattern_buffer *buffer, const char *value, std::size_t length)
{
    regoff_t size = static_cast<regoff_t>(length);
    return re_search(buffer, value, size, 0, size, nullptr) >= 0 ? 1 : 0;
}

void rx_release(re_pattern_buffer *buffer)
{
    buffer->translate = nullptr;
    buffer->fastmap = nullptr;
    regfree(buffer);
}

namespace {

// The items every match of a branch consumes, in order, as far as the tree tells.
struct Required {
    const RX_PROGRAM &program;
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

void read_required(Required &r, int index)
{
    const RX_NODE &node = r.program.nodes[index];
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
    case RX_GROUP: {
        const RX_NODE &body = r.program.nodes[node.children[0]];
        if (body.children.size() == 1)
            read_required(r, body.children[0]);
        else
            end_run(r);
        break;
    }
    case RX_REPEAT:
        end_run(r);
        if (node.at_least_one) {
            read_required(r, node.children[0]);
            end_run(r);
        }
        break;
    case RX_CLASS:
        end_run(r);
        r.consumes = true;
        break;
    case RX_BACKREF:
    case RX_ALTERNATION: end_run(r); break;
    }
}

Required required_of(const RX_PROGRAM &program, const unsigned char *fold, int branch)
{
    Required r{program, fold, std::string(), std::string(), false};
    read_required(r, branch);
    end_run(r);
    return r;
}

} // namespace

bool rx_branch_literals(const RX_PROGRAM &program, const unsigned char *fold,
                        std::vector<std::string> *literals)
{
    literals->clear();
    for (int branch : program.nodes[program.root].children) {
        Required r = required_of(program, fold, branch);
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
    const std::vector<int> &branches = program.nodes[program.root].children;
    return std::any_of(branches.begin(), branches.end(),
                       [&](int b) { return !required_of(program, nullptr, b).consumes; });
}

bool rx_anchored_at_start(const RX_PROGRAM &program, const unsigned char *fold,
                          std::bitset<RX_BYTE_VALUES> *first)
{
    first->reset();
    for (int branch : program.nodes[program.root].children) {
        const std::vector<int> &kids = program.nodes[branch].children;
        std::size_t i = 0;
        bool anchored = false;
        for (; i < kids.size() && program.nodes[kids[i]].kind == RX_ASSERTION; i++) {
            RX_ASSERT a = program.nodes[kids[i]].assertion;
            anchored = anchored || a == RX_LINE_START || a == RX_VALUE_START;
        }
        if (!anchored || i == kids.size()) {
            first->reset();
            return false;
        }
        const RX_NODE &item = program.nodes[kids[i]];
        if (item.kind == RX_CLASS) {
            *first |= program.sets[item.set];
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
