// The pattern's automaton: the parsed tree compiled into Thompson
// instructions over byte classes, and the one step that both the lazy DFA
// and the simulation take at each place of the value.
#include "dfa.h"

#include <algorithm>
#include <unordered_map>

namespace {

constexpr unsigned char NEWLINE = '\n';
constexpr std::int32_t NONE = -1;

using ByteSet = std::bitset<RX_BYTE_VALUES>;

bool is_word_byte(int b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

RX_SIDE_KIND kind_of_byte(int b)
{
    return b == NEWLINE ? RX_KIND_NEWLINE : is_word_byte(b) ? RX_KIND_WORD : RX_KIND_OTHER;
}

// Whether an empty-string operator holds between a byte of kind `before`
// and one of kind `after`.
bool assertion_holds(RX_ASSERT a, RX_SIDE_KIND before, RX_SIDE_KIND after)
{
    const bool at_start = before == RX_KIND_EDGE;
    const bool at_end = after == RX_KIND_EDGE;
    const bool word_before = before == RX_KIND_WORD;
    const bool word_after = after == RX_KIND_WORD;
    switch (a) {
    case RX_LINE_START: return at_start || before == RX_KIND_NEWLINE;
    case RX_LINE_END: return at_end || after == RX_KIND_NEWLINE;
    case RX_WORD_START: return word_after && !word_before;
    case RX_WORD_END: return word_before && !word_after;
    case RX_WORD_EDGE: return at_start || at_end || word_before != word_after;
    case RX_NOT_WORD_EDGE: return !at_start && !at_end && word_before == word_after;
    case RX_VALUE_START: return at_start;
    case RX_VALUE_END: return at_end;
    }
    return false;
}

struct Builder {
    const RX_PROGRAM &program;
    RX_NFA &nfa;
    std::vector<ByteSet> byte_sets;   // by set: the value bytes
    std::unordered_map<ByteSet, std::int32_t> set_index;
    bool failed;
    bool uses[RX_VALUE_END + 1];            // by assertion: the pattern holds one
    RX_SIDE_KIND kept_kind[RX_SIDE_KINDS];  // the kind before a place, as the pattern tells it
};

// Which kinds before a place the pattern's operators tell apart: a word
// byte from another only through the word operators, a newline from
// another byte only through ^, the value's start from a byte that is no
// word byte only through ^, \`, \b and \B (\< and \> see no word byte there).
void keep_kinds(Builder &b)
{
    const bool word = b.uses[RX_WORD_START] || b.uses[RX_WORD_END] || b.uses[RX_WORD_EDGE]
                      || b.uses[RX_NOT_WORD_EDGE];
    const bool edge = b.uses[RX_LINE_START] || b.uses[RX_VALUE_START] || b.uses[RX_WORD_EDGE]
                      || b.uses[RX_NOT_WORD_EDGE];
    b.kept_kind[RX_KIND_EDGE] = edge ? RX_KIND_EDGE : RX_KIND_OTHER;
    b.kept_kind[RX_KIND_NEWLINE] = b.uses[RX_LINE_START] ? RX_KIND_NEWLINE : RX_KIND_OTHER;
    b.kept_kind[RX_KIND_WORD] = word ? RX_KIND_WORD : RX_KIND_OTHER;
    b.kept_kind[RX_KIND_OTHER] = RX_KIND_OTHER;
}

std::int32_t add(Builder &b, RX_NFA_OP op, std::int32_t next, std::int32_t alt = NONE,
                 RX_ASSERT assertion = RX_LINE_START)
{
    if (b.nfa.insts.size() >= RX_NFA_MAX_INSTRUCTIONS) {
        b.failed = true;
        return 0;
    }
    b.nfa.insts.push_back(RX_NFA_INST{op, assertion, next, alt});
    return static_cast<std::int32_t>(b.nfa.insts.size()) - 1;
}

std::int32_t set_of(Builder &b, const ByteSet &bytes)
{
    auto found = b.set_index.find(bytes);
    if (found != b.set_index.end())
        return found->second;
    const std::int32_t index = static_cast<std::int32_t>(b.byte_sets.size());
    b.byte_sets.push_back(bytes);
    b.set_index.emplace(bytes, index);
    return index;
}

// The value bytes an ordinary character meets: those the library's table
// translates as it translates the character. A value holds no NUL.
ByteSet character_bytes(const RX_PROGRAM &program, unsigned char c)
{
    ByteSet bytes;
    for (int v = 1; v < RX_BYTE_VALUES; v++)
        bytes[v] = program.translate[v] == program.translate[c];
    return bytes;
}

// Compiles node t so that it goes on to k; returns its entry. Built from
// the end backwards, each part knows where it leads before it is made.
std::int32_t compile(Builder &b, int t, std::int32_t k)
{
    if (b.failed)
        return 0;
    const RX_TREE &tree = b.program.tree;
    const RX_NODE &n = tree.nodes[t];
    switch (n.kind) {
    case RX_NEVER: return add(b, RX_OP_FAIL, NONE);
    case RX_LITERAL: return add(b, RX_OP_BYTE, k, set_of(b, character_bytes(b.program, n.byte)));
    case RX_CLASS: return add(b, RX_OP_BYTE, k, set_of(b, tree.sets[n.set]));
    case RX_BACKREF: b.failed = true; return 0;
    case RX_ASSERTION:
        b.uses[n.assertion] = true;
        return add(b, RX_OP_ASSERT, k, NONE, n.assertion);
    case RX_GROUP: return compile(b, n.children[0], k);
    case RX_SEQUENCE:
        for (std::size_t i = n.children.size(); i-- > 0;)
            k = compile(b, n.children[i], k);
        return k;
    case RX_ALTERNATION: {
        std::int32_t entry = compile(b, n.children.back(), k);
        for (std::size_t i = n.children.size() - 1; i-- > 0;)
            entry = add(b, RX_OP_SPLIT, compile(b, n.children[i], k), entry);
        return entry;
    }
    case RX_REPEAT: {
        if (n.repeat == RX_OPTIONAL)
            return add(b, RX_OP_SPLIT, compile(b, n.children[0], k), k);
        const std::int32_t loop = add(b, RX_OP_SPLIT, NONE, k);
        const std::int32_t body = compile(b, n.children[0], loop);
        if (b.failed)
            return 0;
        b.nfa.insts[static_cast<std::size_t>(loop)].next = body;
        return n.repeat == RX_STAR ? loop : body;
    }
    }
    return 0;
}

// The classes: bytes that every set, the word characters and the newline
// take or leave alike share one.
void make_classes(Builder &b)
{
    RX_NFA &nfa = b.nfa;
    std::vector<ByteSet> splitters = b.byte_sets;
    ByteSet word, newline;
    for (int v = 0; v < RX_BYTE_VALUES; v++)
        word[v] = is_word_byte(v);
    newline.set(NEWLINE);
    splitters.push_back(word);
    splitters.push_back(newline);
    int of[RX_BYTE_VALUES] = {};
    int count = 1;
    for (const ByteSet &s : splitters) {
        // Each class splits into its bytes in s and those not in it.
        int in_class[RX_BYTE_VALUES * 2];
        std::fill(in_class, in_class + 2 * count, -1);
        int renumbered = 0;
        // A value holds no NUL: it goes with byte 1, and makes no class of its own.
        for (int v = 0; v < RX_BYTE_VALUES; v++) {
            int &to = in_class[2 * of[v] + (s[v == 0 ? 1 : v] ? 1 : 0)];
            if (to < 0)
                to = renumbered++;
            of[v] = to;
        }
        count = renumbered;
    }
    nfa.classes = count;
    nfa.class_kind.assign(static_cast<std::size_t>(count), RX_KIND_OTHER);
    for (int v = 0; v < RX_BYTE_VALUES; v++) {
        nfa.byte_class[v] = static_cast<unsigned char>(of[v]);
        nfa.class_kind[static_cast<std::size_t>(of[v])] = kind_of_byte(v);
    }
    nfa.class_before.assign(static_cast<std::size_t>(count), RX_KIND_OTHER);
    for (int c = 0; c < count; c++)
        nfa.class_before[static_cast<std::size_t>(c)] = b.kept_kind[nfa.class_kind[static_cast<std::size_t>(c)]];
    nfa.start_before = b.kept_kind[RX_KIND_EDGE];
    nfa.class_sets.assign(b.byte_sets.size(), RX_CLASS_SET());
    for (std::size_t s = 0; s < b.byte_sets.size(); s++)
        for (int v = 1; v < RX_BYTE_VALUES; v++)
            if (b.byte_sets[s][v])
                nfa.class_sets[s].set(static_cast<std::size_t>(of[v]));
}

void make_work(RX_NFA_WORK *work, std::size_t instructions)
{
    work->seen_dense.assign(instructions, 0);
    work->seen_sparse.assign(instructions, 0);
    work->moved_dense.assign(instructions, 0);
    work->moved_sparse.assign(instructions, 0);
    work->seen_count = 0;
    work->moved_count = 0;
    // Each instruction is expanded once and pushes at most two, after the
    // threads and the start.
    work->stack.clear();
    work->stack.reserve(3 * instructions + 1);
    for (std::vector<std::int32_t> &t : work->threads) {
        t.clear();
        t.reserve(instructions);
    }
}

bool in_set(const std::vector<std::int32_t> &dense, const std::vector<std::int32_t> &sparse, std::int32_t count,
            std::int32_t pc)
{
    const std::int32_t at = sparse[static_cast<std::size_t>(pc)];
    return at < count && dense[static_cast<std::size_t>(at)] == pc;
}

} // namespace

bool rx_nfa_build(RX_NFA *nfa, RX_NFA_WORK *work, const RX_PROGRAM &program)
{
    *nfa = RX_NFA{};
    Builder b{program, *nfa, {}, {}, false, {}, {}};
    const std::int32_t match = add(b, RX_OP_MATCH, NONE);
    nfa->start = compile(b, program.root, match);
    if (b.failed) {
        *nfa = RX_NFA{};
        return false;
    }
    keep_kinds(b);
    make_classes(b);
    for (int a = 0; a <= RX_VALUE_END; a++)
        for (int before = 0; before < RX_SIDE_KINDS; before++)
            for (int after = 0; after < RX_SIDE_KINDS; after++)
                nfa->holds[a][before][after] = assertion_holds(static_cast<RX_ASSERT>(a),
                                                               static_cast<RX_SIDE_KIND>(before),
                                                               static_cast<RX_SIDE_KIND>(after));
    make_work(work, nfa->insts.size());
    return true;
}

bool rx_nfa_step(const RX_NFA &nfa, RX_NFA_WORK &w, const std::int32_t *threads, std::size_t count,
                 RX_SIDE_KIND before, int cls, std::vector<std::int32_t> &out)
{
    const RX_SIDE_KIND after = cls == RX_NFA_END ? RX_KIND_EDGE : nfa.class_kind[static_cast<std::size_t>(cls)];
    w.seen_count = 0;
    w.moved_count = 0;
    w.stack.clear();
    out.clear();
    w.stack.push_back(nfa.start);
    w.stack.insert(w.stack.end(), threads, threads + count);
    while (!w.stack.empty()) {
        const std::int32_t pc = w.stack.back();
        w.stack.pop_back();
        if (in_set(w.seen_dense, w.seen_sparse, w.seen_count, pc))
            continue;
        w.seen_sparse[static_cast<std::size_t>(pc)] = w.seen_count;
        w.seen_dense[static_cast<std::size_t>(w.seen_count++)] = pc;
        const RX_NFA_INST &inst = nfa.insts[static_cast<std::size_t>(pc)];
        switch (inst.op) {
        case RX_OP_MATCH: return true;
        case RX_OP_FAIL: break;
        case RX_OP_BYTE:
            if (cls != RX_NFA_END && nfa.class_sets[static_cast<std::size_t>(inst.alt)][static_cast<std::size_t>(cls)]
                && !in_set(w.moved_dense, w.moved_sparse, w.moved_count, inst.next)) {
                w.moved_sparse[static_cast<std::size_t>(inst.next)] = w.moved_count;
                w.moved_dense[static_cast<std::size_t>(w.moved_count++)] = inst.next;
                out.push_back(inst.next);
            }
            break;
        case RX_OP_SPLIT:
            w.stack.push_back(inst.alt);
            w.stack.push_back(inst.next);
            break;
        case RX_OP_ASSERT:
            if (nfa.holds[inst.assertion][before][after])
                w.stack.push_back(inst.next);
            break;
        }
    }
    return false;
}
