// The shape of pattern on which the C library's regex departs from the
// dialect: an empty-string operator at the start of a group repeated with
// * or +, tested on the first pass only. The tests hold the automaton to
// the library everywhere else.
#ifndef LIBRARY_FAULTS_H
#define LIBRARY_FAULTS_H

#include "dialect.h"
#include "dbregex_private.h"

// Whether an empty-string operator can open the body of a repetition
// somewhere in t: the shape the library gets wrong.
inline bool opens_with_operator(const RX_TREE &tree, int t)
{
    const RX_NODE &n = tree.nodes[t];
    switch (n.kind) {
    case RX_ASSERTION: return true;
    case RX_GROUP:
    case RX_REPEAT: return opens_with_operator(tree, n.children[0]);
    case RX_ALTERNATION:
        for (int k : n.children)
            if (opens_with_operator(tree, k))
                return true;
        return false;
    case RX_SEQUENCE:
        for (int k : n.children) {
            if (opens_with_operator(tree, k))
                return true;
            if (!rx_may_be_empty(tree, k))
                break;
        }
        return false;
    default: return false;
    }
}

// Whether t holds a repetition that is not ? whose body such an operator
// can open.
inline bool library_fault_shape(const RX_TREE &tree, int t)
{
    const RX_NODE &n = tree.nodes[t];
    if (n.kind == RX_REPEAT && n.repeat != RX_OPTIONAL && opens_with_operator(tree, n.children[0]))
        return true;
    for (int k : n.children)
        if (library_fault_shape(tree, k))
            return true;
    return false;
}

#endif
