// analysis: what the matcher reads off a parsed pattern, once per pattern,
// before the first table: for each top-level branch the literal every match
// holds, the few literals one of which every match holds, whether a match
// may be empty, how a match starts, and the shapes whose matches the
// deciders find without the library. The prefilter and the deciders choose
// their rules from it and keep no tree.
//
// The items of a top-level branch are the children of its sequence (or the
// branch itself). What every match consumes in order is read through
// empty-string operators, groups of a single branch and the body of a `+`;
// a `*`, a `?`, a back-reference or a group of several branches ends a run
// of ordinary characters. Bytes are compared as the library compares them,
// through `fold` (the case fold under -i, else none): a value byte meets an
// ordinary character exactly when their folds are equal; a value holds no NUL.
//
// A required set of a part of the tree is a few literals such that every
// match of the part holds one of them as consecutive bytes: a run of
// ordinary characters is a set of one; a group of several branches has the
// union of its branches' sets, where each branch has one; in a sequence
// (read as above) each item's set serves, and the best is kept: the one
// whose shortest literal is longest, of those the one with fewer literals,
// of those the first. A `*`, a `?` and a back-reference have none. Empty-
// string operators only rule ways through the tree out: every match
// consumes the bytes of some way through it, and each way holds a literal
// of the set. Every way through the pattern sent to the library is one
// through the tree, with at most a byte more before and after (prefilter.h).
//
// A required class sequence of a branch is one to SCAN_CLASS_ITEMS one-byte
// items (ordinary characters, as the value bytes whose fold is theirs, and
// sets) that every match of the branch consumes as consecutive bytes: read
// as the runs of ordinary characters are, except that a set does not end
// the run. Only items that meet few bytes serve (at most 64, and a set the
// class scan can look up); of the runs of serving items, the one whose
// items meet the smallest share of byte values, multiplied, is kept (the
// first of equals): a longer run of narrow sets before a shorter one.
#ifndef ANALYSIS_H
#define ANALYSIS_H

#include "dialect.h"
#include "scan.h"

#include <array>
#include <string>
#include <vector>

// The value bytes a one-byte item (an ordinary character or a set) meets.
typedef std::array<bool, RX_BYTE_VALUES> RX_ITEM;

// A branch of one-byte items only, after the repetitions at its ends are
// cut (see decide.h): its longest run of ordinary characters (the first of
// equals, folded under -i) and the one-byte items before it (nearest last)
// and after it (nearest first).
struct RX_SHAPE {
    std::string literal;
    std::vector<RX_ITEM> before;
    std::vector<RX_ITEM> after;
};

constexpr std::size_t RX_EVERY_RUN_MOST = 4;

struct RX_ANALYSIS {
    // For each top-level branch, the longest run of ordinary characters that
    // every match of the branch holds as consecutive bytes of the value,
    // folded under -i; empty when some branch has no such run.
    std::vector<std::string> literals;
    // The pattern's required set: the union of one set per top-level
    // branch, folded under -i, no literal twice and none holding another;
    // empty where some branch has none or the union holds more than the
    // wide scan looks for in one pass.
    std::vector<std::string> required;
    // For each top-level branch, its required class sequence; empty where
    // some branch has none or there are more branches than the class scan
    // looks for in one pass.
    std::vector<std::vector<RX_ITEM>> classes;
    // Where the pattern is one top-level branch: runs of ordinary
    // characters that every match holds, each of them, in the same value
    // (folded under -i; none held by another; the longest first, at most
    // RX_EVERY_RUN_MOST). A record that lacks any of them holds no match.
    std::vector<std::string> every_run;
    // Some top-level branch holds neither an ordinary character nor a set
    // among the items every match consumes.
    bool may_match_empty;
    // Every top-level branch is empty-string operators, ^ or \` among them,
    // and then an ordinary character or a set: every match then starts at the
    // value's start or just after a newline, on a byte of `first`.
    bool anchored;
    // Every top-level branch has a literal shape: no empty-string operator,
    // one-byte items and their repetitions only, a run of ordinary characters
    // left after the cut. One shape per branch.
    bool literal_shaped;
    std::vector<RX_SHAPE> shapes;
    // Every top-level branch has an anchored shape: ^ or \`, then items that
    // cut to one one-byte item. The pattern then matches a value exactly
    // where its first byte is one of `first`, or a byte just after a newline
    // in it is one of `after_newline` (the items of the branches with ^).
    bool anchor_shaped;
    RX_ITEM after_newline;
    // Where `anchored` or `anchor_shaped` holds: the value bytes that the
    // first item of some branch meets (for a repetition, its body).
    RX_ITEM first;
};

// Reads the analyses off the program's parsed tree; `fold` is the table it
// was rewritten with (the case fold under -i, else null).
void rx_analyse(RX_ANALYSIS *analysis, const RX_PROGRAM &program, const unsigned char *fold);

#endif
