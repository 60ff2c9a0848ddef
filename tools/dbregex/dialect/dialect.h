// dialect: dbregex's regular-expression dialect, parsed once into a small tree
// and rewritten into an equivalent pattern for the GNU C library's regex run
// with syntax 0 (re_syntax_options left at 0) and the translate table given here.
// Nothing prints; every operation reports through its result.
#ifndef DBREGEX_DIALECT_H
#define DBREGEX_DIALECT_H

#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

struct re_pattern_buffer;

// Bytes of the value, and of the translate table.
constexpr int RX_BYTE_VALUES = 256;
// Groups open at once before a further one is a fault.
constexpr int RX_MAX_OPEN_GROUPS = 10;
// Back-references name groups 1 to 9.
constexpr int RX_MAX_BACKREF = 9;
// The byte next to which ^ and $ hold inside a value, and which . does not meet.
constexpr unsigned char RX_NEWLINE = '\n';
// A pattern of this many bytes or fewer is never refused for what it costs
// to compile.
constexpr std::size_t RX_NEVER_TOO_BIG = 20;

// The dialect's fault texts.
extern const char RX_ERR_INVALID[];       // "Invalid regular expression"
extern const char RX_ERR_OPEN_GROUP[];    // "Unmatched \\("
extern const char RX_ERR_CLOSE_GROUP[];   // "Unmatched \\)"
extern const char RX_ERR_PREMATURE[];     // "Premature end of regular expression"
extern const char RX_ERR_NESTING[];       // "Nesting too deep"
extern const char RX_ERR_TOO_BIG[];       // "Regular expression too big"
extern const char RX_ERR_MEMORY[];        // "Memory exhausted"

enum RX_KIND : unsigned char {
    RX_NEVER,       // matches nothing: a part that needs a NUL or an empty set
    RX_LITERAL,     // one ordinary byte: `byte`, as written
    RX_CLASS,       // one byte of the tree's sets[set]: ., [..], [^..], \w, \W
    RX_BACKREF,     // the text group `number` last matched
    RX_GROUP,       // \( children[0] \), numbered `number`
    RX_ALTERNATION, // children are the branches
    RX_SEQUENCE,    // children in order; none is the empty string
    RX_REPEAT,      // children[0] repeated as `repeat` says
    RX_ASSERTION    // an empty-string operator: `assertion`
};

enum RX_ASSERT : unsigned char {
    RX_LINE_START,      // ^
    RX_LINE_END,        // $
    RX_WORD_START,      // \<
    RX_WORD_END,        // \>
    RX_WORD_EDGE,       // \b
    RX_NOT_WORD_EDGE,   // \B
    RX_VALUE_START,     // \`
    RX_VALUE_END        // \'
};

enum RX_REPEAT_KIND : unsigned char {
    RX_STAR,        // *: any number of times
    RX_PLUS,        // +: at least once
    RX_OPTIONAL     // ?: at most once
};

// One node of the tree. Nodes are never changed once made: the rewrite
// builds new ones beside them and shares the parts it keeps.
struct RX_NODE {
    RX_KIND kind;
    unsigned char byte;         // RX_LITERAL
    RX_ASSERT assertion;        // RX_ASSERTION
    RX_REPEAT_KIND repeat;      // RX_REPEAT
    int number;                 // RX_GROUP, RX_BACKREF: the group's number as written
    int set;                    // RX_CLASS: index into RX_TREE::sets
    std::vector<int> children;
};

// What the tree knows of a group, by its number.
struct RX_GROUP_FACTS {
    bool may_be_empty;          // its body can match the empty string
    bool may_consume;           // its body can match at least one byte
    bool referenced;            // a back-reference names it
};

// The nodes of a pattern, made as the tree's constructors simplify them: a
// sequence holds no sequence and an alternation no alternation, a part that
// never matches sinks the sequence, group or `+` that needs it and drops out
// of an alternation, a value's NUL byte is never met. The never-matching
// node and the empty sequence are made once and shared.
struct RX_TREE {
    std::vector<RX_NODE> nodes;
    // Value bytes each RX_CLASS matches, folding already applied, NUL left out.
    std::vector<std::bitset<RX_BYTE_VALUES>> sets;
    std::vector<RX_GROUP_FACTS> groups;   // entry 0 unused
    int never;
    int empty;
    std::size_t size;           // nodes and their children made so far
    std::size_t budget;         // the most size allowed; past it, constructors give `never`
    bool too_big;               // the budget ran out
};

// The pattern as the library must be given it, and the dialect's tree it came from.
struct RX_PROGRAM {
    std::string pattern;              // for re_compile_pattern (may hold NUL bytes)
    const unsigned char *translate;   // 256-byte static table for re_pattern_buffer.translate
    bool ignore_case;                 // literals and sets compare through the fold table
    RX_TREE tree;
    int root;                         // the pattern as parsed, before the edge rewrite
    int group_count;
    // False when the library may depart from the dialect for this pattern:
    // the rewrite left \b and \B at the value's ends to the library, or a
    // back-reference met only through a repetition never matches, or the
    // library may take a back-reference reached with nothing consumed as met.
    bool exact;
    // What compiling `pattern` will cost the library, by the estimate.
    double compile_bytes;
    double compile_seconds;
    // The estimate passes the limits of compile.cpp, and RX_ERR_TOO_BIG is
    // reported for that alone: the tree, `pattern` and `exact` are still
    // whole, for the matcher to decide by its DFA or by measuring the compile.
    bool costly;
};

// Parses a pattern of the dialect and fills `out`; returns nullptr, or the dialect's
// error text. `fold` is the case-fold table under -i, else nullptr. The translate
// table lives until the next call with another `fold`.
const char *rx_rewrite(const char *pattern, std::size_t length, const unsigned char *fold,
                       RX_PROGRAM *out);

// Rewrites the pattern into `program`, sets the buffer's translate table and the
// caller's 256-byte fastmap, compiles and builds the fastmap. The buffer comes
// zeroed, or with a heap block in `buffer` and its size in `allocated`. Returns
// nullptr, or the dialect's error text, or for a fault the dialect does not list
// the library's own text.
const char *rx_compile(const char *pattern, std::size_t length, const unsigned char *fold,
                       char *fastmap, re_pattern_buffer *buffer, RX_PROGRAM *program);

// 1 when some part of the value (NUL-free, `length` bytes) matches, else 0;
// the library giving up counts as no match.
int rx_matches(re_pattern_buffer *buffer, const char *value, std::size_t length);

// What rx_search gives where the library gave up on the value.
constexpr int RX_GAVE_UP = -1;
// 1 when some part of the value (NUL-free, `length` bytes) matches, 0 when
// none does, RX_GAVE_UP when the library gave up (it ran out of memory).
int rx_search(re_pattern_buffer *buffer, const char *value, std::size_t length);

// Frees what the library allocated for the buffer; the fastmap stays the caller's.
void rx_release(re_pattern_buffer *buffer);

#endif
