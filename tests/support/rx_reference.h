// A matcher of dbregex's regular-expression dialect written from the
// dialect's description alone: its own parser and a plain backtracking
// search, for the tests to hold the dialect layer against.
#ifndef RX_REFERENCE_H
#define RX_REFERENCE_H

#include <bitset>
#include <string>
#include <vector>

constexpr int REF_BYTE_VALUES = 256;

// One node of a parsed pattern.
struct RefNode {
    enum Kind { LIT, SET, BACKREF, GROUP, ALT, SEQ, REPEAT, EDGE } kind = SEQ;
    unsigned char byte = 0;
    std::bitset<REF_BYTE_VALUES> set;
    int number = 0;
    bool plus = false;
    bool query = false;
    std::vector<RefNode> kids;
};

// Parses a pattern as the dialect reads it into root; nullptr, or the
// dialect's fault text. fold is the case-fold table under -i, else nullptr.
const char *ref_parse(const std::string &pattern, const unsigned char *fold, RefNode *root);

// 1 when some part of the value matches, 0 when none does; -1 when the
// search would take more than max_steps steps (0: no limit).
int ref_search(const RefNode &root, const std::string &value, const unsigned char *fold, long max_steps = 0);

#endif
