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

// The dialect's fault texts.
extern const char RX_ERR_INVALID[];       // "Invalid regular expression"
extern const char RX_ERR_OPEN_GROUP[];    // "Unmatched \\("
extern const char RX_ERR_CLOSE_GROUP[];   // "Unmatched \\)"
extern const char RX_ERR_PREMATURE[];     // "Premature end of regular expression"
extern const char RX_ERR_NESTING[];       // "Nesting too deep"
extern const char RX_ERR_TOO_BIG[];       // "Regular expression too big"
extern const char RX_ERR_MEMORY[];        // "Memory exhausted"

enum RX_KIND : unsigned char {
    RX_LITERAL,     // one ordinary byte: `byte`, as written
    RX_CLASS,       // one byte of sets[set]: ., [..], [^..], \w, \W
    RX_BACKREF,     // the text group `number` last matched
    RX_GROUP,       // \( children[0] \), numbered `number`
    RX_ALTERNATION, // children are the branches (each an RX_SEQUENCE)
    RX_SEQUENCE,    // children in order; none is the empty string
    RX_REPEAT,      // children[0] repeated: `at_least_one` for +, `at_most_one` for ?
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

struct RX_NODE {
    RX_KIND kind;
    unsigned char byte;       // RX_LITERAL
    RX_ASSERT assertion;      // RX_ASSERTION
    bool at_least_one;        // RX_REPEAT
    bool at_most_one;         // RX_REPEAT
    int number;               // RX_GROUP, RX_BACKREF
    int set;                  // RX_CLASS: index into RX_PROGRAM::sets
    std::vector<int> children;
};

// The pattern as the library must be given it, and the dialect's tree it came from.
struct RX_PROGRAM {
    std::string pattern;              // for re_compile_pattern (may hold NUL bytes)
    const unsigned char *translate;   // 256-byte static table for re_pattern_buffer.translate
    bool ignore_case;                 // literals and sets compare through the fold table
    std::vector<RX_NODE> nodes;       // the parse tree; nodes[root] is an RX_ALTERNATION
    int root;
    // Value bytes each RX_CLASS matches, folding already applied.
    std::vector<std::bitset<RX_BYTE_VALUES>> sets;
    int group_count;
    // False when the library may depart from the dialect for this pattern:
    // the rewrite left \b and \B at the value's ends to the library, or a
    // back-reference met only through a repetition never matches, or the
    // library may take a back-reference reached with nothing consumed as met.
    bool exact;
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

// Frees what the library allocated for the buffer; the fastmap stays the caller's.
void rx_release(re_pattern_buffer *buffer);

// Analyses of a parsed pattern, for the search's shortcuts. `fold` is the
// table the program was rewritten with. The items of a top-level branch
// that every match consumes in order are read through empty-string
// operators, groups of a single branch and the body of a `+`; a `*`, a `?`,
// a back-reference or a group of several branches ends a run of them.

// For each top-level branch, the longest run of ordinary characters that
// every match of the branch holds as consecutive bytes of the value, folded
// under -i. False, with `literals` empty, when some branch has no such run.
bool rx_branch_literals(const RX_PROGRAM &program, const unsigned char *fold,
                        std::vector<std::string> *literals);

// False only when every top-level branch holds an ordinary character or a
// set among the items every match consumes.
bool rx_may_match_empty(const RX_PROGRAM &program);

// True when every top-level branch is empty-string operators, ^ or \` among
// them, and then an ordinary character or a set: every match then starts at
// the value's start or just after a newline, on a byte of `first`.
bool rx_anchored_at_start(const RX_PROGRAM &program, const unsigned char *fold,
                          std::bitset<RX_BYTE_VALUES> *first);

#endif
