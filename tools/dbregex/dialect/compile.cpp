// From a pattern of the dialect to a compiled pattern of the library: parse,
// rewrite the value's edges, emit, compile. Where the exact rewrite cannot
// be written, the plain tree is emitted and the program marked not exact.
#include "dbregex_private.h"

#include <algorithm>

const char RX_ERR_INVALID[] = "Invalid regular expression";
const char RX_ERR_OPEN_GROUP[] = "Unmatched \\(";
const char RX_ERR_CLOSE_GROUP[] = "Unmatched \\)";
const char RX_ERR_PREMATURE[] = "Premature end of regular expression";
const char RX_ERR_NESTING[] = "Nesting too deep";
const char RX_ERR_TOO_BIG[] = "Regular expression too big";
const char RX_ERR_MEMORY[] = "Memory exhausted";

namespace {

constexpr unsigned char UNDERSCORE = '_';
// Where the translate table sends `_`: a byte no value holds, and no word
// character, so that the library no longer takes `_` for one.
constexpr unsigned char WORD_BLIND = 0;

// Limits of the rewrite. Patterns within the dialect's 16384-byte compiled
// form stay below them, except where a \b or \B that can stand at an end of
// the match follows (or precedes) a long run of optional items: splitting on
// the first item that consumes grows with the square of the run, and so does
// the library's work on the result.
constexpr std::size_t MAX_PATTERN_BYTES = std::size_t{1} << 20;
constexpr std::size_t MAX_TREE_SIZE = 2 * MAX_PATTERN_BYTES;
// What the edge rewrite may add: a few copies of the tree, and a little more.
constexpr std::size_t EDGE_COPIES = 8;
constexpr std::size_t MAX_EDGE_SIZE = std::size_t{1} << 14;

// The most the library's compile of the emitted pattern may take, by the
// estimate of compile_cost.cpp, before the program is reported costly:
// rx_compile refuses it, the matcher measures the compile instead
// (compile_bound.cpp). The rates are rounded up for most shapes of
// pattern; measured, those within these take at most about 256 MB and a
// second on the machine the rates come from.
constexpr double MAX_COMPILE_BYTES = 256.0 * 1024 * 1024;
constexpr double MAX_COMPILE_SECONDS = 0.5;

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

} // namespace

const char *rx_rewrite(const char *pattern, std::size_t length, const unsigned char *fold,
                       RX_PROGRAM *out)
{
    out->pattern.clear();
    out->translate = translate_table(fold);
    out->ignore_case = fold != nullptr;
    out->exact = true;
    out->costly = false;
    rx_tree_start(&out->tree, MAX_TREE_SIZE);
    const char *error = rx_parse(reinterpret_cast<const unsigned char *>(pattern), length, fold, out);
    if (error)
        return error;

    RX_TREE &tree = out->tree;
    const std::size_t parsed_nodes = tree.nodes.size();
    const std::size_t parsed_sets = tree.sets.size();
    tree.budget = std::min(tree.budget, EDGE_COPIES * tree.size + MAX_EDGE_SIZE);
    bool inexact = false;
    int top = rx_exact_edges(tree, out->root, &inexact);
    if (tree.too_big)
        return RX_ERR_TOO_BIG;
    RX_EMITTED emitted = rx_emit(tree, top, MAX_PATTERN_BYTES);
    out->exact = !emitted.failed && !inexact;
    if (!out->exact) {
        // The library's own \b and \B at the value's ends, rather than a wrong reference.
        top = out->root;
        emitted = rx_emit(tree, top, MAX_PATTERN_BYTES);
    }
    RX_COMPILE_COST cost = rx_compile_cost(tree, top, MAX_COMPILE_BYTES);
    out->compile_bytes = cost.bytes;
    out->compile_seconds = cost.seconds;
    // What the rewrite added is not needed again.
    tree.nodes.resize(parsed_nodes);
    tree.sets.resize(parsed_sets);
    if (emitted.too_long)
        return RX_ERR_TOO_BIG;
    out->exact = out->exact && !emitted.lossy && !rx_leads_to_empty_backref(tree, out->root);
    out->pattern = std::move(emitted.text);
    out->costly = cost.unbounded || cost.bytes > MAX_COMPILE_BYTES || cost.seconds > MAX_COMPILE_SECONDS;
    return out->costly ? RX_ERR_TOO_BIG : nullptr;
}

const char *rx_compile(const char *pattern, std::size_t length, const unsigned char *fold,
                       char *fastmap, re_pattern_buffer *buffer, RX_PROGRAM *program)
{
    const char *error = rx_rewrite(pattern, length, fold, program);
    if (error)
        return error;
    return rx_library_compile(*program, fastmap, buffer);
}
