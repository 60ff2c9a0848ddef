// The parser: a pattern of the dialect, read once from left to right into
// the tree. Which bytes are operators depends on what stands before them in
// the branch, so the branch keeps two facts as it goes: whether an item
// stands before, and whether the last thing read was an empty-string operator.
#include "dbregex_private.h"

#include <vector>

namespace {

constexpr unsigned char BACKSLASH = '\\';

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

// What one step of a branch read: an item, or an empty-string operator.
struct Parsed {
    int node;
    bool item;
};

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

unsigned char folded(const Parser &p, unsigned char c)
{
    return p.fold ? p.fold[c] : c;
}

RX_TREE &tree_of(Parser &p)
{
    return p.out->tree;
}

RX_BYTE_SET word_set()
{
    RX_BYTE_SET set;
    for (int b = 0; b < RX_BYTE_VALUES; b++)
        set[b] = is_word_byte(b);
    return set;
}

Parsed item(int node)
{
    return Parsed{node, true};
}

Parsed empty_string_operator(Parser &p, RX_ASSERT assertion)
{
    return Parsed{rx_assertion(tree_of(p), assertion), false};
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
    RX_BYTE_SET members;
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
    RX_BYTE_SET set;
    for (int b = 0; b < RX_BYTE_VALUES; b++)
        set[b] = members[folded(p, static_cast<unsigned char>(b))] != negated;
    return rx_class(tree_of(p), set);
}

// `$` at p.pos is an anchor when, past any two-byte empty-string operators, the
// pattern ends or goes on with a newline, `\)` or `\|`.
bool dollar_is_anchor(const Parser &p)
{
    std::size_t q = p.pos + 1;
    while (q + 1 < p.length && p.text[q] == BACKSLASH && is_edge_operator(p.text[q + 1]))
        q += 2;
    if (q == p.length || p.text[q] == RX_NEWLINE)
        return true;
    return q + 1 < p.length && p.text[q] == BACKSLASH && (p.text[q + 1] == ')' || p.text[q + 1] == '|');
}

// Whether p.pos stands on the `\|` or `\)` that ends a branch.
bool at_branch_end(const Parser &p)
{
    return p.text[p.pos] == BACKSLASH && p.pos + 1 < p.length
           && (p.text[p.pos + 1] == '|' || p.text[p.pos + 1] == ')');
}

int parse_alternation(Parser &p);

// Reads a group; p.pos stands just past its `\(`.
int parse_group(Parser &p)
{
    if (p.open_groups == RX_MAX_OPEN_GROUPS) {
        p.error = RX_ERR_NESTING;
        return -1;
    }
    RX_TREE &tree = tree_of(p);
    int number = ++p.out->group_count;
    p.closed.push_back(false);
    tree.groups.push_back(RX_GROUP_FACTS{});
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
    tree.groups[number].may_be_empty = rx_may_be_empty(tree, body);
    tree.groups[number].may_consume = rx_may_consume(tree, body);
    return rx_group(tree, number, body);
}

// Reads a backslash and the byte after it (not `\|` or `\)`): an operator,
// a back-reference to a group closed before it, or that byte as an ordinary one.
Parsed parse_escape(Parser &p)
{
    if (p.pos + 1 == p.length) {
        p.error = RX_ERR_INVALID;
        return item(-1);
    }
    unsigned char next = p.text[p.pos + 1];
    p.pos += 2;
    RX_TREE &tree = tree_of(p);
    switch (next) {
    case '(': return item(parse_group(p));
    case 'w': return item(rx_class(tree, word_set()));
    case 'W': return item(rx_class(tree, ~word_set()));
    case '<': return empty_string_operator(p, RX_WORD_START);
    case '>': return empty_string_operator(p, RX_WORD_END);
    case 'b': return empty_string_operator(p, RX_WORD_EDGE);
    case 'B': return empty_string_operator(p, RX_NOT_WORD_EDGE);
    case '`': return empty_string_operator(p, RX_VALUE_START);
    case '\'': return empty_string_operator(p, RX_VALUE_END);
    default: break;
    }
    int number = next - '0';
    if (number >= 1 && number <= RX_MAX_BACKREF && number <= p.out->group_count && p.closed[number]) {
        tree.groups[number].referenced = true;
        return item(rx_backref(tree, number));
    }
    return item(rx_literal(tree, next));
}

// Reads a run of repetition operators, which acts as one, and applies it to
// the last part of the branch.
void parse_repeat(Parser &p, std::vector<int> &parts)
{
    bool all_plus = true;
    bool all_query = true;
    while (p.pos < p.length && is_repeat_operator(p.text[p.pos])) {
        all_plus = all_plus && p.text[p.pos] == '+';
        all_query = all_query && p.text[p.pos] == '?';
        p.pos++;
    }
    RX_REPEAT_KIND repeat = all_plus ? RX_PLUS : all_query ? RX_OPTIONAL : RX_STAR;
    parts.back() = rx_repeat(tree_of(p), parts.back(), repeat);
}

// Reads one byte that is not a backslash: a bracket expression, an anchor
// where it is one, `.`, or an ordinary character.
Parsed parse_atom(Parser &p, bool have_item)
{
    RX_TREE &tree = tree_of(p);
    unsigned char c = p.text[p.pos];
    if (c == '[')
        return item(parse_bracket(p));
    bool after_newline = p.pos > 0 && p.text[p.pos - 1] == RX_NEWLINE;
    bool is_anchor = (c == '^' && (!have_item || after_newline)) || (c == '$' && dollar_is_anchor(p));
    p.pos++;
    if (is_anchor)
        return empty_string_operator(p, c == '^' ? RX_LINE_START : RX_LINE_END);
    if (c == '.') {
        RX_BYTE_SET dot;
        dot.set();
        dot.reset(RX_NEWLINE);
        return item(rx_class(tree, dot));
    }
    return item(rx_literal(tree, c));
}

bool is_word_operator(RX_ASSERT a)
{
    return a == RX_WORD_EDGE || a == RX_NOT_WORD_EDGE || a == RX_WORD_START || a == RX_WORD_END;
}

// Two word operators at one place: the one that says both, or false when
// they cannot both hold. \< and \> are word edges, \B is none, and \< and
// \> exclude each other.
bool combine_word_operators(RX_ASSERT a, RX_ASSERT b, RX_ASSERT *both)
{
    if (a == b) {
        *both = a;
        return true;
    }
    if (a == RX_WORD_EDGE || b == RX_WORD_EDGE) {
        *both = a == RX_WORD_EDGE ? b : a;
        return *both != RX_NOT_WORD_EDGE;
    }
    return false;
}

// Adds an empty-string operator to the branch's parts. Operators side by
// side hold at one place, so the run of them keeps each once, and at most
// one word operator; where two cannot both hold, nothing matches.
void add_operator(RX_TREE &tree, std::vector<int> &parts, int node)
{
    const RX_ASSERT added = tree.nodes[node].assertion;
    for (std::size_t i = parts.size(); i-- > 0 && tree.nodes[parts[i]].kind == RX_ASSERTION;) {
        RX_ASSERT present = tree.nodes[parts[i]].assertion;
        if (present == added)
            return;
        if (!is_word_operator(present) || !is_word_operator(added))
            continue;
        RX_ASSERT both;
        if (!combine_word_operators(present, added, &both)) {
            parts.push_back(tree.never);
            return;
        }
        if (both == added)
            parts[i] = node;
        return;
    }
    parts.push_back(node);
}

// Reads one branch, up to the end of the pattern, `\|` or `\)`. A repetition
// operator right after an empty-string operator is an ordinary character, as
// it is where no item stands before it.
int parse_branch(Parser &p)
{
    std::vector<int> parts;
    bool have_item = false;       // an item stands before, in this branch
    bool after_operator = false;  // the last thing read was an empty-string operator
    while (p.pos < p.length && !at_branch_end(p)) {
        unsigned char c = p.text[p.pos];
        if (is_repeat_operator(c) && have_item && !after_operator) {
            parse_repeat(p, parts);
            continue;
        }
        Parsed next = c == BACKSLASH ? parse_escape(p) : parse_atom(p, have_item);
        if (p.error)
            return -1;
        if (next.item)
            parts.push_back(next.node);
        else
            add_operator(tree_of(p), parts, next.node);
        have_item = have_item || next.item;
        after_operator = !next.item;
    }
    return rx_sequence(tree_of(p), parts);
}

// Reads branches up to the end of the pattern or, inside a group, its `\)`.
int parse_alternation(Parser &p)
{
    std::vector<int> branches;
    for (;;) {
        int branch = parse_branch(p);
        if (p.error)
            return -1;
        branches.push_back(branch);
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
    return rx_alternation(tree_of(p), branches);
}

} // namespace

const char *rx_parse(const unsigned char *text, std::size_t length, const unsigned char *fold,
                     RX_PROGRAM *out)
{
    out->group_count = 0;
    Parser p{text, length, 0, fold, out, 0, {false}, nullptr};
    out->root = parse_alternation(p);
    return p.error;
}
