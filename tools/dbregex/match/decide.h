// decide: the patterns whose matches dbregex finds without the regex
// library, and the walks over a run of records that find them; the shapes
// come from the pattern's analysis (analysis.h). Each rule
// holds for the pattern as the library is given it; the library is asked
// only where no rule decides. A match of such a pattern exists in a value
// exactly where the shape below lies in it, for these reasons:
// - Existence: the library answers whether some part of the value matches.
//   A top-level alternation has a match where one of its branches has one.
// - Ends of a branch: where a branch starts or ends with X*, X? or X+ of a
//   one-byte item X (an ordinary character or a set), or with X X*, X* X,
//   X X? or X? X, the item's repetition can be cut to nothing (*, ?) or one
//   byte (+, and the pair): a match of the longer form holds, at its one
//   end, a match of the shorter, and a match of the shorter is one of the
//   longer. Nothing at the ends but one-byte items and a run of ordinary
//   characters is left in a branch that gets a shape.
// - Literal shape: a branch of one-byte items only, the longest run of
//   ordinary characters among them its literal, matches where the literal
//   lies in the value and each item before and after it fits the byte next
//   to it, inside the value. Bytes compare as the library compares them,
//   through the translate table (the case fold under -i, `_` sent to a byte
//   no value holds): a value byte meets an ordinary character exactly when
//   their folds are equal, and a set holds the value bytes it meets.
// - Clearing: a record in whose bytes no literal of the prefilter's starts
//   holds no value with a match (prefilter.h); nor does one in whose bytes
//   no place starts a class sequence of some top-level branch (analysis.h),
//   each item meeting the byte at its place: the items of a branch's match
//   lie in one value, inside the record. A place whose sequence runs on
//   into the next record only makes the record it starts in a candidate.
// - Anchored shape: a branch of ^ or \` and then one one-byte item matches
//   where the value's first byte fits the item, or, for ^, a byte of the
//   value just after a newline in it does.
// The value is the field's bytes up to a NUL, or without trailing blanks
// where it has none; every byte it holds lies in one field of the record.
#ifndef DECIDE_H
#define DECIDE_H

#include "analysis.h"
#include "dbtable.h"
#include "scan.h"
#include "search.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum RX_DECIDE_RULE : unsigned char {
    RX_DECIDE_NONE,       // records go to the record test one by one
    RX_DECIDE_CLEAR,      // the records in whose bytes no literal starts are cleared
    RX_DECIDE_CLEAR_CLASSES,   // the same for the branches' class sequences, where there is no literal
    RX_DECIDE_LITERAL,    // every branch has a literal shape
    RX_DECIDE_ANCHORED    // every branch has an anchored shape
};

struct RX_DECIDER {
    RX_DECIDE_RULE rule;
    const unsigned char *fold;          // case_fold_table under -i, else identity_table
    std::vector<RX_SHAPE> shapes;       // RX_DECIDE_LITERAL: one per branch
    LITERAL_SCAN scan;                  // RX_DECIDE_LITERAL: the shapes' literals
    LITERAL_SCAN clear_scan;            // RX_DECIDE_CLEAR: the prefilter's literals (or required set)
    // RX_DECIDE_CLEAR: further literals every match holds, each of them;
    // a record the clear scan leaves must hold all of these too.
    std::vector<LITERAL_SCAN> every_scans;
    CLASS_SCAN class_scan;              // RX_DECIDE_CLEAR_CLASSES: one class sequence per branch
    RX_ITEM first;                      // RX_DECIDE_ANCHORED: the first byte of a value
    RX_ITEM after_newline;              // RX_DECIDE_ANCHORED: a byte after a newline
    // Per table: for each byte of a record, 1 + the index of the field
    // holding it, or 0 for the flag and the bytes after the last field.
    std::vector<uint16_t> field_of;
    // Per table: where each field that is not empty starts in a record.
    std::vector<uint32_t> field_starts;
};

// Chooses the rule from the pattern's analysis; `fold` is the case-fold
// table under -i, else null. `literals` is the prefilter's scan, or null
// where it has none; the clearing rule takes a copy.
void rx_decider_prepare(RX_DECIDER *decider, const RX_ANALYSIS &analysis, const unsigned char *fold,
                        const LITERAL_SCAN *literals);
// The per-table and per-run calls, on the matcher's decider, are the
// driver's slots: rx_matcher_table and rx_records_sift (matcher.h).

#endif
